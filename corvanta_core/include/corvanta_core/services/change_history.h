#pragma once
// ChangeHistory: what the history and archive pages show and undo: the
// turns, the journal of operations, undoing a turn, and the parts the
// model archived, with restoring one of them. Going back to an earlier
// model version is the operation "revert" in a batch (ModelBatches).
//
// Implemented by CorvantaApp. Threading: use from the GUI thread.

#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/engine/archive_item.h"
#include "corvanta_core/engine/turns.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {

class ChangeHistory {
 public:
  virtual ~ChangeHistory() = default;

  // Every turn, oldest first.
  virtual std::vector<Turn> turns() = 0;
  // Every journalled operation, in order.
  virtual std::vector<JournalEntry> journal() = 0;
  // Why the turn cannot be undone, or nothing when it can.
  virtual std::optional<std::string> whyNotUndo(const std::string& turnId) = 0;
  // Reverts the model to before the turn, as a turn of its own; answers
  // "cannot_undo" with the reason, or "busy", instead of throwing.
  virtual OpResult undoTurn(const std::string& turnId) = 0;

  // The archive entries of the newest model, newest first, with what each
  // still holds.
  virtual std::vector<ArchiveItem> archive() = 0;
  // Restores the entry (under `as` when given) as a turn of the person.
  virtual OpResult restoreArchived(const std::string& id, const std::optional<std::string>& as) = 0;
};

}  // namespace corvanta
