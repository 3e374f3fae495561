#pragma once
// ImportJob: the operation "import_csv" run as the person's batch of one,
// exactly as CorvantaApp::applyAll runs it (the same turn, journal entries,
// model versions, result and undo from History), but cut into slices of
// rows so that the thread that drives it stays live between them and can
// show how far it is.
//
// The job holds the engine's writer (its write hold: the write transaction,
// the batch and its turn, and the folder's note that an import runs) from
// start() until its last slice commits, or until it rolls everything back
// on cancel(), on a failure or when it is destroyed unfinished. Meanwhile every other write
// through the engine fails at once with the engine's "busy" failure ("the
// app is busy: an import is running"), the engine's idle turns do nothing,
// and other connections (the record reader's) keep seeing the state from
// before the job. Other engines on the folder, of this process or another,
// read on and have their writes refused at once with "an import is running
// in the app".
//
// The job's long single statements (the indexes set aside for a new
// entity's rows, built over all of them at once; the commit) run on a
// thread of the job's own, the writer's connection lent to it (still the
// one writer): meanwhile a step answers at once that work remains, and the
// engine answers from what it holds (CorvantaApp::writerLent()).
//
// Threading: use from the GUI thread, one slice per turn of its loop;
// `lentEnded` comes from the job's own thread. The engine must outlive
// the job.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"

namespace corvanta {

struct ImportJobOptions {
  // A slice saves at most this many rows...
  std::size_t sliceRows = 50000;
  // ...and ends once it has run this long by the engine's clock. The rows
  // go in chunks of `chunkRows`, the time read after each.
  std::chrono::milliseconds sliceTime{30};
  std::size_t chunkRows = 128;
  // The work before the first row (the records there read by title, the
  // rows that name each counted) goes in chunks of this many records or
  // rows, the time read after each.
  std::size_t chunkRecords = 4096;
  // Called on the job's own thread once a long statement it ran there has
  // ended (see waiting()); the caller posts its next step to its own
  // thread from here. May be empty.
  std::function<void()> lentEnded;
  // For tests: called on the job's own thread before each long statement.
  // May be empty.
  std::function<void()> onLent;
};

class ImportJob {
 public:
  // Starts importing: `args` as the operation "import_csv" takes them,
  // `prompt` the turn's prompt. Reads and plans the file and makes what the
  // rows need (a new entity, fields) before it answers; the records already
  // there are read in the first steps. A job that cannot
  // start (the app is busy, a file that cannot be read or has no rows) is
  // finished at once with that failure and left nothing behind; a refused
  // model step ends it so at its first step. A failure that is not the
  // operation's (SQLite, memory) is rolled back and passes up.
  static std::unique_ptr<ImportJob> start(CorvantaApp& app, const base::Json& args,
                                          const std::string& prompt, ImportJobOptions options = {});
  // Cancels a job that is still running.
  ~ImportJob();
  ImportJob(const ImportJob&) = delete;
  ImportJob& operator=(const ImportJob&) = delete;

  // Runs one slice of the work before the rows or of rows; after the last
  // row, while the slice's time lasts, closes them (their long statements
  // lent), finishes them and commits (lent too, the import's tables let go
  // after it on the job's thread). Answers whether work remains; while a lent statement runs, at
  // once. A failure of the operation, there or here, rolls everything back
  // and becomes the result; any other failure rolls back and passes up.
  bool step();
  // Takes everything back as a failed import does: no rows, fields, model
  // version, journal entry or turn remain. Nothing when finished already,
  // nor once the commit has begun (committing()), which the job then
  // finishes. While a lent statement runs it is asked to stop; the job
  // stays running() until the step after it has ended, which takes
  // everything back (destroying the job waits for it and does the same).
  void cancel();

  bool running() const { return _state == State::Running; }
  // Whether a long statement of the job has the writer's connection on the
  // job's own thread (until the step after it ended): `lentEnded` is
  // called, or was, for it.
  bool waiting() const;
  // Whether the commit has begun; it can no longer be taken back.
  bool committing() const { return running() && _committing; }
  // Returns once the lent statement has ended (for tests and benchmarks).
  void waitLent() const;
  bool cancelled() const { return _state == State::Cancelled; }
  // Whether work before the first row may remain (rowsDone() is 0
  // meanwhile); a step tells.
  bool preparing() const { return running() && _preparing; }
  // Meanwhile, how far that work is: the records there read and the rows
  // counted, out of all it takes (0 of 0 when it has none).
  std::size_t prepareDone() const;
  std::size_t prepareTotal() const;
  // The rows saved so far and the file's data rows (0 when it failed to
  // start).
  std::size_t rowsDone() const { return _saved; }
  std::size_t rowsTotal() const { return _total; }
  // Once the job has finished (not cancelled): what applyAll answers for
  // the batch of the one operation.
  const BatchResult& result() const { return _result; }

 private:
  enum class State { Running, Finished, Cancelled };

  ImportJob(CorvantaApp& app, ImportJobOptions options);
  void open(const base::Json& args, const std::string& prompt);
  // Saves rows up to the slice's bound while `timeLeft()`.
  template <typename TimeLeft>
  void saveSlice(const TimeLeft& timeLeft);
  // Does the work before the rows while `timeLeft()`.
  template <typename TimeLeft>
  void prepareSlice(const TimeLeft& timeLeft);
  // The operation's failure: the batch dropped, the questions kept.
  void fail(OpResult failure);
  // Lends the rows' long statements (closeRows()) to the job's thread.
  void lendCloseRows();
  // Lends the commit to the job's thread, the run let go there after it.
  void commit(OpResult done);
  // Once the commit is taken back: the job's result.
  void committed();
  // Rolls back whatever is open and gives the engine its writes back.
  void abandon();
  // Runs a part of the job with the engine's writes its own, rolling back
  // on a failure that passes up.
  template <typename Work>
  void guarded(Work work);

  // What the job holds open: the transaction, the batch's savepoint and
  // turn, the run of the import (import_job.cpp).
  struct Open;

  CorvantaApp& _app;
  ImportJobOptions _options;
  State _state = State::Running;
  std::unique_ptr<Open> _open;
  // The run's result once its rows are finished, before the commit.
  std::optional<OpResult> _done;
  // Whether closeRows() was lent, and the commit.
  bool _rowsClosed = false;
  bool _committing = false;
  // Whether cancel() asked a lent statement to stop.
  bool _cancelling = false;
  bool _preparing = true;
  std::size_t _saved = 0;
  std::size_t _total = 0;
  BatchResult _result;
};

}  // namespace corvanta
