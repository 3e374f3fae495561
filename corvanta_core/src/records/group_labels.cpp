/*
 * Turns fields and date keys into group headings: the wording for no value and for yes or no
 * builds on fieldLabel, while monthLabel and weekLabel cut a key by character position and return
 * it unchanged when their checks fail.
 */
#include "records/group_labels.h"

#include <array>

#include "base/text.h"
#include "corvanta_core/naming.h"

namespace corvanta::detail {

std::string fieldLabel(const Field& field) { return field.label.value_or(titleCase(field.name)); }

std::string noValueLabel(const Field& field) { return "No " + base::toLower(fieldLabel(field)); }

std::string yesNoLabel(const Field& field, bool yes) {
  // A field labelled "Paid" gives "Paid" and "Not paid".
  return yes ? fieldLabel(field) : "Not " + base::toLower(fieldLabel(field));
}

std::string monthLabel(std::string_view key) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested before key[5] and key[6] are read. For "2024-03" they give 3, and kMonths
  // holds "Mar" at index 2.
  if (key.size() < 7 || !base::isAsciiDigit(key[5]) || !base::isAsciiDigit(key[6]))
    return std::string(key);
  const int month = (key[5] - '0') * 10 + (key[6] - '0');
  if (month < 1 || month > 12) return std::string(key);
  return std::string(kMonths[static_cast<std::size_t>(month - 1)]) + " " +
         std::string(key.substr(0, 4));
}

std::string weekLabel(std::string_view key) {
  const bool shaped = key.size() == 8 && base::isAsciiDigit(key[0]) && base::isAsciiDigit(key[1]) &&
                      base::isAsciiDigit(key[2]) && base::isAsciiDigit(key[3]) && key[4] == '-' &&
                      key[5] == 'W' && base::isAsciiDigit(key[6]) && base::isAsciiDigit(key[7]);
  if (!shaped) return std::string(key);
  // Reading the digits as a number drops the leading zero: "05" gives 5.
  const int week = (key[6] - '0') * 10 + (key[7] - '0');
  return "Week " + std::to_string(week) + ", " + std::string(key.substr(0, 4));
}

}  // namespace corvanta::detail
