#pragma once
// WriteHold: the engine's writer held for one long job, the sliced import.
// The hold opens the write transaction, the batch's savepoint "cv_batch" and
// its turn as applyAll does, takes the folder's import note (ImportLock),
// and keeps all of it across the caller's turns. For as long as it lives,
// every write through the engine except the job's own work (slice()) fails
// at once with the busy failure, the engine's idle turns do nothing and the
// screens see the model from before the job. The hold ends by commit(), by
// drop() or by its destruction, which rolls back whatever is not committed
// and puts the model back: no way out of the job leaves the engine's writes
// held.
//
// Threading: the engine's thread; the engine must outlive the hold.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/sqlite.h"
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
  // the job again. A work that ends the hold (commit(), drop()) leaves the
  // engine as that call left it. A failure passes up; the caller then
  // destroys the hold.
  template <typename Work>
  void slice(Work&& work);

  const std::string& turn() const { return _turn; }
  // Whether the job's own work is running (slice()).
  bool inSlice() const;
  bool ended() const { return _ended; }
  // Ends the job's turn and commits all it wrote; the text indexes follow a
  // model it `changed`.
  void commit(bool changed);
  // The job failed: the batch rolled back, the questions its steps asked
  // kept and committed.
  void drop();

 private:
  explicit WriteHold(CorvantaApp& app);
  void open(const std::string& prompt);
  void enterSlice();
  void leaveSlice();
  void end();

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
};

template <typename Work>
void WriteHold::slice(Work&& work) {
  enterSlice();
  work();
  leaveSlice();
}

}  // namespace corvanta::detail
