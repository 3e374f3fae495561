// Reading a field's default value from a person's text, by the field's type.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/ops/tune.h"
#include "corvanta_core/result.h"
#include "csv/cell_dates.h"

namespace corvanta {
namespace {

// Date-times of defaults are only checked, never converted, so the zone a
// time without offset is read in does not matter.
class DefaultCheckZone final : public LocalTimeZone {
 public:
  // Reads the local time as if it were UTC; a time that cannot be represented gives a default
  // WallTime instead of an error.
  base::WallTime toUtc(const base::LocalTime& local) const override {
    const std::int64_t seconds = base::secondsFromCivil(
        {local.year, local.month, local.day, local.hour, local.minute, local.second});
    return base::wallTimeFromSeconds(seconds).value_or(base::WallTime());
  }
};

// Being noreturn, it lets callers use the value straight after the check, as wholeNumber does with
// *value.
[[noreturn]] void notFitting(std::string_view text, std::string_view what) {
  throw OpError(OpErrorCode::BadValue, "\"" + std::string(text) + "\" is not " + std::string(what));
}

// Answers the position after the last digit, or at itself when there is none, which is how callers
// notice missing digits. The cast matters because isdigit is undefined for negative char values.
std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) ++at;
  return at;
}

// An optional sign and decimal digits, nothing else.
bool isWholeNumberText(std::string_view text) {
  const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // A sign alone fails, because start then equals the size.
  return start < text.size() && skipDigits(text, start) == text.size();
}

// Sign, digits with an optional fraction, optional exponent.
bool isNumberText(std::string_view text) {
  std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::size_t intEnd = skipDigits(text, at);
  bool digits = intEnd > at;
  at = intEnd;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fracEnd = skipDigits(text, at + 1);
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    digits = digits || fracEnd > at + 1;
    at = fracEnd;
  }
  if (!digits) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exp = at + 1;
    if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
    const std::size_t expEnd = skipDigits(text, exp);
    // An exponent without digits, as in "1e" or "1e+", is refused.
    if (expEnd == exp) return false;
    at = expEnd;
  }
  // Text left over, as in "12 kg", makes the whole a non-number.
  return at == text.size();
}

// from_chars reads no leading plus sign.
std::string_view withoutPlus(std::string_view text) {
  return !text.empty() && text[0] == '+' ? text.substr(1) : text;
}

std::optional<std::int64_t> readWholeDefault(std::string_view text) {
  if (!isWholeNumberText(text)) return std::nullopt;
  // The sign may be cut only after the shape check; otherwise "+-5" would be read as -5.
  const std::string_view digits = withoutPlus(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 bits also ends here, so nullopt does not always mean that the text
  // was malformed.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

base::Json wholeNumber(std::string_view text) {
  const std::optional<std::int64_t> value = readWholeDefault(text);
  if (!value) notFitting(text, "a whole number");
  return *value;
}

// Stored as written: whole numbers as integers, others as reals.
base::Json anyNumber(std::string_view text) {
  if (!isNumberText(text)) notFitting(text, "a number");
  // A whole number beyond 64 bits is not refused but falls through to the real below, and "12.0"
  // goes the same way because of its point.
  if (const std::optional<std::int64_t> whole = readWholeDefault(text)) return *whole;
  const std::string_view digits = withoutPlus(text);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An exponent too large for a double, as in "1e999", is refused here.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    notFitting(text, "a number");
  }
  return value;
}

base::Json dateDefault(const Field& field, std::string_view text) {
  std::string word;
  // Spaces and brackets are dropped, so "today", "Today()" and "today ( )" all give the same word.
  for (char c : base::asciiLower(text)) {
    if (c != ' ' && c != '(' && c != ')') word.push_back(c);
  }
  if (word == "today") return "today()";
  // A Date field holds no time of day, so now becomes today() there.
  if (word == "now") return field.type == FieldType::Date ? "today()" : "now()";
  static const DefaultCheckZone zone;
  if (!detail::readIsoDateTime(text, zone)) notFitting(text, "a date");
  // The text is stored as it was written; the reading above only checks it.
  return std::string(text);
}

base::Json choiceDefault(const Field& field, std::string_view text) {
  const std::string wanted = base::toLower(text);
  std::string list;
  for (const std::string& option : field.options.value_or(std::vector<std::string>{})) {
    // Case is ignored in the comparison, but the option's own spelling is returned, so the default
    // matches the list exactly.
    if (base::toLower(option) == wanted) return option;
    list += (list.empty() ? "" : ", ") + option;
  }
  throw OpError(OpErrorCode::BadValue,
                "\"" + std::string(text) + "\" is not an option. options: " + list);
}

}  // namespace

base::Json parseDefault(const Field& field, std::string_view raw) {
  const std::string_view text = base::trim(raw);
  const std::string lowered = base::asciiLower(text);
  // Tested before the type, so these words mean no default for every field: a text field cannot
  // have "null" as its default, and clearing the default of a link or formula field raises no
  // error.
  if (text.empty() || lowered == "null" || lowered == "none") return base::Json();
  switch (field.type) {
    case FieldType::Integer:
      return wholeNumber(text);
    case FieldType::Decimal:
    case FieldType::Percent:
    case FieldType::Money:
      return anyNumber(text);
    case FieldType::Boolean: {
      // notFitting is given the text as the person wrote it, so the message shows that and not a
      // converted value.
      const std::optional<bool> value = parseBool(base::Json(std::string(text)));
      if (!value) notFitting(text, "true or false");
      return *value;
    }
    case FieldType::Date:
    case FieldType::Datetime:
      return dateDefault(field, text);
    case FieldType::Choice:
      return choiceDefault(field, text);
    case FieldType::Ref:
    case FieldType::Lines:
    case FieldType::AutoNumber:
    case FieldType::Status:
    case FieldType::Formula:
      // Reached only with a real value, since empty text has returned above.
      throw OpError(OpErrorCode::NoDefault, "a " + field.type.str() + " field takes no default");
    default:
      // The remaining types take the trimmed text without a check.
      return std::string(text);
  }
}

}  // namespace corvanta
