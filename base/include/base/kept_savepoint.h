#pragma once
// A savepoint whose SAVEPOINT, RELEASE and ROLLBACK TO statements are
// prepared once and kept, for code that opens the same savepoint again and
// again (one per saved record or imported row): base::Savepoint parses its
// statements on every use. The guard behaves as base::Savepoint does: it
// rolls back to and releases the savepoint in its destructor unless
// released, nests inside transactions and other savepoints, and ends quietly
// when SQLite has already rolled the whole transaction back.
//
// Threading: the statements belong to their connection's thread.

#include <string_view>

#include "base/sqlite.h"

namespace base {

// The three statements of one savepoint name on one connection. `db` must
// outlive them. Preparing a statement that fails throws SqliteError.
class SavepointStatements {
 public:
  SavepointStatements(Database& db, std::string_view name);
  SavepointStatements(const SavepointStatements&) = delete;
  SavepointStatements& operator=(const SavepointStatements&) = delete;

  // The statements as prepared SQL texts, for callers that keep prepared
  // statements by their text.
  static std::string openSql(std::string_view name);
  static std::string releaseSql(std::string_view name);
  static std::string rollbackToSql(std::string_view name);

 private:
  friend class KeptSavepoint;
  Database& _db;
  Statement _open;
  Statement _release;
  Statement _rollbackTo;
};

class KeptSavepoint {
 public:
  // Opens the savepoint through kept statements; they must outlive the
  // guard.
  explicit KeptSavepoint(SavepointStatements& statements);
  KeptSavepoint(Database& db, Statement& open, Statement& release, Statement& rollbackTo);
  KeptSavepoint(const KeptSavepoint&) = delete;
  KeptSavepoint& operator=(const KeptSavepoint&) = delete;
  ~KeptSavepoint();
  void release();
  void rollback();  // rolls back and releases now

 private:
  Database& _db;
  Statement& _release;
  Statement& _rollbackTo;
  bool _open = true;
};

}  // namespace base
