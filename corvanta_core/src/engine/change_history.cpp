// The history of changes: every turn, the journal of operations and undoing a
// turn.

#include "corvanta_core/engine/corvanta_app.h"

#include <algorithm>

#include "base/check.h"
#include "base/sqlite.h"
#include "engine/stored_args.h"

namespace corvanta {
namespace {

// Reads the turns and the journal, and undoes a turn by reverting the model to the version before
// it. undoTurn first asks whyNotUndo, which answers a reason or nothing, and goes on only when
// there is none. A revert takes back whatever came after that version, so a turn can be undone
// only when no other change follows its first journal entry. This text stands in the reason for
// journal entries that carry no turn.
constexpr const char* kOutsideTurn = "changes made outside a turn";

}  // namespace

std::vector<Turn> CorvantaApp::turns() {
  base::Statement query = db().prepare(
      "SELECT id, started_at, ended_at, actor, prompt, model, session, stop FROM _cv_turns "
      "ORDER BY n");
  std::vector<Turn> out;
  while (query.step()) {
    out.push_back(Turn{query.getText(0), query.getText(1), query.getOptionalText(2),
                       query.getText(3), query.getOptionalText(4), query.getOptionalText(5),
                       query.getOptionalText(6), query.getOptionalText(7)});
  }
  return out;
}

std::vector<JournalEntry> CorvantaApp::journal() {
  base::Statement query = db().prepare(
      "SELECT seq, ts, turn, actor, op, args, model_version FROM _cv_ops ORDER BY seq");
  std::vector<JournalEntry> out;
  while (query.step()) {
    out.push_back(JournalEntry{query.getInt(0), query.getText(1), query.getOptionalText(2),
                               query.getText(3), query.getText(4),
                               detail::decodeArgs(query.getText(5)), query.getInt(6)});
  }
  return out;
}

std::optional<std::string> CorvantaApp::whyNotUndo(const std::string& turnId) {
  const std::vector<Turn> all = turns();
  auto turn = std::find_if(all.begin(), all.end(), [&](const Turn& t) { return t.id == turnId; });
  if (turn == all.end()) return "no turn " + turnId;
  // A turn without an end may still add operations, so it is refused before the journal is read.
  if (!turn->endedAt) return turnId + " is still running";
  const std::vector<JournalEntry> entries = journal();
  auto first = std::find_if(entries.begin(), entries.end(),
                            [&](const JournalEntry& e) { return e.turn == turnId; });
  if (first == entries.end()) return turnId + " changed nothing";
  std::vector<std::string> later;
  // The walk starts at the turn's first entry, not its last, so changes mixed in between its own
  // count as well. Each name is kept once, in order of first appearance.
  for (auto it = first; it != entries.end(); ++it) {
    if (it->turn == turnId) continue;
    const std::string name = it->turn.value_or(kOutsideTurn);
    if (std::find(later.begin(), later.end(), name) == later.end()) later.push_back(name);
  }
  if (later.empty()) return std::nullopt;
  std::string reason = "later changes build on it: undo ";
  // Listed backwards, as the newest has to go first: for t2 with the journal t2, t3, t2, t4, the
  // reason says "undo t4, t3 first".
  for (auto it = later.rbegin(); it != later.rend(); ++it) {
    reason += (it == later.rbegin() ? "" : ", ") + *it;
  }
  return reason + " first";
}

OpResult CorvantaApp::undoTurn(const std::string& turnId) {
  if (std::optional<std::string> reason = whyNotUndo(turnId)) {
    return OpResult::failure(OpError(OpErrorCode::CannotUndo, *reason));
  }
  // The target is one below the lowest model version among the turn's entries: entries at versions
  // 8 and 9 give to_version 7.
  const std::int64_t first = db().scalarInt(
      "SELECT coalesce(min(model_version), 1) FROM _cv_ops WHERE turn = ?", {turnId});
  const base::Json args{{"to_version", first - 1}, {"undoes", turnId}};
  // The undo goes through applyAll like any other batch, so it becomes a turn of its own and the
  // undone turn's rows stay in the history.
  BatchResult batch = applyAll({opCall(OpId::Revert, args)}, "undo " + turnId);
  CHECK(!batch.results.empty(), "a batch of one operation answered nothing");
  return batch.results.back();
}

}  // namespace corvanta
