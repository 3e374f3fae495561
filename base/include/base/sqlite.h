#pragma once
// A thin RAII layer over SQLite. A Database owns one connection, a Statement
// one prepared statement; Transaction and Savepoint roll back in their
// destructor unless commit()/release() ran. Their control statements are
// prepared once per connection (a savepoint's per name), so that opening one
// on a hot path costs no parsing. Errors throw SqliteError, built from the
// failing call's extended code and message.
//
// Threading: a Database and its statements belong to one thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace base {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extendedCode, const std::string& message);
  int code() const { return _code; }  // extended result code
  int primaryCode() const { return _code & 0xff; }
  bool isBusy() const;  // SQLITE_BUSY or SQLITE_LOCKED
  bool isConstraint() const;
  // SQLITE_INTERRUPT: a progress handler (or sqlite3_interrupt) stopped the
  // statement.
  bool isInterrupt() const;

 private:
  int _code;
};

// Doubles every embedded '"' and wraps the name in double quotes, so that a
// name can never change what a statement does.
std::string quoteIdentifier(std::string_view name);
// Single-quoted SQL string literal with embedded quotes doubled.
std::string quoteLiteral(std::string_view text);

struct Null {
  bool operator==(const Null&) const = default;
};
using Blob = std::vector<std::uint8_t>;
// One SQLite value as bound or read.
using SqlValue = std::variant<Null, std::int64_t, double, std::string, Blob>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Database;

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds are 1-based, as in SQLite. Each returns *this for chaining.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const Blob& value);
  // Binds text without copying it, for large values: the text must stay
  // alive and unchanged until this statement is destroyed or the parameter
  // is bound again (reset() keeps it bound).
  Statement& bindUncopied(int index, std::string_view value);
  Statement& bind(int index, Null);
  Statement& bind(int index, const SqlValue& value);
  Statement& bindNull(int index) { return bind(index, Null{}); }
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, Null{});
  }
  // Binds a named parameter (":name", "@name" or "$name").
  template <typename T>
  Statement& bind(const char* name, const T& value) {
    return bind(parameterIndex(name), value);
  }
  int parameterIndex(const char* name) const;
  int parameterCount() const;
  // Binds all values in order, starting at 1.
  Statement& bindAll(const std::vector<SqlValue>& values);

  // Advances to the next row: true when a row is ready, false when done.
  bool step();
  // Runs to completion (for statements without rows) and resets.
  void exec();
  // Resets for another execution; keeps the bindings.
  void reset();
  void clearBindings();

  int columnCount() const;
  std::string columnName(int column) const;
  ColumnType columnType(int column) const;
  bool isNull(int column) const;
  std::int64_t getInt(int column) const;
  double getDouble(int column) const;
  std::string getText(int column) const;
  Blob getBlob(int column) const;
  // The column's bytes without a copy; valid until the next step, reset or
  // column read of another type on this statement.
  std::string_view getTextView(int column) const;
  std::span<const std::uint8_t> getBlobView(int column) const;
  std::optional<std::int64_t> getOptionalInt(int column) const;
  std::optional<std::string> getOptionalText(int column) const;
  SqlValue getValue(int column) const;

  const char* sql() const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Database* _db;
  std::unique_ptr<sqlite3_stmt, Finalize> _stmt;
  bool _done = false;
};

struct DatabaseOptions {
  bool readOnly = false;
  bool create = true;
  std::chrono::milliseconds busyTimeout{5000};
  // Pragmas run right after opening, each as "name=value", in order.
  std::vector<std::string> pragmas;
  // The name of a registered SQLite VFS to open the file through; may be
  // null: SQLite's default.
  const char* vfs = nullptr;
};

