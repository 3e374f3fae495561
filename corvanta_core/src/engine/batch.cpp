// Batches: several operations as one turn of the person, all or nothing, and
// the dry run of a batch that leaves nothing behind.

#include "corvanta_core/engine/corvanta_app.h"

namespace corvanta {

// Runs a list of operations in one immediate transaction, which applyAll commits and previewAll
// rolls back. Both take the write lock, remember the model and then dispatch the operations in
// order under one turn, stopping at the first that fails. The model in memory does not follow a
// database rollback, so once remembered it is put back by hand. runBatch expects the caller's
// transaction to be open and works in a savepoint inside it.
OpResult CorvantaApp::dispatch(const OpCall& call, const std::optional<std::string>& turn) {
  return applyOne(call.op, call.args, "human", turn);
}

// Nothing returned means the write lock is held. Taking it at the start keeps a batch from meeting
// another writer's lock halfway through.
std::optional<OpResult> CorvantaApp::beginImmediate() {
  try {
    _db->exec("BEGIN IMMEDIATE");
    return std::nullopt;
  } catch (const base::SqliteError& error) {
    return OpResult::failure(OpError("busy", std::string("the app is busy: ") + error.what()));
  }
}

// The refresh comes first so that the copy is of the newest stored model; callers that already
// hold the write lock know no other writer can change it afterwards.
CorvantaApp::Remembered CorvantaApp::remember() {
  refresh();
  return Remembered{_model, _modelJson, _loadedVersion};
}

void CorvantaApp::putBack(Remembered remembered) {
  _model = std::move(remembered.model);
  _modelJson = std::move(remembered.json);
  _loadedVersion = remembered.version;
}

BatchResult CorvantaApp::runBatch(const std::vector<OpCall>& batch, const std::string& prompt,
                                  Remembered& remembered) {
  _db->exec("SAVEPOINT cv_batch");
  const std::string turn = insertTurn("human", prompt, std::nullopt, std::nullopt);
  BatchResult out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    out.results.push_back(dispatch(batch[i], turn));
    if (out.results.back().ok) continue;
    out.failedAt = i;
    // The rollback takes the turn's row along with the earlier operations, yet their results stay
    // in the answer: when the second of three fails, there are two results and failedAt is 1. The
    // outer transaction stays open for the caller.
    rollbackTo("cv_batch");
    // A copy: the caller still puts it back when its own commit fails.
    putBack(remembered);
    return out;
  }
  endTurn(turn);
  _db->exec("RELEASE cv_batch");
  return out;
}

BatchResult CorvantaApp::applyAll(const std::vector<OpCall>& batch,
                                  const std::optional<std::string>& prompt) {
  if (batch.empty()) return {};
  if (std::optional<OpResult> busy = beginImmediate()) return BatchResult{{*busy}, 0};
  std::optional<Remembered> remembered;
  try {
    remembered = remember();
    BatchResult out = runBatch(batch, prompt.value_or("outline edit"), *remembered);
    _db->exec("COMMIT");
    return out;
  } catch (...) {
    rollbackQuietly();
    // Nothing is remembered yet when remember() itself threw, and then there is no model to put
    // back.
    if (remembered) putBack(std::move(*remembered));
    throw;
  }
}

std::vector<OpPreview> CorvantaApp::previewAll(const std::vector<OpCall>& batch) {
  if (batch.empty()) return {};
  if (std::optional<OpResult> busy = beginImmediate()) return {OpPreview{*busy, {}}};
  std::optional<Remembered> remembered;
  // Each previewed operation clears the warnings to collect its own, so the ones from before are
  // set aside here and restored on both ways out.
  std::vector<std::string> warnings = _warnings;
  std::vector<OpPreview> previews;
  try {
    remembered = remember();
    const std::string turn = insertTurn("human", "preview", std::nullopt, std::nullopt);
    _previewing = true;
    for (const OpCall& call : batch) {
      _warnings.clear();
      // Operations run for real inside the transaction, so a later one sees what the earlier ones
      // did.
      OpResult result = dispatch(call, turn);
      previews.push_back(OpPreview{result, _warnings});
      if (!result.ok) break;
    }
  } catch (...) {
    _previewing = false;
    rollbackQuietly();
    if (remembered) putBack(std::move(*remembered));
    _warnings = std::move(warnings);
    throw;
  }
  _previewing = false;
  rollbackQuietly();
  putBack(std::move(*remembered));
  _warnings = std::move(warnings);
  return previews;
}

}  // namespace corvanta
