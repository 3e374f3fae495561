#pragma once
// The typed write and read layer over the workflow database's tables.
//
// A builder slot (Value<T>) is either absent or present; for a nullable
// column T is std::optional<...>, so "present and NULL" differs from
// "absent". Builders turn their present slots into WriteValues, which the
// write checks measure against the table's columns before any SQL runs.
// RowReader reads a result row by column name (optionally behind a table
// alias), refusing NULL in a NOT NULL column.
//
// Threading: plain values; readers belong to the thread of their statement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "stenza/errors.h"
#include "stenza/schema.h"

namespace stenza {

// Date-times are stored as whole seconds since the epoch.
std::int64_t toStoredSeconds(base::WallTime time);
base::WallTime fromStoredSeconds(std::int64_t seconds);

inline base::SqlValue toSql(const std::string& value) { return value; }
inline base::SqlValue toSql(std::int64_t value) { return value; }
inline base::SqlValue toSql(bool value) { return std::int64_t{value ? 1 : 0}; }
inline base::SqlValue toSql(base::WallTime value) { return toStoredSeconds(value); }
template <typename T>
base::SqlValue toSql(const std::optional<T>& value) {
  return value ? toSql(*value) : base::SqlValue(base::Null{});
}

template <typename T>
class Value {
 public:
  Value() = default;
  // Present with the value (implicit, so that builders read naturally).
  Value(T value) : _value(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Value absent() { return Value(); }

  bool present() const { return _value.has_value(); }
  const T& get() const { return *_value; }

 private:
  std::optional<T> _value;
};

struct WriteSlot {
  std::string_view column;
  base::SqlValue value;
};
using WriteValues = std::vector<WriteSlot>;

template <typename T>
void addSlot(WriteValues& out, std::string_view column, const Value<T>& slot) {
  if (slot.present()) out.push_back({column, toSql(slot.get())});
}

enum class WriteKind { insert, update, upsert };

// Refusal of a write by the checks: what() names each failing column and
// what it breaks.
class WriteCheckError : public StenzaError {
 public:
  WriteCheckError(std::string_view table, std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return _problems; }

 private:
  std::vector<std::string> _problems;
};

// Throws WriteCheckError when a present NOT NULL slot holds NULL, a text
// lies outside its column's length bounds, or an insert lacks a required
// column. A slot naming no column of the table is a bug.
void checkWrite(const TableSpec& table, const WriteValues& values, WriteKind kind);

// A condition with its bound values. Lists are bound value by value.
struct Where {
  std::string sql = "1";
  std::vector<base::SqlValue> binds;

  static Where all() { return {}; }
  static Where equals(std::string_view column, base::SqlValue value);
  Where& andEquals(std::string_view column, base::SqlValue value);
  // "column IN (?, ...)"; an empty list matches no row.
  Where& andIn(std::string_view column, const std::vector<std::string>& values);
  // "column NOT IN (?, ...)"; an empty list matches every row.
  Where& andNotIn(std::string_view column, const std::vector<std::string>& values);
};

class RowReader {
 public:
  // Column names are looked up as given, or as "<prefix>.<name>" when a
  // prefix is given (joins name their columns that way).
  RowReader(const base::Statement& statement, std::string_view table, std::string_view prefix = "");

  std::string text(std::string_view column) const;
  std::optional<std::string> optionalText(std::string_view column) const;
  std::int64_t integer(std::string_view column) const;
  std::optional<std::int64_t> optionalInteger(std::string_view column) const;
  bool boolean(std::string_view column) const;
  base::WallTime dateTime(std::string_view column) const;
  std::optional<base::WallTime> optionalDateTime(std::string_view column) const;

 private:
  int index(std::string_view column) const;
  int required(std::string_view column) const;

  const base::Statement& _statement;
  std::string _table;
  std::string _prefix;
  std::unordered_map<std::string, int> _columns;
};

}  // namespace stenza
