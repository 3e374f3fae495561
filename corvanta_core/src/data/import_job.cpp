// The import as a batch of one kept open across the caller's turns: the
// batch's transaction, turn and savepoint as applyAll opens them, the
// import's rows a slice per step, their long statements and the commit on
// the job's own thread, then the result or the way back.

#include "corvanta_core/data/import_job.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/sqlite.h"
#include "corvanta_core/data/data.h"
#include "data/import_run.h"
#include "engine/write_hold.h"

namespace corvanta {

struct ImportJob::Open {
  // The writer, the batch's transaction, savepoint and turn.
  std::unique_ptr<detail::WriteHold> hold;
  std::optional<Data> data;
  std::unique_ptr<detail::ImportRun> run;
};

std::unique_ptr<ImportJob> ImportJob::start(CorvantaApp& app, const base::Json& args,
                                            const std::string& prompt, ImportJobOptions options) {
  std::unique_ptr<ImportJob> job(new ImportJob(app, options));
  job->open(args, prompt);
  return job;
}

ImportJob::ImportJob(CorvantaApp& app, ImportJobOptions options)
    : _app(app), _options(options), _open(std::make_unique<Open>()) {}

ImportJob::~ImportJob() {
  try {
    cancel();
    // A lent statement is waited for, then the step after it takes
    // everything back, or ends a commit that has begun.
    if (waiting()) {
      waitLent();
      step();
    }
  } catch (const std::exception& error) {
    base::logger("corvanta.import")->error("cancelling the import failed: {}", error.what());
  }
}

template <typename Work>
void ImportJob::guarded(Work work) {
  try {
    _open->hold->slice(work);
  } catch (...) {
    abandon();
    throw;
  }
}

void ImportJob::open(const base::Json& args, const std::string& prompt) {
  auto taken = detail::WriteHold::take(_app, prompt);
  if (OpResult* busy = std::get_if<OpResult>(&taken)) {
    _state = State::Finished;
    _result = BatchResult{{std::move(*busy)}, 0};
    return;
  }
  _open->hold = std::move(std::get<std::unique_ptr<detail::WriteHold>>(taken));
  guarded([&] {
    _open->data.emplace(_app);
    OpResult started = _open->data->answered([&] {
      _open->run = _open->data->startImport(Args("import_csv", args), _open->hold->turn());
      return OpResult::success("", {}, false);
    });
    if (!started.ok) return fail(std::move(started));
    _total = _open->run->rowsTotal();
  });
}

bool ImportJob::waiting() const { return running() && _open->hold && _open->hold->lent(); }

void ImportJob::waitLent() const {
  if (waiting()) _open->hold->waitLent();
}

bool ImportJob::step() {
  if (_state != State::Running) return false;
  if (waiting() && !_open->hold->lentEnded()) return true;
  if (waiting() && _cancelling) {
    // What the stopped statement failed with is of no matter: all of it
    // goes back.
    try {
      _open->hold->takeBack();
    } catch (const std::exception& error) {
      base::logger("corvanta.import")->info("the cancelled import's statement: {}", error.what());
    }
    abandon();
    return false;
  }
  guarded([&] {
    if (_committing) return committed();
    const auto began = _app.clock().steadyNow();
    // The work before the rows, the rows, then finishing them (the indexes
    // set aside are built), then the commit: a step does the first of them
    // that is left, and goes on to the next while its time lasts.
    bool first = true;
    const auto timeLeft = [&] {
      return std::exchange(first, false) || _app.clock().steadyNow() - began < _options.sliceTime;
    };
    if (!_done) {
      bool closeRows = false;
      OpResult slice = _open->data->answered([&] {
        // The rows' long statements failed as the operation fails, or not.
        if (waiting()) _open->hold->takeBack();
        if (_preparing) prepareSlice(timeLeft);
        if (!_preparing && _saved < _total) saveSlice(timeLeft);
        closeRows = _saved == _total && !_rowsClosed && timeLeft();
        if (_rowsClosed && timeLeft()) _done = _open->run->finish();
        return OpResult::success("", {}, false);
      });
      if (!slice.ok) return fail(std::move(slice));
      if (closeRows) return lendCloseRows();
      if (!_done) return;
      if (!_done->ok) return fail(std::move(*_done));
      if (!timeLeft()) return;
    }
    commit(std::move(*_done));
  });
  return _state == State::Running;
}

std::size_t ImportJob::prepareDone() const {
  return preparing() && _open->run ? _open->run->prepareDone() : 0;
}

std::size_t ImportJob::prepareTotal() const {
  return preparing() && _open->run ? _open->run->prepareTotal() : 0;
}

template <typename TimeLeft>
void ImportJob::prepareSlice(const TimeLeft& timeLeft) {
  // A run with nothing to do before its rows answers false at once and
  // leaves the step's first chunk (timeLeft() answers true once) to them.
  while ((_preparing = _open->run->prepareSome(_options.chunkRecords)) && timeLeft()) {
  }
}

template <typename TimeLeft>
void ImportJob::saveSlice(const TimeLeft& timeLeft) {
  // The first chunk of a step always goes (timeLeft() answers true once);
  // after the work before the rows, only while time is left.
  if (!timeLeft()) return;
  for (std::size_t saved = 0; saved < _options.sliceRows && _saved < _total;) {
    const std::size_t chunk = std::min(_options.chunkRows, _options.sliceRows - saved);
    _open->run->saveSome(chunk);
    _saved = _open->run->rowsDone();
    saved += chunk;
    if (!timeLeft()) return;
  }
}

void ImportJob::fail(OpResult failure) {
  _open->run.reset();
  _open->data.reset();
  _open->hold->drop();
  _state = State::Finished;
  _result = BatchResult{{std::move(failure)}, 0};
}

void ImportJob::lendCloseRows() {
  _rowsClosed = true;
  _open->hold->lend(
      [hook = _options.onLent, run = _open->run.get()] {
        if (hook) hook();
        run->closeRows();
      },
      true, _options.lentEnded);
}

void ImportJob::commit(OpResult done) {
  _open->data.reset();
  _committing = true;
  _done = std::move(done);
  // The run's tables, its matches and the file's cells are let go after
  // the commit, on the job's thread too: freeing them takes long at a
  // million rows.
  std::shared_ptr<void> run = std::move(_open->run);
  _open->hold->lendCommit(_options.onLent, std::move(run), _options.lentEnded);
}

void ImportJob::committed() {
  _open->hold->takeBack();
  _open->hold->committed(_done->changed);
  _state = State::Finished;
  _result = BatchResult{{std::move(*_done)}, std::nullopt};
}

void ImportJob::cancel() {
  if (_state != State::Running || _committing) return;
  if (waiting()) {
    _open->hold->stopLent();
    _cancelling = true;
    return;
  }
  abandon();
}

void ImportJob::abandon() {
  // The run first: it rolls its own savepoint back and puts the model back.
  _open->run.reset();
  _open->data.reset();
  // The hold then rolls the rest back and gives the engine its writes back.
  _open->hold.reset();
  _state = State::Cancelled;
}

}  // namespace corvanta
