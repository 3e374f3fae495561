/*
 * Wraps one prepared SQLite statement: bind values, step through the rows, and read columns of the
 * current row. SQLite accepts new bindings only after a reset, so call reset() before binding
 * again; exec() does that itself. Errors are thrown as SqliteError with the connection's code and
 * message. A Statement keeps the address of its Database, which must outlive it and stay in place.
 */
#include <sqlite3.h>

#include <fmt/format.h>

#include "base/sqlite.h"

namespace base {

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Statement::Statement(Database& db, std::string_view sql) : _db(&db) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) {
    throw SqliteError(sqlite3_extended_errcode(db.handle()),
                      fmt::format("{} in: {}", sqlite3_errmsg(db.handle()), sql));
  }
  _stmt.reset(raw);
  // SQL that holds only spaces or a comment prepares without an error but yields no statement.
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, fmt::format("empty statement: {}", sql));
}

Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

// Parameter indexes start at 1; one out of range makes check() throw. Returning the statement lets
// calls be chained.
Statement& Statement::bind(int index, std::int64_t value) {
  _db->check(sqlite3_bind_int64(_stmt.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  _db->check(sqlite3_bind_double(_stmt.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may drop them
  // afterwards.
  _db->check(sqlite3_bind_text64(_stmt.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

// SQLite keeps only the pointer, which saves a copy of large text. The bytes must stay alive and
// unchanged until the parameter is bound again, the bindings are cleared or the statement is
// destroyed.
Statement& Statement::bindUncopied(int index, std::string_view value) {
  _db->check(sqlite3_bind_text64(_stmt.get(), index, value.data(), value.size(), SQLITE_STATIC,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const Blob& value) {
  _db->check(sqlite3_bind_blob64(_stmt.get(), index, value.data(), value.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, Null) {
  _db->check(sqlite3_bind_null(_stmt.get(), index));
  return *this;
}

Statement& Statement::bind(int index, const SqlValue& value) {
  std::visit([&](const auto& v) { bind(index, v); }, value);
  return *this;
}

// The value at position 0 goes to parameter 1, and so on. Parameters beyond the list keep what
// they had, since a reset does not clear bindings.
Statement& Statement::bindAll(const std::vector<SqlValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

// The name includes its prefix, as in ":id". SQLite answers 0 for an unknown name, which is never
// a valid index.
int Statement::parameterIndex(const char* name) const {
  int index = sqlite3_bind_parameter_index(_stmt.get(), name);
  if (index == 0)
    throw SqliteError(SQLITE_RANGE, fmt::format("no parameter {} in: {}", name, sql()));
  return index;
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(_stmt.get()); }

bool Statement::step() {
  // Stepping again after the last row runs the statement from the start with the same bindings.
  if (_done) reset();
  int rc = sqlite3_step(_stmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    _done = true;
    return false;
  }
  int code = sqlite3_extended_errcode(_db->handle());
  std::string message = sqlite3_errmsg(_db->handle());
  // The code and message are copied first, because the reset may change them. After it the
  // statement can be used again.
  sqlite3_reset(_stmt.get());
  _done = false;
  throw SqliteError(code, message);
}

// Steps to the end and discards any rows. The final reset ends the statement's hold on the
// database and allows new bindings at once.
void Statement::exec() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(_stmt.get());
  _done = false;
}

void Statement::clearBindings() { sqlite3_clear_bindings(_stmt.get()); }

int Statement::columnCount() const { return sqlite3_column_count(_stmt.get()); }

std::string Statement::columnName(int column) const {
  const char* name = sqlite3_column_name(_stmt.get(), column);
  // SQLite answers null when it has no name to give, and a std::string must not be built from
  // null.
  return name ? name : "";
}

ColumnType Statement::columnType(int column) const {
  switch (sqlite3_column_type(_stmt.get(), column)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

bool Statement::isNull(int column) const { return columnType(column) == ColumnType::Null; }

std::int64_t Statement::getInt(int column) const {
  // SQLite converts other types: NULL reads as 0 and the text "12ab" as 12. Use getOptionalInt()
  // where NULL matters.
  return sqlite3_column_int64(_stmt.get(), column);
}

double Statement::getDouble(int column) const { return sqlite3_column_double(_stmt.get(), column); }

std::string Statement::getText(int column) const {
  const auto* text = sqlite3_column_text(_stmt.get(), column);
  // The size is asked after the text, because fetching the text may convert the value and change
  // its length. Using the size also keeps zero bytes inside the text.
  int size = sqlite3_column_bytes(_stmt.get(), column);
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

Blob Statement::getBlob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt.get(), column));
  int size = sqlite3_column_bytes(_stmt.get(), column);
  // SQLite gives a null pointer for an empty blob as well as for NULL, so both come back empty.
  return data ? Blob(data, data + size) : Blob();
}

// Points into SQLite's own memory instead of copying. The view ends with the next step or reset,
// when the statement is destroyed, or when the same column is read as another type.
std::string_view Statement::getTextView(int column) const {
  const auto* text = sqlite3_column_text(_stmt.get(), column);
  const int size = sqlite3_column_bytes(_stmt.get(), column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

// Has the same short lifetime as getTextView().
std::span<const std::uint8_t> Statement::getBlobView(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt.get(), column));
  const int size = sqlite3_column_bytes(_stmt.get(), column);
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(size)};
}

std::optional<std::int64_t> Statement::getOptionalInt(int column) const {
  // The type is asked before the value is read, because a converting read can leave the reported
  // type undefined.
  if (isNull(column)) return std::nullopt;
  return getInt(column);
}

std::optional<std::string> Statement::getOptionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return getText(column);
}

// Keeps the type SQLite stored for this row's value, so no conversion takes place. Columns may
// hold different types from row to row.
SqlValue Statement::getValue(int column) const {
  switch (columnType(column)) {
    case ColumnType::Integer:
      return getInt(column);
    case ColumnType::Float:
      return getDouble(column);
    case ColumnType::Text:
      return getText(column);
    case ColumnType::Blob:
      return getBlob(column);
    case ColumnType::Null:
      break;
  }
  return Null{};
}

// The text belongs to the statement and is valid only as long as it lives.
const char* Statement::sql() const { return sqlite3_sql(_stmt.get()); }

}  // namespace base
