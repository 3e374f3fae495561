/*
 * Tells by its shape what kind of value a text holds: money, number, percentage, date, address or
 * phone number. Most tests are small scanners built from the shape helpers; the slash date, URL
 * and phone tests are regular expressions, each compiled once on first use. Only the form is
 * checked, not the calendar or the clock, but cell_dates.cpp relies on that form when it reads
 * digits at fixed positions without further tests.
 */
#include "csv/csv_patterns.h"

#include <algorithm>
#include <iterator>

namespace corvanta::detail {
namespace {

// Application patterns: digits and blanks are ASCII, and other bytes (the
// currency marks included) are matched literally.
base::Regex compile(std::string_view pattern, bool caseless = false) {
  base::RegexOptions options;
  options.caseless = caseless;
  return base::Regex::fixed(pattern, base::Regex::Mode::Ascii, options);
}

}  // namespace

bool matchesWhole(const base::Regex& pattern, std::string_view text) {
  // A match that ends in an error counts as no match.
  return pattern.fullMatch(text).value_or(false);
}

namespace {

bool shapeDigitAt(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// How many digits start the text.
std::size_t shapeLeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (shapeDigitAt(text, n)) ++n;
  return n;
}

// True for an empty text as well. Callers that need a digit must test for that themselves;
// isDecimalText uses it to accept ".5".
bool shapeAllDigits(std::string_view text) { return shapeLeadingDigits(text) == text.size(); }

std::string_view shapeWithoutMinus(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return text;
}

// One to three digits, then at least one group of a comma and three digits.
bool shapeGroupedDigits(std::string_view text) {
  const std::size_t head = shapeLeadingDigits(text);
  // Digits without a comma are not grouped; callers test for plain digits separately.
  if (head < 1 || head > 3 || head == text.size()) return false;
  const std::string_view groups = text.substr(head);
  // Every group is four characters long, so this also ensures that the loop finds three after each
  // comma. "1,234,567" leaves 8 and passes, "12,34" leaves 3 and fails.
  if (groups.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < groups.size(); at += 4) {
    if (groups[at] != ',' || !shapeAllDigits(groups.substr(at + 1, 3))) return false;
  }
  return true;
}

// ASCII blanks only, whereas CellNumber::read also drops Unicode ones.
bool shapeBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digits and commas, then at most one point, ending in a digit:
// [\d,]*\.?\d+ over the whole text.
bool shapeAmount(std::string_view text) {
  // The last character being a digit rules out "12." and a lone comma, and means that a point has
  // a digit after it.
  if (text.empty() || !shapeDigitAt(text, text.size() - 1)) return false;
  const std::size_t point = text.find('.');
  for (const char c : text.substr(0, point)) {
    if (c != ',' && (c < '0' || c > '9')) return false;
  }
  // A second point fails here because it is not a digit. Commas before the point may stand
  // anywhere; their grouping is not checked.
  return point == std::string_view::npos || shapeAllDigits(text.substr(point + 1));
}

// A currency mark before the amount, after an optional minus and blanks.
bool shapeMarkFirst(std::string_view text) {
  constexpr std::string_view kMarks[] = {"R",   "$",   "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5",
                                         "ZAR", "USD", "EUR",          "GBP"};
  text = shapeWithoutMinus(text);
  while (!text.empty() && shapeBlank(text.front())) text.remove_prefix(1);
  const auto mark = std::find_if(std::begin(kMarks), std::end(kMarks),
                                 [text](std::string_view m) { return text.starts_with(m); });
  if (mark == std::end(kMarks)) return false;
  text.remove_prefix(mark->size());
  // At most one blank may follow the mark, while any number may stand before it. A minus may come
  // after that blank, as in "R -5".
  if (!text.empty() && shapeBlank(text.front())) text.remove_prefix(1);
  return shapeAmount(shapeWithoutMinus(text));
}

// A currency mark after the amount, with at most one blank between.
bool shapeMarkLast(std::string_view text) {
  constexpr std::string_view kMarks[] = {"ZAR", "USD", "EUR", "GBP", "\xE2\x82\xAC"};
  const auto mark = std::find_if(std::begin(kMarks), std::end(kMarks),
                                 [text](std::string_view m) { return text.ends_with(m); });
  if (mark == std::end(kMarks)) return false;
  text.remove_suffix(mark->size());
  if (!text.empty() && shapeBlank(text.back())) text.remove_suffix(1);
  return shapeAmount(shapeWithoutMinus(text));
}

}  // namespace

bool isMoneyText(std::string_view text) { return shapeMarkFirst(text) || shapeMarkLast(text); }

bool isEmailText(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), shapeBlank)) return false;
  const std::size_t at = text.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('@') != std::string_view::npos) return false;
  // Some point with a character on either side.
  const std::size_t point = domain.find('.', 1);
  return point != std::string_view::npos && point + 1 < domain.size();
}

