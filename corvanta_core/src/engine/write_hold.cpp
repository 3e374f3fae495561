#include "engine/write_hold.h"

#include <utility>

#include "base/check.h"
#include "base/log.h"
#include "corvanta_core/engine/actor_kind.h"
#include "engine/kept_asks.h"

namespace corvanta::detail {
namespace {

constexpr const char* kImportRunning = "an import is running";

// Whether this thread runs a hold's lent work.
thread_local bool tOnLoan = false;

// How many steps of SQLite's machine a stoppable lent work runs between two
// looks at whether it is to stop.
constexpr int kStopCheckSteps = 1000;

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
  // The connection comes back first: nothing is rolled back under lent work.
  if (_loan) {
    stopLent();
    _loan->thread.join();
    _loan.reset();
  }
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

void WriteHold::lend(std::function<void()> work, bool stoppable, std::function<void()> ended) {
  CHECK(!_loan, "the writer lent twice");
  base::Database& db = _app.db();
  _loan = std::make_unique<Loan>();
  Loan& loan = *_loan;
  loan.thread = std::thread(
      [&loan, &db, stoppable, work = std::move(work), ended = std::move(ended)]() mutable {
        tOnLoan = true;
        std::exception_ptr failure;
        try {
          if (stoppable)
            db.setProgressHandler(kStopCheckSteps, [&loan] { return loan.stop.load(); });
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        // What the work holds goes here too, off the engine's thread.
        work = nullptr;
        if (stoppable) db.setProgressHandler(0, {});
        tOnLoan = false;
        {
          std::lock_guard lock(loan.mutex);
          loan.ended = true;
          loan.failure = failure;
        }
        loan.endedCv.notify_all();
        if (!ended) return;
        try {
          ended();
        } catch (const std::exception& error) {
          base::logger("corvanta.import")
              ->error("telling that lent work ended failed: {}", error.what());
        }
      });
}

bool WriteHold::lentEnded() const {
  if (!_loan) return true;
  std::lock_guard lock(_loan->mutex);
  return _loan->ended;
}

void WriteHold::stopLent() {
  if (_loan) _loan->stop = true;
}

void WriteHold::waitLent() const {
  if (!_loan) return;
  std::unique_lock lock(_loan->mutex);
  _loan->endedCv.wait(lock, [&] { return _loan->ended; });
}

void WriteHold::takeBack() {
  std::unique_ptr<Loan> loan = std::move(_loan);
  if (!loan) return;
  loan->thread.join();
  std::exception_ptr failure;
  {
    std::lock_guard lock(loan->mutex);
    failure = loan->failure;
  }
  if (failure) std::rethrow_exception(failure);
}

bool WriteHold::onLoan() { return tOnLoan; }

void WriteHold::lendCommit(std::function<void()> before, std::shared_ptr<void> release,
                           std::function<void()> ended) {
  _app.endTurn(_turn);
  _batch->release();
  _batch.reset();
  lend(
      [this, before = std::move(before), release = std::move(release)]() mutable {
        if (before) before();
        _transaction->commit();
        release.reset();
      },
      false, std::move(ended));
}

void WriteHold::committed(bool changed) {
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