class Database {
 public:
  // Opens (and creates, unless told not to) the file; ":memory:" works.
  explicit Database(const std::string& path, const DatabaseOptions& options = {});
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without results.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }
  // Runs a statement with binds and returns the first column of the first
  // row, or nullopt when there is no row.
  std::optional<SqlValue> scalar(std::string_view sql, const std::vector<SqlValue>& binds = {});
  std::int64_t scalarInt(std::string_view sql, const std::vector<SqlValue>& binds = {});

  void setBusyTimeout(std::chrono::milliseconds timeout);
  std::int64_t lastInsertRowId() const;
  int changes() const;
  std::int64_t totalChanges() const;
  bool inTransaction() const;
  bool tableExists(std::string_view table);
  const std::string& path() const { return _path; }

  // Asks `stop` every `steps` virtual machine steps of any statement on this
  // connection; when it answers true the statement fails with
  // SQLITE_INTERRUPT (SqliteError::isInterrupt). An empty function (or
  // steps < 1) removes the handler. `stop` runs on the connection's thread,
  // inside SQLite: it must be quick, and an exception it throws is taken as
  // "stop" (none crosses SQLite's frames).
  void setProgressHandler(int steps, std::function<bool()> stop);

  // Throws SqliteError for the connection's latest error when rc is not OK.
  void check(int rc) const;
  [[noreturn]] void throwLastError() const;

  sqlite3* handle() const { return _db; }

 private:
  friend class Transaction;
  friend class Savepoint;
  friend class ReadTransaction;
  enum class Control { Begin, Commit, Rollback, BeginRead, Count };
  // The SAVEPOINT, RELEASE and ROLLBACK TO statements of one savepoint name.
  struct SavepointControls;
  // At most this many savepoint names keep their statements; a savepoint
  // of any further name parses its statements on each use.
  static constexpr std::size_t kKeptSavepointNames = 16;

  // Runs BEGIN IMMEDIATE, COMMIT or ROLLBACK through a statement prepared
  // once per connection: a write transaction costs no parsing.
  void control(Control which);
  // Steps a kept statement to its end and resets it; throws the failure.
  void runControl(sqlite3_stmt* statement);
  // The kept statements of the savepoint `name`, prepared on its first use;
  // null when kKeptSavepointNames other names are kept already.
  SavepointControls* savepointControls(std::string_view name);
  void finalizeControls();

  sqlite3* _db = nullptr;
  std::string _path;
  sqlite3_stmt* _controls[static_cast<int>(Control::Count)] = {};
  // Held by pointer: guards keep the address while the list grows.
  std::vector<std::unique_ptr<SavepointControls>> _savepoints;
  // The progress handler's function; held by pointer because SQLite keeps
  // its address, which must survive a move of this object.
  std::unique_ptr<std::function<bool()>> _progress;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back in the destructor unless committed.
// The one way to open a write transaction. When SQLite has already ended
// the transaction itself (it rolls back on SQLITE_FULL, SQLITE_IOERR,
// SQLITE_NOMEM and a few others), the destructor has nothing left to undo and
// ends quietly. A failed commit() throws and leaves the guard open, so its
// destructor rolls back whatever SQLite kept.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Database& _db;
  bool _open = true;
};

// BEGIN (deferred) ... COMMIT around reads: every statement in between sees
// the same snapshot of the file (under WAL, one that writers on other
// connections do not disturb), so an answer made of several statements never
// sees half of another connection's write. The destructor ends the
// transaction (it holds no writes, so ending it never loses anything) and
// logs a failure instead of throwing.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  Database& _db;
};

// Runs fn inside the write transaction that is open on db, or, when none is,
// inside a Transaction of its own that commits when fn returns and rolls back
// when it throws. Answers fn's result.
template <typename Fn>
auto withTransaction(Database& db, Fn&& fn) -> decltype(fn()) {
  if (db.inTransaction()) return fn();
  Transaction transaction(db);
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    transaction.commit();
  } else {
    auto result = fn();
    transaction.commit();
    return result;
  }
}

// SAVEPOINT name ... RELEASE; rolls back to and releases the savepoint in the
// destructor unless released. Nests inside transactions and other savepoints,
// those of the same name included. Like Transaction, it ends quietly when
// SQLite has already rolled the whole transaction back. Its statements are
// kept by the connection per name (see Database), so code that opens the same
// savepoint once per record or row pays for parsing them once.
class Savepoint {
 public:
  Savepoint(Database& db, std::string name);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  void release();
  void rollback();  // rolls back and releases now

 private:
  Database& _db;
  // The connection's kept statements of this name; null when it keeps none
  // for it, and the guard runs the statements' texts.
  Database::SavepointControls* _controls;
  std::string _name;
  bool _open = true;
};

}  // namespace base