bool isIntText(std::string_view text) {
  text = shapeWithoutMinus(text);
  if (text == "0") return true;
  // A leading zero makes a text no integer, so a code such as "007" is not taken for the number 7.
  // "0" and "-0" were accepted above.
  if (text.empty() || text.front() == '0') return false;
  return shapeAllDigits(text) || shapeGroupedDigits(text);
}

bool isDecimalText(std::string_view text) {
  text = shapeWithoutMinus(text);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = text.substr(dot + 1);
  // "5." is a decimal, but "." is not, and neither is "1,234." because grouped digits need a
  // fraction after the point.
  if (fraction.empty()) return !whole.empty() && shapeAllDigits(whole);
  if (!shapeAllDigits(fraction)) return false;
  return shapeAllDigits(whole) || shapeGroupedDigits(whole);
}

bool isPercentText(std::string_view text) {
  text = shapeWithoutMinus(text);
  if (!text.ends_with('%')) return false;
  text.remove_suffix(1);
  if (!text.empty() && shapeBlank(text.back())) text.remove_suffix(1);
  const std::size_t whole = shapeLeadingDigits(text);
  // A digit must come first, so ".5%" is refused. Thousands separators are not taken either.
  if (whole == 0) return false;
  if (whole == text.size()) return true;
  return text[whole] == '.' && whole + 1 < text.size() && shapeAllDigits(text.substr(whole + 1));
}

bool isIsoDateText(std::string_view text) {
  // The length is tested first, which keeps the fixed positions after it inside the text.
  return text.size() == 10 && shapeAllDigits(text.substr(0, 4)) && text[4] == '-' &&
         shapeAllDigits(text.substr(5, 2)) && text[7] == '-' && shapeAllDigits(text.substr(8, 2));
}

bool isIsoDateTimeText(std::string_view text) {
  // 16 is the length of the shortest form, YYYY-MM-DDTHH:MM. The digits may still name an
  // impossible time: "2024-05-01T99:99" passes here and is refused by readIsoInstant.
  if (text.size() < 16 || !isIsoDateText(text.substr(0, 10))) return false;
  if ((text[10] != 'T' && text[10] != ' ') || !shapeAllDigits(text.substr(11, 2)) ||
      text[13] != ':' || !shapeAllDigits(text.substr(14, 2))) {
    return false;
  }
  std::string_view rest = text.substr(16);
  // A fraction is looked for only after seconds, and it needs a digit. Anything incomplete, such
  // as ":5" or a bare point, stays in rest and fails the sign test below.
  if (rest.size() >= 3 && rest[0] == ':' && shapeAllDigits(rest.substr(1, 2))) {
    rest.remove_prefix(3);
    if (rest.size() >= 2 && rest[0] == '.' && shapeDigitAt(rest, 1)) {
      rest.remove_prefix(1 + shapeLeadingDigits(rest.substr(1)));
    }
  }
  if (rest.empty() || rest == "Z") return true;
  if (rest[0] != '+' && rest[0] != '-') return false;
  rest.remove_prefix(1);
  // Hours and minutes are both required, as +02:00 or +0200; "+02" alone is refused. readOffset
  // counts on this when it takes the last two characters as minutes.
  if (rest.size() == 5 && rest[2] == ':')
    return shapeAllDigits(rest.substr(0, 2)) && shapeAllDigits(rest.substr(3));
  return rest.size() == 4 && shapeAllDigits(rest);
}

const base::Regex& slashPattern() {
  // matchSlash reads the groups by number, so their order must stay. The two separators need not
  // be the same: 1/2.2024 matches.
  static const base::Regex regex = compile(R"(^(\d{1,2})[/.](\d{1,2})[/.](\d{4})$)");
  return regex;
}

const base::Regex& urlPattern() {
  static const base::Regex regex = compile(R"(^(https?://|www\.)\S+$)", true);
  return regex;
}

const base::Regex& phonePattern() {
  // The seven are characters, not digits, so "555-123" is enough. "2024-05-01" fits as well, so a
  // match alone does not rule out a date.
  static const base::Regex regex = compile(R"(^\+?[\d\s().-]{7,}$)");
  return regex;
}

}  // namespace corvanta::detail
