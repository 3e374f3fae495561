#include "engine/write_hold.h"

#include <utility>

#include "base/log.h"
#include "corvanta_core/engine/actor_kind.h"
#include "engine/kept_asks.h"

namespace corvanta::detail {
namespace {

constexpr const char* kImportRunning = "an import is running";

}  // namespace

std::variant<std::unique_ptr<WriteHold>, OpResult> WriteHold::take(CorvantaApp& app,
                                                                   const std::string& prompt) {
  std::unique_ptr<WriteHold> hold(new WriteHold(app));
  if (std::optional<OpResult> busy = app.beginImmediate(hold->_transaction)) return *busy;
  hold->_note = ImportLock::take(app.folder());
  if (!hold->_note) {
    return OpResult::failure(
        OpError(OpErrorCode::Busy, std::string("the app is busy: ") + kImportRunning));
  }
  app._hold = hold.get();
  hold->open(prompt);
  return hold;
}

WriteHold::WriteHold(CorvantaApp& app) : _app(app) {}

void WriteHold::open(const std::string& prompt) {
  enterSlice();
  _before = _app.remember();
  base::Database& db = _app.db();
  _asksBefore = lastAskId(db);
  _batch.emplace(db, "cv_batch");
  _turn =
      _app.insertTurn(std::string(enumText(ActorKind::Human)), prompt, std::nullopt, std::nullopt);
  leaveSlice();
}

WriteHold::~WriteHold() {
  if (_ended) return;
  try {
    _batch.reset();
    _transaction.reset();
    if (_before) _app.putBack(std::move(*_before));
  } catch (const std::exception& error) {
    base::logger("corvanta.import")->error("giving the writer back failed: {}", error.what());
  }
  end();
}

void WriteHold::enterSlice() {
  _inSlice = true;
  if (_aside) _app.swapWorking(*_aside);
}

void WriteHold::leaveSlice() {
  if (_ended) return;
  _inSlice = false;
  // Until the commit, the screens see the model from before the job.
  if (!_aside) _aside = *_before;
  _app.swapWorking(*_aside);
}

bool WriteHold::inSlice() const { return _inSlice; }

void WriteHold::commit(bool changed) {
  _app.endTurn(_turn);
  _batch->release();
  _batch.reset();
  _transaction->commit();
  _transaction.reset();
  end();
  // The model the screens saw between the slices was the one before.
  ++_app._modelGeneration;
  // The text index follows the job once it is committed.
  if (changed) _app.settleSearchIndexes();
}

void WriteHold::drop() {
  _app.dropBatch(*_batch, _asksBefore, *_before);
  _batch.reset();
  // What stays of a failed batch (the questions it asked) is committed.
  _transaction->commit();
  _transaction.reset();
  end();
}

void WriteHold::end() {
  _ended = true;
  _inSlice = false;
  if (_app._hold == this) _app._hold = nullptr;
  _note.reset();
}

}  // namespace corvanta::detail
