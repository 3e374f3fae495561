#pragma once
// ImportRun: the import operation from its rows on, cut into slices. Made by
// Data::startImport once everything before the rows is done (the file read
// and matched, a new entity made, the records already there read), inside
// the savepoint of the run; each saveSome() saves a further slice of the
// file's rows, and finish() answers the operation's result. Destroying a run
// before finish() has answered rolls back all it did and puts the engine's
// model back; so does a failure of saveSome() or finish(), after which only
// destruction is left.
//
// Threading: the GUI thread, within the transaction the run was
// started in; closeRows() may run on another thread (see there).

#include <cstddef>

#include "corvanta_core/ops/op_result.h"

namespace corvanta::detail {

class ImportRun {
 public:
  virtual ~ImportRun() = default;
  // Before the first row: does up to `units` more of the work the rows need
  // (the records there read, the rows counted); answers whether any
  // remains. saveSome() does what is left of it first. Throws as the
  // operation does.
  virtual bool prepareSome(std::size_t /*units*/) { return false; }
  // How far the work before the first row is: the units done and all it
  // takes (records to read, rows to count); 0 of 0 when there is none.
  virtual std::size_t prepareDone() const { return 0; }
  virtual std::size_t prepareTotal() const { return 0; }
  // Saves up to `rows` more of the file's rows in file order; answers
  // whether any remain. Throws as the operation does.
  virtual bool saveSome(std::size_t rows) = 0;
  virtual std::size_t rowsDone() const = 0;
  virtual std::size_t rowsTotal() const = 0;
  // After the last row, before finish(): the run's long single statements
  // over all the rows (what it set aside while they were written, built at
  // once), with the rows' own memory let go. They use the writer's
  // connection and the run's own state alone, never the engine's model, so
  // that the caller may run them on a thread of its own while the
  // connection is lent to it. A failure passes up; the caller then destroys
  // the run on its own thread, which takes everything back.
  virtual void closeRows() {}
  // After closeRows(): the operation's result, its work kept in the
  // caller's transaction. Throws as the operation does.
  // What the run still holds after it (its working tables) goes with it:
  // the caller may destroy it on a thread of its own.
  virtual OpResult finish() = 0;
};

// Saves every row and answers the result: the import in one go.
inline OpResult runToEnd(ImportRun& run) {
  while (run.saveSome(run.rowsTotal())) {
  }
  run.closeRows();
  return run.finish();
}

}  // namespace corvanta::detail
