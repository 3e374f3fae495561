#pragma once
// ModelBatches: how a screen changes the model: a list of operations
// applied as one turn of the person, all or nothing, and the dry run that
// shows what such a list would do and which consent it would need.
//
// An operation that would lose something fails with "needs_consent" unless
// its arguments hold "confirm": true; the screen asks the person and, when
// they agree, applies the same batch again with that flag added.
//
// Implemented by CorvantaApp. Threading: use from the GUI thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {

// The answer to a batch: one result per operation run, the failed one last.
struct BatchResult {
  std::vector<OpResult> results;
  std::optional<std::size_t> failedAt;
};

class ModelBatches {
 public:
  virtual ~ModelBatches() = default;

  // All operations as one turn of the person (prompt "outline edit" when
  // none is given), stopping at the first failure, which rolls the whole
  // batch back. A held database answers one "busy" result at position 0;
  // an empty batch answers no result. Other failures (a full disk) throw.
  virtual BatchResult applyAll(const std::vector<OpCall>& batch,
                               const std::optional<std::string>& prompt = std::nullopt) = 0;
  // The batch run with consent implied inside a transaction that is always
  // rolled back: one preview per operation run, with the consent texts it
  // would have raised.
  virtual std::vector<OpPreview> previewAll(const std::vector<OpCall>& batch) = 0;
};

}  // namespace corvanta
