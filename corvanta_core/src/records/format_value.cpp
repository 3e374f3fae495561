// Showing stored values: one formatting per shown type.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text_walk.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/values.h"
#include "records/decimal_text.h"

namespace corvanta {
namespace {

using base::Json;

// A number of the value, read from its text when it is no number; 0 when
// neither works.
double numberOf(const Json& value) {
  // Numbers and yes/no values are taken directly; everything else goes through its text form,
  // trimmed before it is read as a decimal.
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return detail::readDecimal(base::trimUnicodeSpace(textForm(value))).value_or(0);
}

std::string moneyText(const Json& value) {
  // Signed integers are split into units and cents without a double, so large amounts keep every
  // cent. Unsigned integers, fractions and text go through numberOf below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const std::int64_t cents = value.get<std::int64_t>();
    // Negating in unsigned arithmetic also works for the lowest std::int64_t, whose positive
    // counterpart does not fit the signed type. The sign is printed apart because -5 / 100 is 0:
    // -5 cents must give "-0.05".
    const std::uint64_t magnitude =
        cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
  }
  // A fractional -0.4 cents gives -0.004 here, which falls under the half-cent bound below; 1250.0
  // gives 12.5 and prints as "12.50".
  const double amount = numberOf(value) / 100;
  // "-0.00" would read as a debt of nothing.
  if (std::fabs(amount) < 0.005) return "0.00";
  return fmt::format("{:.2f}", amount);
}

std::string percentText(const Json& value) {
  const double percent = numberOf(value) * 100;
  // Whole percentages drop the decimal: 0.25 gives "25%", while 0.125 gives "12.5%". The finite
  // and 1e18 tests keep the cast within std::int64_t; converting a double out of that range is
  // undefined.
  if (std::isfinite(percent) && percent == std::trunc(percent) && std::fabs(percent) < 1e18)
    return fmt::format("{}%", static_cast<std::int64_t>(percent));
  return fmt::format("{:.1f}%", percent);
}

std::string decimalText(const Json& value) {
  const double number = numberOf(value);
  // Fixed notation keeps large whole numbers free of an exponent: 1e20 prints as a 1 and twenty
  // zeros.
  if (std::isfinite(number) && number == std::trunc(number)) return fmt::format("{:.0f}", number);
  return fmt::format("{}", number);
}

// Text must be exactly "1" or "true"; "TRUE", numbers other than 1, objects and arrays all read as
// no.
bool isYes(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return text == "1" || text == "true";
  }
  return false;
}

std::string autoNumberValue(const Field& field, const Json& value) {
  std::int64_t number = 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = value.get<std::int64_t>();
  } else if (auto read = detail::readWholeNumber(base::trimUnicodeSpace(textForm(value)))) {
    // Text that cannot be read leaves the number at 0, shown as "0000". Four digits are a minimum:
    // prefix "INV-" with 42 gives "INV-0042", and 12345 stays whole.
    number = *read;
  }
  return field.prefix.value_or("") + fmt::format("{:04}", number);
}

std::string dateTimeText(const Json& value, const LocalTimeZone& zone) {
  const std::string text = textForm(value);
  const std::optional<base::WallTime> instant = base::parseIsoUtc(text);
  // Text that does not parse as an instant is shown as it is stored.
  if (!instant) return text;
  const base::CivilTime local = zone.toLocal(*instant);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}", local.year, local.month, local.day, local.hour,
                     local.minute);
}

}  // namespace

std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return fmt::format("{}", value.get<double>());
  // Objects and arrays come out as JSON text.
  return value.dump();
}

TypeWord shownType(const Field& field) {
  // A formula counts as the type of its result, so isNumeric and formatValue treat a money formula
  // like a money field.
  if (field.type == FieldType::Formula) return field.result.value_or(TypeWord(FieldType::Text));
  return field.type;
}

bool isNumeric(const Field& field) {
  switch (shownType(field).id()) {
    case FieldType::Integer:
    case FieldType::Decimal:
    case FieldType::Money:
    case FieldType::Percent:
      return true;
    default:
      return false;
  }
}

std::string formatValue(const Field& field, const Json& value,
                        const std::optional<std::string>& currency, const LocalTimeZone& zone) {
  // Null is tested before the type, or an unset yes/no value would show as "No".
  if (value.is_null()) return {};
  switch (shownType(field).id()) {
    case FieldType::Money:
      // The currency goes before the sign: "EUR" with -1234 gives "EUR -12.34".
      return currency ? *currency + " " + moneyText(value) : moneyText(value);
    case FieldType::Percent:
      return percentText(value);
    case FieldType::Boolean:
      return isYes(value) ? "Yes" : "No";
    case FieldType::AutoNumber:
      return autoNumberValue(field, value);
    case FieldType::File:
    case FieldType::Image:
      return fileName(value);
    case FieldType::Choice:
    case FieldType::Status:
      return titleCase(textForm(value));
    case FieldType::Decimal:
      return decimalText(value);
    case FieldType::Datetime:
      return dateTimeText(value, zone);
    default:
      return textForm(value);
  }
}

}  // namespace corvanta
