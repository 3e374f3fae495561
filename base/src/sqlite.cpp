/*
 * Owns an SQLite connection and turns failing result codes into SqliteError. Database keeps
 * prepared statements for transaction and savepoint commands, and Transaction, ReadTransaction and
 * Savepoint borrow them: the constructor begins, and the destructor ends what is still open and
 * logs a failure instead of throwing. These guards refer to the Database, which must outlive them
 * and stay in place meanwhile. The kept statements are finalized before the connection closes.
 * SQLite's own connection mutex is off, so two threads must not use one Database at the same time.
 */
#include "base/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

#include "base/log.h"

namespace base {

SqliteError::SqliteError(int extendedCode, const std::string& message)
    : std::runtime_error(message), _code(extendedCode) {}

bool SqliteError::isBusy() const {
  // Going by the primary code also covers the extended ones: SQLITE_BUSY_SNAPSHOT is 517, whose
  // low byte is 5, SQLITE_BUSY.
  return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED;
}

bool SqliteError::isConstraint() const { return primaryCode() == SQLITE_CONSTRAINT; }

bool SqliteError::isInterrupt() const { return primaryCode() == SQLITE_INTERRUPT; }

namespace {

// The text between two quote characters, each quote inside it doubled.
std::string quoted(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace

// A name such as my"table becomes "my""table", so the inner quote does not end the identifier.
std::string quoteIdentifier(std::string_view name) { return quoted(name, '"'); }

// The text it's becomes 'it''s'.
std::string quoteLiteral(std::string_view text) { return quoted(text, '\''); }

// ---- Database ----

Database::Database(const std::string& path, const DatabaseOptions& options) : _path(path) {
  int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // readOnly wins over create: a read-only open does not make a missing file.
  if (!options.readOnly && options.create) flags |= SQLITE_OPEN_CREATE;
  flags |= SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &_db, flags, options.vfs);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. It carries the detailed error and
    // must still be closed, so the message and code are read first. Without a handle only the
    // result code is left.
    std::string message = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
    int code = _db ? sqlite3_extended_errcode(_db) : rc;
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw SqliteError(code, fmt::format("cannot open {}: {}", path, message));
  }
  sqlite3_extended_result_codes(_db, 1);
  try {
    setBusyTimeout(options.busyTimeout);
    for (const auto& pragma : options.pragmas) exec("PRAGMA " + pragma);
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    finalizeControls();
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw;
  }
}

// The three statements for one savepoint name. If preparing them stops halfway, the destructor
// finalizes those already made; finalizing a null pointer does nothing.
struct Database::SavepointControls {
  SavepointControls() = default;
  SavepointControls(const SavepointControls&) = delete;
  SavepointControls& operator=(const SavepointControls&) = delete;
  ~SavepointControls() {
    sqlite3_finalize(open);
    sqlite3_finalize(release);
    sqlite3_finalize(rollbackTo);
  }

  std::string name;
  sqlite3_stmt* open = nullptr;
  sqlite3_stmt* release = nullptr;
  sqlite3_stmt* rollbackTo = nullptr;
};

Database::Database(Database&& other) noexcept
    : _db(std::exchange(other._db, nullptr)),
      _path(std::move(other._path)),
      _savepoints(std::move(other._savepoints)),
      _progress(std::move(other._progress)) {
  std::swap(_controls, other._controls);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The old connection's statements must go before it is closed. This also leaves null pointers
    // here, so the swap below hands nulls to the other object.
    finalizeControls();
    if (_db) sqlite3_close_v2(_db);
    _db = std::exchange(other._db, nullptr);
    _path = std::move(other._path);
    std::swap(_controls, other._controls);
    _savepoints = std::move(other._savepoints);
    _progress = std::move(other._progress);
  }
  return *this;
}

Database::~Database() {
  finalizeControls();
  if (_db) sqlite3_close_v2(_db);
}

void Database::finalizeControls() {
  for (sqlite3_stmt*& statement : _controls) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  _savepoints.clear();
}

void Database::control(Control which) {
  // Indexed by the Control value, so the order must follow that enumeration. BEGIN IMMEDIATE takes
  // the write lock at once, so a busy database shows at the start and not halfway through the
  // work; plain BEGIN takes no lock until a statement needs one.
  static constexpr const char* kSql[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK", "BEGIN"};
  sqlite3_stmt*& statement = _controls[static_cast<int>(which)];
  if (statement == nullptr) {
    check(sqlite3_prepare_v2(_db, kSql[static_cast<int>(which)], -1, &statement, nullptr));
  }
  runControl(statement);
}

// Steps a command that returns no rows and resets it for its next use. The error code and text are
// copied before the reset, which is an SQLite call too and may change them.
void Database::runControl(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(statement);
    return;
  }
  const int code = sqlite3_extended_errcode(_db);
  std::string message = sqlite3_errmsg(_db);
  sqlite3_reset(statement);
  throw SqliteError(code, message);
}

Database::SavepointControls* Database::savepointControls(std::string_view name) {
  for (const std::unique_ptr<SavepointControls>& kept : _savepoints) {
    if (kept->name == name) return kept.get();
  }
  // Bounds the number of kept names. Past it the answer is null, and Savepoint then runs its
  // commands as plain SQL text.
  if (_savepoints.size() >= kKeptSavepointNames) return nullptr;
  auto made = std::make_unique<SavepointControls>();
  made->name = std::string(name);
  const std::string quoted = quoteIdentifier(name);
  const auto prepare = [&](const std::string& sql, sqlite3_stmt** statement) {
    check(sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), statement, nullptr));
  };
  prepare("SAVEPOINT " + quoted, &made->open);
  prepare("RELEASE " + quoted, &made->release);
  prepare("ROLLBACK TO " + quoted, &made->rollbackTo);
  // The vector holds pointers, so when it grows, the controls that live Savepoints point to do not
  // move.
  _savepoints.push_back(std::move(made));
  return _savepoints.back().get();
}

