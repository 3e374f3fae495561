// Coercion of incoming values to the stored form of each field type.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/values.h"
#include "csv/cell_dates.h"
#include "records/decimal_text.h"

namespace corvanta {
namespace {

using base::Json;

// Times without a zone are read as UTC, so a date keeps the day as written.
class UtcReadingZone final : public LocalTimeZone {
 public:
  // Takes the clock fields over with no offset, so "2024-03-05T23:30" stays on 5 March when
  // dateValue cuts off the time.
  base::WallTime toUtc(const base::LocalTime& local) const override {
    return base::WallTime(std::chrono::seconds(base::secondsFromCivil(
        {local.year, local.month, local.day, local.hour, local.minute, local.second})));
  }
};

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and infinities are refused first,
// and -2^63 itself is still in range, since casting a double outside the range would be undefined.
std::optional<std::int64_t> roundedToInteger(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);
  // 2^63 is the first double past the range.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> wholeNumberOf(const Json& value) {
  if (value.is_number_integer()) {
    // An unsigned number above the signed maximum would turn negative in the conversion below.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return value.get<std::int64_t>();
  }
  return detail::readWholeNumber(base::trimUnicodeSpace(textForm(value)));
}

// A float is rounded, so 2.6 gives 3, but the text "2.6" is refused because the text reader
// accepts digits only. Numbers out of range reach the same refusal.
Json integerValue(const Json& value) {
  if (value.is_number_float()) {
    if (auto n = roundedToInteger(value.get<double>())) return *n;
  } else if (auto n = wholeNumberOf(value)) {
    return *n;
  }
  throw FormatRefusal("must be a whole number");
}

Json decimalValue(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (std::isfinite(number)) return number;
  } else if (auto number = detail::readDecimal(base::trimUnicodeSpace(textForm(value)))) {
    return *number;
  }
  throw FormatRefusal("must be a number");
}

// The scale depends on the type given: an integer is kept as it is, while floats and texts are
// multiplied by 100. So 12 stays 12, 12.5 gives 1250 and "12" gives 1200.
Json moneyValue(const Json& value) {
  if (value.is_number_integer()) {
    if (auto n = wholeNumberOf(value)) return *n;
  } else if (value.is_number_float()) {
    if (auto cents = roundedToInteger(value.get<double>() * 100)) return *cents;
  } else {
    std::string kept;
    // Drops currency signs, spaces and thousands commas: "$1,234.50" becomes "1234.50" and then
    // 123450. A minus between digits is kept, and readCents then refuses the text.
    for (char c : textForm(value)) {
      if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept += c;
    }
    if (auto cents = detail::readCents(kept)) return *cents;
  }
  throw FormatRefusal("must be an amount");
}

// Stored as 1 or 0. Any number but zero is yes; a text must be one of the listed words, in any
// letter case.
Json booleanValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) return value.get<double>() != 0 ? 1 : 0;
  const std::string word = base::asciiLower(base::trimUnicodeSpace(textForm(value)));
  for (std::string_view yes : {"true", "yes", "y", "1", "on"}) {
    if (word == yes) return 1;
  }
  for (std::string_view no : {"false", "no", "n", "0", "off"}) {
    if (word == no) return 0;
  }
  throw FormatRefusal("must be yes or no");
}

// `given`, when not null, is the value itself, a text with nothing to trim:
// it moves into the answer when it is one of the options as written.
Json choiceValue(const Field& field, const std::string& text, Json* given) {
  // A field without options accepts any text.
  if (!field.options || field.options->empty()) return text;
  // All options are tried as written before any loose match, so an exact option is not lost to an
  // earlier one that merely normalises to the same name.
  for (const std::string& option : *field.options) {
    if (option != text) continue;
    if (given != nullptr) return std::move(*given);
    return option;
  }
  const std::string wanted = normaliseName(text);
  // The answer is the option's own spelling, not the text that was given.
  for (const std::string& option : *field.options) {
    if (wanted == option || wanted == normaliseName(option)) return option;
  }
  std::string list;
  for (const std::string& option : *field.options) {
    if (!list.empty()) list += ", ";
    list += option;
  }
  throw FormatRefusal("must be one of " + list);
}

// Checks the form of the id only, not whether such a record exists.
Json refValue(const Json& value) {
  if (auto id = wholeNumberOf(value)) return *id;
  throw FormatRefusal("must refer to a record");
}

Json dateValue(const std::string& text) {
  if (auto date = detail::readIsoDate(text)) return *date;
  static const UtcReadingZone utc;
  // A date with a time is accepted as well; the first ten characters of the instant are its
  // YYYY-MM-DD part.
  if (auto instant = detail::readIsoDateTime(text, utc)) return instant->substr(0, 10);
  throw FormatRefusal("must be a date (YYYY-MM-DD)");
}

// `value` when it is a text with no blanks to trim, which can be stored as
// it is; else null.
Json* untrimmedText(Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const std::string& text = value->get_ref<const std::string&>();
  // Trimming can only shorten a text, so equal sizes mean that nothing was removed.
  return base::trimUnicodeSpace(text).size() == text.size() ? value : nullptr;
}

// `movable`, when not null, is `value` itself, which may be moved from.
Json coerceValue(const Field& field, const Json& value, Json* movable, const LocalTimeZone& zone) {
  // Null and blank texts become null for every field type, so the converters below never have to
  // deal with an empty text.
  if (value.is_null()) return nullptr;
  if (value.is_string() && base::isAllUnicodeSpace(value.get_ref<const std::string&>()))
    return nullptr;
  const auto trimmedText = [&] { return std::string(base::trimUnicodeSpace(textForm(value))); };
  switch (field.type.id()) {
    case FieldType::Integer:
      return integerValue(value);
    case FieldType::Decimal:
    case FieldType::Percent:
      return decimalValue(value);
    case FieldType::Money:
      return moneyValue(value);
    case FieldType::Boolean:
      return booleanValue(value);
    case FieldType::Choice:
      // The second argument only points at the value; nothing is moved until choiceValue has found
      // a match, so the order in which the arguments are evaluated does not matter.
      return choiceValue(field, trimmedText(), untrimmedText(movable));
    case FieldType::Ref:
      return refValue(value);
    case FieldType::File:
    case FieldType::Image: {
      std::string text = trimmedText();
      if (!isStoredFile(text)) throw FormatRefusal("must be a file added to the app");
      return text;
    }
    case FieldType::Date:
      return dateValue(trimmedText());
    case FieldType::Datetime:
      // A time without a zone is read in the caller's zone here, unlike for a Date field.
      if (auto instant = detail::readIsoDateTime(trimmedText(), zone)) return *instant;
      throw FormatRefusal("must be a date and time");
    default:
      // `value` is the same object as `*movable` and is emptied by the move, so it must not be
      // read after this.
      if (Json* text = untrimmedText(movable)) return std::move(*text);
      return trimmedText();
  }
}

}  // namespace

Json coerce(const Field& field, const Json& value, const LocalTimeZone& zone) {
  return coerceValue(field, value, nullptr, zone);
}

// Passes the same object twice, once to read and once as permission to move from it. The move
// happens only as the answer is returned, so a refused value is left intact.
Json coerce(const Field& field, Json&& value, const LocalTimeZone& zone) {
  return coerceValue(field, value, &value, zone);
}

}  // namespace corvanta
