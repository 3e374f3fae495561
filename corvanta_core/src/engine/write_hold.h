#pragma once
// WriteHold: the engine's writer held for one long job, the sliced import.
// The hold opens the write transaction, the batch's savepoint "cv_batch" and
// its turn as applyAll does, takes the folder's import note (ImportLock),
// and keeps all of it across the caller's turns. For as long as it lives,
// every write through the engine except the job's own work (slice()) fails
// at once with the busy failure, the engine's idle turns do nothing and the
// screens see the model from before the job. The hold ends by committed(), by
// drop() or by its destruction, which rolls back whatever is not committed
// and puts the model back: no way out of the job leaves the engine's writes
// held.
//
// The job's long single statements (an index built over all its rows, the
// commit) run on a thread of their own: the hold lends the connection to it
// (lend()) and takes it back once they have ended (takeBack()). Meanwhile
// the engine's thread never touches the connection: the engine answers from
// what it holds, and db() refuses it with the busy failure to every caller
// but the lent work. The engine's model is not changed by the lent work, so
// the screens read it on as between two slices.
//
// Threading: the engine's thread; lentEnded() from any thread; the lent
// work on its own. The engine must outlive the hold.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/sqlite.h"
#include "base/thread_annotations.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "engine/import_lock.h"

namespace corvanta::detail {

class WriteHold {
 public:
  // Takes the hold with a turn of the person's for `prompt`; answers the
  // busy failure instead when the writer is taken (another job, another
  // import of the folder, the write lock). Another failure throws, and no
  // transaction stays open.
  static std::variant<std::unique_ptr<WriteHold>, OpResult> take(CorvantaApp& app,
                                                                 const std::string& prompt);
  // Rolls back what is still open and gives the engine its writes back.
  ~WriteHold();
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

  // Runs `work` as the job's own: its writes pass and the engine holds the
  // job's working model; afterwards the engine shows the model from before
  // the job again. A work that ends the hold (committed(), drop()) leaves the
  // engine as that call left it. A failure passes up; the caller then
  // destroys the hold.
  template <typename Work>
  void slice(Work&& work);

  const std::string& turn() const { return _turn; }
  // Whether the job's own work is running (slice()).
  bool inSlice() const;
  bool ended() const { return _ended; }
  // Lends the connection to a thread of its own for `work`, which uses it
  // and nothing of the engine's thread, and answers at once; `ended` is
  // called on that thread once the work and what it holds are gone. A
  // `stoppable` work ends early, failing with SQLITE_INTERRUPT, once
  // stopLent() asks. One work at a time, and last in a slice: nothing after
  // it on the engine's thread may use the connection until takeBack().
  void lend(std::function<void()> work, bool stoppable, std::function<void()> ended);
  // Whether the connection is lent (until takeBack()).
  bool lent() const { return _loan != nullptr; }
  // Whether the lent work has ended; any thread.
  bool lentEnded() const;
  // Asks a stoppable lent work to stop at its next progress check.
  void stopLent();
  // Returns once the lent work has ended (for tests and benchmarks, and for
  // a job destroyed meanwhile).
  void waitLent() const;
  // Once the lent work has ended: takes the connection back; the work's
  // failure passes up from here.
  void takeBack();
  // Whether the calling thread runs lent work: db() serves it alone.
  static bool onLoan();
  // Ends the job's turn and lends the commit of all it wrote to a thread of
  // its own (lend()): `before` (may be empty) runs there first, and
  // `release` (the job's working memory) is let go there after. Once taken
  // back, committed() ends the hold; a failed commit passes up from
  // takeBack(), and destroying the hold rolls back.
  void lendCommit(std::function<void()> before, std::shared_ptr<void> release,
                  std::function<void()> ended);
  // After the commit was taken back: the text indexes follow a model the
  // job `changed`.
  void committed(bool changed);
  // The job failed: the batch rolled back, the questions its steps asked
  // kept and committed.
  void drop();

 private:
  explicit WriteHold(CorvantaApp& app);
  void open(const std::string& prompt);
  void enterSlice();
  void leaveSlice();
  void end();

  // The lent work's state, shared with its thread.
  struct Loan {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    mutable std::condition_variable endedCv;
    bool ended GUARDED_BY(mutex) = false;
    std::exception_ptr failure GUARDED_BY(mutex);
    // Last: started once everything above is ready.
    std::thread thread;
  };

  CorvantaApp& _app;
  std::unique_ptr<ImportLock> _note;
  std::optional<base::Transaction> _transaction;
  std::optional<CorvantaApp::Remembered> _before;
  // Between slices: the job's working model, while the engine shows the one
  // from before the job.
  std::optional<CorvantaApp::Remembered> _aside;
  std::int64_t _asksBefore = 0;
  std::optional<base::Savepoint> _batch;
  std::string _turn;
  bool _inSlice = false;
  bool _ended = false;
  std::unique_ptr<Loan> _loan;
};

template <typename Work>
void WriteHold::slice(Work&& work) {
  enterSlice();
  work();
  leaveSlice();
}

}  // namespace corvanta::detail
