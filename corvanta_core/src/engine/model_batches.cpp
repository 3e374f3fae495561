// Batches: several operations as one turn of the person, all or nothing, and
// the dry run of a batch that leaves nothing behind.

#include "corvanta_core/engine/corvanta_app.h"

#include <algorithm>

#include "base/sqlite.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/ops/operations.h"
#include "engine/kept_asks.h"

namespace corvanta {

// Data operations go to a Data made over this app for the one call; the rest run through applyStep
// as the human actor. Both receive the same turn, which ties a batch's steps together.
OpResult CorvantaApp::dispatch(const OpCall& call, const std::optional<std::string>& turn) {
  if (isDataOp(call.name())) return Data(*this).dispatchData(call.op, call.args, turn);
  return applyStep(call.op, call.args, std::string(enumText(ActorKind::Human)), turn);
}

// An empty answer means the transaction is open and now belongs to the caller's optional. A
// SqliteError, from the held-write check or from opening, becomes a Busy failure and leaves that
// optional empty; other exceptions pass through.
std::optional<OpResult> CorvantaApp::beginImmediate(std::optional<base::Transaction>& transaction) {
  try {
    refuseHeldWrite();
    transaction.emplace(db());
    return std::nullopt;
  } catch (const base::SqliteError& error) {
    return OpResult::failure(
        OpError(OpErrorCode::Busy, std::string("the app is busy: ") + error.what()));
  }
}

// Refreshes before copying, so that a later putBack restores the model as refreshed. Callers do
// this inside their transaction, before the first step can change anything.
CorvantaApp::Remembered CorvantaApp::remember() {
  refresh();
  return Remembered{_model, _modelJson, _loadedVersion, _settleOwed};
}

// The generation is not part of the snapshot: it moves forward here even though the model goes
// back.
void CorvantaApp::putBack(Remembered remembered) {
  _model = std::move(remembered.model);
  ++_modelGeneration;
  _modelJson = std::move(remembered.json);
  _loadedVersion = remembered.version;
  _settleOwed = remembered.settleOwed;
}

// Exchanges the model, its JSON and its version only; unlike putBack it leaves the generation and
// the owed settling alone.
void CorvantaApp::swapWorking(Remembered& other) {
  std::swap(_model, other.model);
  std::swap(_modelJson, other.json);
  std::swap(_loadedVersion, other.version);
}

// Rolls back to the savepoint only, so the outer transaction stays open and can still commit the
// questions. They must be read before the rollback, which deletes them, and written after it.
void CorvantaApp::dropBatch(base::Savepoint& savepoint, std::int64_t asksBefore,
                            const Remembered& remembered) {
  // A question put to the person by a step of the batch stays: the
  // failure that reports it says the person has been asked.
  const std::vector<detail::KeptAsk> asks = detail::asksSince(db(), asksBefore);
  savepoint.rollback();
  detail::askAgain(db(), asks);
  putBack(remembered);
}

// Stops at the first failure: of three calls with the second failing, results holds two entries,
// failedAt is 1 and the third never runs.
BatchResult CorvantaApp::runBatch(const std::vector<OpCall>& batch, const std::string& prompt,
                                  Remembered& remembered) {
  const std::int64_t asksBefore = detail::lastAskId(db());
  base::Savepoint savepoint(db(), "cv_batch");
  // Inserted after the savepoint opens, so a failed batch takes its turn row away too.
  const std::string turn =
      insertTurn(std::string(enumText(ActorKind::Human)), prompt, std::nullopt, std::nullopt);
  BatchResult out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    out.results.push_back(dispatch(batch[i], turn));
    if (out.results.back().ok) continue;
    out.failedAt = i;
    dropBatch(savepoint, asksBefore, remembered);
    return out;
  }
  endTurn(turn);
  savepoint.release();
  return out;
}

BatchResult CorvantaApp::applyAll(const std::vector<OpCall>& batch,
                                  const std::optional<std::string>& prompt) {
  if (batch.empty()) return {};
  std::optional<base::Transaction> transaction;
  if (std::optional<OpResult> busy = beginImmediate(transaction)) {
    return BatchResult{{*busy}, 0};
  }
  std::optional<Remembered> remembered;
  BatchResult out;
  try {
    remembered = remember();
    out = runBatch(batch, prompt.value_or("outline edit"), *remembered);
    // Reached after a failed step as well: the savepoint has then undone the batch, and this
    // commit keeps the questions written again.
    transaction->commit();
  } catch (...) {
    // The database goes back before the memory does. `remembered` is empty when the refresh itself
    // threw, and then there is nothing to restore.
    transaction.reset();
    if (remembered) putBack(std::move(*remembered));
    throw;
  }
  transaction.reset();
  // The text index follows the batch's model changes once they are
  // committed.
  const bool changed =
      !out.failedAt && std::any_of(out.results.begin(), out.results.end(),
                                   [](const OpResult& result) { return result.changed; });
  if (changed) settleSearchIndexes();
  return out;
}

// Runs the steps for real in a transaction that is never committed. It ends at the first failure,
// which is the last preview, so there may be fewer previews than calls.
std::vector<OpPreview> CorvantaApp::previewAll(const std::vector<OpCall>& batch) {
  if (batch.empty()) return {};
  std::optional<base::Transaction> transaction;
  if (std::optional<OpResult> busy = beginImmediate(transaction)) return {OpPreview{*busy, {}}};
  std::optional<Remembered> remembered;
  std::vector<std::string> warnings = _warnings;
  std::vector<OpPreview> previews;
  try {
    remembered = remember();
    const std::string turn =
        insertTurn(std::string(enumText(ActorKind::Human)), "preview", std::nullopt, std::nullopt);
    _previewing = true;
    for (const OpCall& call : batch) {
      // Cleared for each step so that a preview carries only its own warnings; the app's earlier
      // ones wait in `warnings` and return on both ways out.
      _warnings.clear();
      OpResult result = dispatch(call, turn);
      previews.push_back(OpPreview{result, _warnings});
      if (!result.ok) break;
    }
  } catch (...) {
    _previewing = false;
    transaction.reset();
    if (remembered) putBack(std::move(*remembered));
    _warnings = std::move(warnings);
    throw;
  }
  _previewing = false;
  // A dry run: everything it wrote goes.
  transaction.reset();
  putBack(std::move(*remembered));
  _warnings = std::move(warnings);
  return previews;
}

}  // namespace corvanta
