/*
 * Chooses, for a field's type, the function that turns one cell's text into the JSON value to
 * store. For percentages and dates cellReader first looks over the whole column through shapeOf,
 * since a single cell may be ambiguous, and fixes the verdict in the returned function. Number and
 * date parsing is left to CellNumber and the cell_dates functions; where those give nothing, the
 * readers here throw FormatRefusal with a short reason.
 */
#include "corvanta_core/csv/cell_reader.h"

#include <cmath>
#include <optional>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "csv/cell_dates.h"
#include "csv/cell_number.h"
#include "csv/csv_patterns.h"

namespace corvanta {
namespace {

using detail::CellNumber;

struct ColumnShape {
  bool monthFirst = false;
  // Set when a cell without "%" is above 1 in size, which means the column writes 15 for 15%.
  bool wholePercentages = false;
};

ColumnShape shapeOf(const std::vector<std::string_view>& cells) {
  std::vector<detail::SlashDate> dates;
  ColumnShape shape;
  for (const std::string_view cell : cells) {
    if (cell.empty()) continue;
    if (std::optional<detail::SlashDate> date = detail::matchSlash(cell)) dates.push_back(*date);
    // A cell with its own "%" is clear by itself and must not sway the others: "50%" next to 0.2
    // leaves 0.2 a fraction.
    if (cell.find('%') != std::string_view::npos) continue;
    const std::optional<CellNumber> number = CellNumber::read(cell);
    // Exactly 1 does not count. In a column of 0.5 and 1 the 1 stays 1, which is 100%; next to a
    // 15 it is read as 0.01.
    if (number && std::fabs(number->real()) > 1) shape.wholePercentages = true;
  }
  shape.monthFirst = detail::isMonthFirst(dates);
  return shape;
}

CellNumber number(std::string_view cell) {
  std::optional<CellNumber> read = CellNumber::read(cell);
  if (!read) throw FormatRefusal("not a number");
  return *read;
}

// What counts is the value, not the spelling: "12.00" and "1e3" are accepted, "12.5" is refused.
base::Json readInteger(std::string_view cell) {
  const std::optional<std::int64_t> whole = number(cell).whole();
  if (!whole) throw FormatRefusal("not a whole number");
  return *whole;
}

// Money is stored as whole cents, so "R 1,234.50" becomes 123450.
base::Json readMoney(std::string_view cell) {
  const std::optional<std::int64_t> cents = number(cell).cents();
  // An amount beyond what whole cents can hold cannot be stored as it is.
  if (!cents) throw FormatRefusal("not a number");
  return *cents;
}

base::Json readPercent(std::string_view cell, bool wholePercentages) {
  // Without the sign the column's verdict applies. With it the cell is divided by 100 in any
  // column, so "15%" is always 0.15.
  if (cell.find('%') == std::string_view::npos) {
    const double value = number(cell).real();
    return wholePercentages ? value / 100 : value;
  }
  std::string withoutSign(cell);
  std::erase(withoutSign, '%');
  return number(withoutSign).real() / 100;
}

base::Json readBoolean(std::string_view cell) {
  // Case is ignored but blanks are not trimmed, so " yes" is refused, as is an empty cell.
  const std::string lower = base::asciiLower(cell);
  if (lower == "yes" || lower == "y" || lower == "true" || lower == "1" || lower == "x" ||
      lower == "on") {
    return true;
  }
  if (lower == "no" || lower == "n" || lower == "false" || lower == "0" || lower == "off") {
    return false;
  }
  throw FormatRefusal("not yes or no");
}

std::string readDate(std::string_view cell, bool monthFirst) {
  if (std::optional<std::string> iso = detail::readIsoDate(cell)) return *iso;
  if (detail::isIsoDateTimeText(cell)) {
    // Keeps the day as written, with no shift to UTC: "2024-05-01T23:30-05:00" stays 2024-05-01.
    // The time after it is matched by shape but its range is not checked.
    if (std::optional<std::string> day = detail::readIsoDate(cell.substr(0, 10))) return *day;
  }
  if (std::optional<detail::SlashDate> date = detail::matchSlash(cell)) {
    if (std::optional<std::string> iso = detail::slashToIso(*date, monthFirst)) return *iso;
  }
  throw FormatRefusal("not a date");
}

base::Json readDateTime(std::string_view cell, bool monthFirst, const LocalTimeZone& zone) {
  // A cell without a time is stored as a plain date, not as midnight in UTC. One shaped like a
  // date-time but out of range, such as hour 25, is refused and does not fall back to readDate.
  if (!detail::isIsoDateTimeText(cell)) return readDate(cell, monthFirst);
  std::optional<std::string> utc = detail::readIsoDateTime(cell, zone);
  if (!utc) throw FormatRefusal("not a date");
  return *utc;
}

base::Json pick(const std::vector<std::string>& items, std::string_view cell,
                std::string_view what) {
  const std::string normalised = normaliseName(cell);
  for (const std::string& item : items) {
    // Returns the list's own spelling, not the cell's. The first item that fits in any of the
    // three ways wins, so list order matters when two items normalise alike.
    if (item == cell || item == normalised || normaliseName(item) == normalised) return item;
  }
  throw FormatRefusal("not " + std::string(what));
}

std::vector<std::string> statesOf(const Entity& entity) {
  // An entity without states yields an empty list, and pick then refuses every cell.
  if (!entity.states) return {};
  std::vector<std::string> states = entity.states->order;
  states.insert(states.end(), entity.states->side.begin(), entity.states->side.end());
  return states;
}

}  // namespace

// For these types the reader depends on the cells it was made from, so it must be given the whole
// column and not be reused for another one. For other types cells is not looked at.
bool fittedToCells(FieldType type) {
  return type == FieldType::Percent || type == FieldType::Date || type == FieldType::Datetime;
}

CellReader cellReader(const Field& field, const std::vector<std::string_view>& cells,
                      const Entity& entity, const LocalTimeZone& zone) {
  const FieldType type = field.type;
  // A look at every cell, which grows with the file: only where it counts.
  const ColumnShape shape = fittedToCells(type) ? shapeOf(cells) : ColumnShape{};
  if (type == FieldType::Integer) return readInteger;
  if (type == FieldType::Decimal)
    return [](std::string_view cell) { return base::Json(number(cell).real()); };
  if (type == FieldType::Money) return readMoney;
  if (type == FieldType::Percent) {
    return [whole = shape.wholePercentages](std::string_view c) { return readPercent(c, whole); };
  }
  if (type == FieldType::Boolean) return readBoolean;
  if (type == FieldType::Date) {
    return
        [first = shape.monthFirst](std::string_view c) { return base::Json(readDate(c, first)); };
  }
  if (type == FieldType::Datetime) {
    // The zone is held by reference and must outlive the returned reader. The options and states
    // below are copied into theirs.
    return [first = shape.monthFirst, &zone](std::string_view c) {
      return readDateTime(c, first, zone);
    };
  }
  if (type == FieldType::Choice) {
    return [options = field.options.value_or(std::vector<std::string>())](std::string_view c) {
      return pick(options, c, "one of the options");
    };
  }
  if (type == FieldType::Status) {
    return [states = statesOf(entity)](std::string_view c) { return pick(states, c, "a state"); };
  }
  return [](std::string_view cell) { return base::Json(std::string(cell)); };
}

}  // namespace corvanta
