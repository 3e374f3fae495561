#pragma once
// What both kinds of import run share: their own savepoint, the engine's
// model remembered when it opened, and everything taken back, once, when
// the run fails or goes before it was kept. A run that fails while being
// made is taken back as well, by this frame's destructor.
//
// Threading: the GUI thread, within the transaction the run was
// started in.

#include <string>

#include "base/sqlite.h"
#include "corvanta_core/data/data.h"
#include "data/import_run.h"
#include "engine/app_access.h"

namespace corvanta {

class Data::UndoableRun : public detail::ImportRun {
 public:
  ~UndoableRun() override { undo(); }
  UndoableRun(const UndoableRun&) = delete;
  UndoableRun& operator=(const UndoableRun&) = delete;

 protected:
  // Opens the savepoint `savepoint`; `data` must outlive the run.
  UndoableRun(Data& data, const std::string& savepoint)
      : _data(data),
        _remembered(data.remember()),
        _savepoint(detail::AppAccess::db(data._app), savepoint) {}

  // Lets go of the run's statements before a rollback takes their tables.
  virtual void letGo() {}
  // Takes everything back; once only, and never after keep().
  void undo() {
    if (_closed) return;
    _closed = true;
    letGo();
    _savepoint.rollback();
    _data.putBack(std::move(_remembered));
  }
  // Keeps what the run did in the caller's transaction.
  void keep() {
    _savepoint.release();
    _closed = true;
  }
  // Runs `work`, taking everything back when it throws.
  template <typename Work>
  auto undoneOnFailure(Work work) {
    try {
      return work();
    } catch (...) {
      undo();
      throw;
    }
  }

  Data& _data;

 private:
  CorvantaApp::Remembered _remembered;
  base::Savepoint _savepoint;
  bool _closed = false;
};

}  // namespace corvanta
