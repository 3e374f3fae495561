/*
 * Checks values on their way into the workflow tables and converts them on the way out. A write is
 * held against its TableSpec before its SQL runs, and the problems found are reported together in
 * one WriteCheckError. Conditions grow as SQL text with a parallel list of binds, so the order of
 * the calls is the order of the parameters. Reading maps the result's column names to positions
 * once, then hands out typed values by name and throws where a mandatory one is NULL.
 */
#include "stenza/table_values.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "entity/sql_text.h"

namespace stenza {
namespace {

using detail::placeholders;

// Expects a length already known to be out of bounds, so whatever is neither an exact-length
// column nor too short must be too long: 201 characters against bounds of 0 and 200 falls through
// to the last message.
std::string lengthProblem(const ColumnSpec& column, std::size_t length) {
  if (column.minLength == column.maxLength) {
    return fmt::format("{} must be exactly {} characters (got {})", column.name, column.maxLength,
                       length);
  }
  if (column.minLength > 0 && length < static_cast<std::size_t>(column.minLength)) {
    return fmt::format("{} is too short ({} characters, at least {})", column.name, length,
                       column.minLength);
  }
  return fmt::format("{} is too long ({} characters, at most {})", column.name, length,
                     column.maxLength);
}

}  // namespace

// Rounds down to the earlier second, before the epoch as well: 1.9 s is stored as 1 and -0.5 s as
// -1. The fraction is lost, so a time read back can be up to a second earlier than the one
// written.
std::int64_t toStoredSeconds(base::WallTime time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

base::WallTime fromStoredSeconds(std::int64_t seconds) {
  return base::WallTime(std::chrono::seconds(seconds));
}

// The base class is initialised first, so the message is joined from the problems before they are
// moved into the member.
WriteCheckError::WriteCheckError(std::string_view table, std::vector<std::string> problems)
    : StenzaError(fmt::format("Refused write to {}: {}.", table, fmt::join(problems, "; "))),
      _problems(std::move(problems)) {}

// Gathers all problems of the values before throwing, so that a caller sees them at once. The type
// of a value is not compared with that of its column.
void checkWrite(const TableSpec& table, const WriteValues& values, WriteKind kind) {
  std::vector<std::string> problems;
  for (const auto& slot : values) {
    // The implicit row id of every table.
    if (slot.column == "rowid") continue;
    const auto* column = table.column(slot.column);
    if (column == nullptr) {
      // An unknown column ends the check at once and is not collected with the other problems.
      throw StenzaError(fmt::format("Table {} has no column {}", table.name, slot.column));
    }
    if (std::holds_alternative<base::Null>(slot.value)) {
      if (!column->nullable) problems.push_back(fmt::format("{} must not be NULL", column->name));
      continue;
    }
    const auto* text = std::get_if<std::string>(&slot.value);
    if (text == nullptr || column->maxLength == 0) continue;
    // Counts code points and not bytes: 200 two-byte letters take 400 bytes and still fit a limit
    // of 200.
    auto length = base::codePointCount(*text);
    if (length < static_cast<std::size_t>(column->minLength) ||
        length > static_cast<std::size_t>(column->maxLength)) {
      problems.push_back(lengthProblem(*column, length));
    }
  }
  // An update names only the columns it changes, so absent ones matter only for inserts and
  // upserts. A slot holding NULL counts as given here, having been judged above.
  if (kind != WriteKind::update) {
    for (const auto& column : table.columns) {
      if (!column.isRequired()) continue;
      bool given = std::any_of(values.begin(), values.end(),
                               [&](const WriteSlot& slot) { return slot.column == column.name; });
      if (!given) problems.push_back(fmt::format("{} is missing", column.name));
    }
  }
  if (!problems.empty()) throw WriteCheckError(table.name, std::move(problems));
}

Where Where::equals(std::string_view column, base::SqlValue value) {
  Where where;
  where.sql = base::quoteIdentifier(column) + " = ?";
  where.binds.push_back(std::move(value));
  return where;
}

Where& Where::andEquals(std::string_view column, base::SqlValue value) {
  // The parentheses keep the earlier condition whole, even if it contains an OR. Starting from
  // equals on id, adding status gives ("id" = ?) AND "status" = ?, with the binds in that order.
  sql = "(" + sql + ") AND " + base::quoteIdentifier(column) + " = ?";
  binds.push_back(std::move(value));
  return *this;
}

Where& Where::andIn(std::string_view column, const std::vector<std::string>& values) {
  // No value lies in an empty list, so the condition is made to match no row.
  if (values.empty()) {
    sql = "(" + sql + ") AND 0";
    return *this;
  }
  sql = "(" + sql + ") AND " + base::quoteIdentifier(column) + " IN (" +
        placeholders(values.size()) + ")";
  for (const auto& value : values) binds.emplace_back(value);
  return *this;
}

Where& Where::andNotIn(std::string_view column, const std::vector<std::string>& values) {
  // An empty list excludes nothing, so the condition stays as it is. With a filled list, SQL's NOT
  // IN also drops rows whose column is NULL.
  if (values.empty()) return *this;
  sql = "(" + sql + ") AND " + base::quoteIdentifier(column) + " NOT IN (" +
        placeholders(values.size()) + ")";
  for (const auto& value : values) binds.emplace_back(value);
  return *this;
}

RowReader::RowReader(const base::Statement& statement, std::string_view table,
                     std::string_view prefix)
    : _statement(statement), _table(table), _prefix(prefix) {
  for (int i = 0; i < statement.columnCount(); ++i) _columns.emplace(statement.columnName(i), i);
}

// With a prefix of "i", the column id is looked up as "i.id", so a query that joins tables must
// name its result columns that way.
int RowReader::index(std::string_view column) const {
  std::string key = _prefix.empty() ? std::string(column) : _prefix + "." + std::string(column);
  auto it = _columns.find(key);
  if (it == _columns.end()) {
    throw StenzaError(fmt::format("Result has no column {} of {}", key, _table));
  }
  return it->second;
}

int RowReader::required(std::string_view column) const {
  int at = index(column);
  if (_statement.isNull(at)) {
    throw StenzaError(fmt::format("Column {} of {} is NULL but must hold a value", column, _table));
  }
  return at;
}

std::string RowReader::text(std::string_view column) const {
  return _statement.getText(required(column));
}

// Only a NULL gives an empty optional; a column absent from the result still throws.
std::optional<std::string> RowReader::optionalText(std::string_view column) const {
  return _statement.getOptionalText(index(column));
}

std::int64_t RowReader::integer(std::string_view column) const {
  return _statement.getInt(required(column));
}

std::optional<std::int64_t> RowReader::optionalInteger(std::string_view column) const {
  return _statement.getOptionalInt(index(column));
}

bool RowReader::boolean(std::string_view column) const { return integer(column) != 0; }

base::WallTime RowReader::dateTime(std::string_view column) const {
  return fromStoredSeconds(integer(column));
}

std::optional<base::WallTime> RowReader::optionalDateTime(std::string_view column) const {
  auto seconds = optionalInteger(column);
  if (!seconds) return std::nullopt;
  return fromStoredSeconds(*seconds);
}

}  // namespace stenza
