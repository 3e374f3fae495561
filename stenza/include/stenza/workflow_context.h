#pragma once
// WorkflowContext: the data of a run that templates can reach — the run's
// inputs and the outputs its nodes recorded so far, keyed by node id. The
// node runner builds one from the run state each time a node runs; it never
// changes afterwards, and the values are shared, not copied, between the
// resolvers that read them.
//
// Threading: immutable once built; safe to share.

#include <memory>
#include <string_view>

#include "base/json.h"

namespace stenza {

class WorkflowContext {
 public:
  // Empty inputs and step outputs.
  WorkflowContext();
  // Both must be JSON objects (anything else counts as empty).
  WorkflowContext(base::Json inputs, base::Json stepOutputs);
  WorkflowContext(std::shared_ptr<const base::Json> inputs,
                  std::shared_ptr<const base::Json> stepOutputs);

  const base::Json& inputs() const { return *_inputs; }
  const base::Json& stepOutputs() const { return *_stepOutputs; }
  // The input of that name, or null when absent.
  const base::Json* input(std::string_view name) const;
  // The output recorded for that node id, or null when none.
  const base::Json* stepOutput(std::string_view nodeId) const;
  // {"inputs": ..., "stepOutputs": ...}.
  base::Json toMap() const;

 private:
  std::shared_ptr<const base::Json> _inputs;
  std::shared_ptr<const base::Json> _stepOutputs;
};

}  // namespace stenza