void Database::check(int rc) const {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throwLastError();
}

void Database::throwLastError() const {
  throw SqliteError(sqlite3_extended_errcode(_db), sqlite3_errmsg(_db));
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  std::string message = error ? error : sqlite3_errstr(rc);
  // SQLite allocated this text, so SQLite must free it; the message above is already a copy.
  sqlite3_free(error);
  throw SqliteError(sqlite3_extended_errcode(_db), message);
}

// No value means the query gave no row. An SQL NULL in the first row comes back as a SqlValue
// holding Null.
std::optional<SqlValue> Database::scalar(std::string_view sql, const std::vector<SqlValue>& binds) {
  Statement statement(*this, sql);
  statement.bindAll(binds);
  if (!statement.step()) return std::nullopt;
  return statement.getValue(0);
}

// Here a missing row is an error, while an SQL NULL reads as 0.
std::int64_t Database::scalarInt(std::string_view sql, const std::vector<SqlValue>& binds) {
  Statement statement(*this, sql);
  statement.bindAll(binds);
  if (!statement.step())
    throw SqliteError(SQLITE_ERROR, "query returned no row: " + std::string(sql));
  return statement.getInt(0);
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
  check(sqlite3_busy_timeout(_db, static_cast<int>(timeout.count())));
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(_db); }
int Database::changes() const { return sqlite3_changes(_db); }
std::int64_t Database::totalChanges() const { return sqlite3_total_changes64(_db); }
// Autocommit is off from a BEGIN or an outer SAVEPOINT until the transaction ends, including when
// SQLite rolls it back by itself.
bool Database::inTransaction() const { return sqlite3_get_autocommit(_db) == 0; }

namespace {

// SQLite's progress callback: nonzero stops the running statement.
int askProgress(void* context) noexcept {
  try {
    return (*static_cast<std::function<bool()>*>(context))() ? 1 : 0;
  } catch (...) {
    // An exception must not pass through SQLite's C code, so it counts as a request to stop. The
    // statement then fails with SQLITE_INTERRUPT.
    return 1;
  }
}

}  // namespace

// SQLite keeps a bare pointer to the function, so it lives on the heap, where moving the Database
// does not change its address. The new one is registered before the old one is freed, and clearing
// likewise unregisters first. Fewer than 1 step or an empty function removes the handler.
void Database::setProgressHandler(int steps, std::function<bool()> stop) {
  if (steps < 1 || !stop) {
    sqlite3_progress_handler(_db, 0, nullptr, nullptr);
    _progress.reset();
    return;
  }
  auto kept = std::make_unique<std::function<bool()>>(std::move(stop));
  sqlite3_progress_handler(_db, steps, &askProgress, kept.get());
  _progress = std::move(kept);
}

bool Database::tableExists(std::string_view table) {
  Statement statement(*this, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
  statement.bind(1, table);
  return statement.step();
}

// ---- Transaction / Savepoint ----

Transaction::Transaction(Database& db) : _db(db) { _db.control(Database::Control::Begin); }

Transaction::~Transaction() {
  // SQLite may have rolled back on its own already (a full disk, an I/O
  // error); then there is nothing left to undo and nothing went wrong here.
  if (!_open || !_db.inTransaction()) return;
  try {
    _db.control(Database::Control::Rollback);
  } catch (const std::exception& e) {
    logger("base.sqlite")->error("rollback failed: {}", e.what());
  }
}

void Transaction::commit() {
  _db.control(Database::Control::Commit);
  // Reached only when COMMIT succeeded. If it throws, for instance because the database is busy,
  // the transaction counts as open and the destructor rolls it back.
  _open = false;
}

ReadTransaction::ReadTransaction(Database& db) : _db(db) {
  _db.control(Database::Control::BeginRead);
}

ReadTransaction::~ReadTransaction() {
  if (!_db.inTransaction()) return;
  try {
    _db.control(Database::Control::Commit);
  } catch (const std::exception& e) {
    logger("base.sqlite")->error("ending a read transaction failed: {}", e.what());
  }
}

Savepoint::Savepoint(Database& db, std::string name)
    : _db(db), _controls(db.savepointControls(name)), _name(std::move(name)) {
  if (_controls) {
    _db.runControl(_controls->open);
    return;
  }
  _db.exec("SAVEPOINT " + quoteIdentifier(_name));
}

Savepoint::~Savepoint() {
  if (!_open) return;
  try {
    rollback();
  } catch (const std::exception& e) {
    logger("base.sqlite")->error("rollback of savepoint {} failed: {}", _name, e.what());
  }
}

void Savepoint::release() {
  if (_controls) {
    _db.runControl(_controls->release);
  } else {
    _db.exec("RELEASE " + quoteIdentifier(_name));
  }
  _open = false;
}

void Savepoint::rollback() {
  // Cleared first, so a rollback that throws is not tried again by the destructor.
  _open = false;
  // Gone with the whole transaction when SQLite rolled that back itself.
  if (!_db.inTransaction()) return;
  if (_controls) {
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then removes it.
    _db.runControl(_controls->rollbackTo);
    _db.runControl(_controls->release);
    return;
  }
  _db.exec("ROLLBACK TO " + quoteIdentifier(_name) + "; RELEASE " + quoteIdentifier(_name));
}

}  // namespace base
