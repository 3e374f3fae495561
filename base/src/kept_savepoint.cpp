/*
 * Wraps work in an SQLite savepoint that is undone unless release() succeeds. SavepointStatements
 * prepares the statements once for repeated use; a KeptSavepoint opens the savepoint when
 * constructed, and its destructor rolls back if it is still open.
 */
#include "base/kept_savepoint.h"

#include <string>

#include "base/log.h"

namespace base {

std::string SavepointStatements::openSql(std::string_view name) {
  return "SAVEPOINT " + quoteIdentifier(name);
}

std::string SavepointStatements::releaseSql(std::string_view name) {
  return "RELEASE " + quoteIdentifier(name);
}

std::string SavepointStatements::rollbackToSql(std::string_view name) {
  return "ROLLBACK TO " + quoteIdentifier(name);
}

SavepointStatements::SavepointStatements(Database& db, std::string_view name)
    : _db(db),
      _open(db.prepare(openSql(name))),
      _release(db.prepare(releaseSql(name))),
      _rollbackTo(db.prepare(rollbackToSql(name))) {}

KeptSavepoint::KeptSavepoint(SavepointStatements& statements)
    : KeptSavepoint(statements._db, statements._open, statements._release, statements._rollbackTo) {
}

KeptSavepoint::KeptSavepoint(Database& db, Statement& open, Statement& release,
                             Statement& rollbackTo)
    : _db(db), _release(release), _rollbackTo(rollbackTo) {
  open.exec();
}

KeptSavepoint::~KeptSavepoint() {
  if (!_open) return;
  try {
    // An exception must not leave a destructor, so a failed rollback is only logged.
    rollback();
  } catch (const std::exception& e) {
    logger("base.sqlite")->error("rollback of savepoint {} failed: {}", _release.sql(), e.what());
  }
}

void KeptSavepoint::release() {
  _release.exec();
  // Cleared only after the statement has succeeded, so the destructor still rolls back a failed
  // release.
  _open = false;
}

void KeptSavepoint::rollback() {
  // Cleared first, so the destructor does not repeat a rollback that threw.
  _open = false;
  // Gone with the whole transaction when SQLite rolled that back itself.
  if (!_db.inTransaction()) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it.
  _rollbackTo.exec();
  _release.exec();
}

}  // namespace base
