/*
 * Reads a spreadsheet number into exact decimal digits with a power of ten, next to a double of
 * the same value. CellNumber::read removes separators, then currency marks and sign, and lets
 * readUnsigned split what is left; text that is already plain skips the first two steps. whole()
 * and cents() both go through scaled(), which works on the digits alone, so their results carry no
 * binary rounding.
 */
#include "csv/cell_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/text_walk.h"

namespace corvanta::detail {
namespace {

// isMoneyText in csv_patterns.cpp keeps the same marks in its own lists. A mark added there alone
// would pass as money and then be refused here.
constexpr std::array<std::string_view, 9> kLeadingMarks = {
    "R", "$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5", "ZAR", "USD", "EUR", "GBP"};
constexpr std::array<std::string_view, 5> kTrailingMarks = {"ZAR", "USD", "EUR", "GBP",
                                                            "\xE2\x82\xAC"};

// Blanks and commas go; a comma after the last point means the text uses the
// point for thousands, which this reader does not take.
std::optional<std::string> withoutSeparators(std::string_view text) {
  // "1,234.50" becomes "1234.50", while "1.234,50" is refused because its comma follows the point.
  const std::size_t lastPoint = text.rfind('.');
  if (lastPoint != std::string_view::npos && text.find(',', lastPoint) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const std::size_t blank = base::unicodeSpaceLengthAt(text)) {
      text.remove_prefix(blank);
      continue;
    }
    if (text.front() != ',') out.push_back(text.front());
    text.remove_prefix(1);
  }
  return out;
}

// Takes at most one mark from the chosen end and tells whether it did. The view is shortened in
// place; the characters stay where they are.
bool stripMark(std::string_view& text, bool leading) {
  const auto strip = [&](const auto& marks) {
    for (const std::string_view mark : marks) {
      if (leading ? text.starts_with(mark) : text.ends_with(mark)) {
        leading ? text.remove_prefix(mark.size()) : text.remove_suffix(mark.size());
        return true;
      }
    }
    return false;
  };
  return leading ? strip(kLeadingMarks) : strip(kTrailingMarks);
}

// One sign only: enclosing parentheses, a minus at the start, or a minus
// right after a leading currency mark. A trailing currency mark may follow
// the parentheses, as in (45) EUR.
std::optional<bool> stripSign(std::string_view& text) {
  const bool markAfter = stripMark(text, false);
  bool negative = false;
  // Fails only on a second sign; having no minus is fine. So "-R5" and "R-5" are both negative,
  // while "-R-5" and "(-5)" are refused.
  const auto takeMinus = [&]() {
    if (!text.starts_with('-')) return true;
    if (negative) return false;
    negative = true;
    text.remove_prefix(1);
    return true;
  };
  if (text.size() >= 2 && text.starts_with('(') && text.ends_with(')')) {
    negative = true;
    text = text.substr(1, text.size() - 2);
    // A mark may also stand inside the parentheses, as in (45 EUR), but not both inside and after
    // them.
    if (!markAfter) stripMark(text, false);
  }
  if (!takeMinus()) return std::nullopt;
  if (stripMark(text, true) && !takeMinus()) return std::nullopt;
  return negative;
}

// The value is digits x 10^exponent: "12.50" has digits "1250", exponent -2 and decimals 2. An
// exponent in the text moves the exponent but not decimals, and either a point or an "e" clears
// integer.
struct Unsigned {
  std::string digits;
  int exponent = 0;
  int decimals = 0;
  bool integer = true;
};

// digits [. digits] [e [+-] digits], at least one digit in the mantissa.
std::optional<Unsigned> readUnsigned(std::string_view text) {
  Unsigned out;
  std::size_t i = 0;
  bool anyDigit = false;
  for (; i < text.size() && base::isAsciiDigit(text[i]); ++i, anyDigit = true)
    out.digits.push_back(text[i]);
  if (i < text.size() && text[i] == '.') {
    out.integer = false;
    for (++i; i < text.size() && base::isAsciiDigit(text[i]); ++i, anyDigit = true) {
      out.digits.push_back(text[i]);
      ++out.decimals;
    }
  }
  if (!anyDigit) return std::nullopt;
  out.exponent = -out.decimals;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    out.integer = false;
    ++i;
    const bool minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int power = 0;
    const char* begin = text.data() + i;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), power);
    // The cap on the power keeps the sum below far from int overflow and bounds the zeros that
    // scaled() has to append.
    if (error != std::errc() || end == begin || power > 400) return std::nullopt;
    out.exponent += minus ? -power : power;
    i = static_cast<std::size_t>(end - text.data());
  }
  if (i != text.size()) return std::nullopt;
  const std::size_t firstNonZero = out.digits.find_first_not_of('0');
  // Zero is left with no digits at all, which read() and scaled() use as their test for it.
  out.digits.erase(0, firstNonZero == std::string::npos ? out.digits.size() : firstNonZero);
  return out;
}

// Digits and points after an optional minus: no separator, mark or sign
// to take away but the minus.
bool isPlainNumberText(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return base::isAsciiDigit(c) || c == '.'; });
}

}  // namespace

std::optional<CellNumber> CellNumber::read(std::string_view text) {
  std::optional<std::string> cleaned;
  // rest looks into either text or cleaned, so cleaned is declared out here to outlive the branch
  // that fills it.
  std::string_view rest = text;
  std::optional<bool> negative;
  if (isPlainNumberText(text)) {
    negative = text.starts_with('-');
    if (*negative) rest.remove_prefix(1);
  } else {
    cleaned = withoutSeparators(text);
    if (!cleaned) return std::nullopt;
    rest = *cleaned;
    negative = stripSign(rest);
    if (!negative) return std::nullopt;
    // A plus is accepted when no minus or parentheses came before it. It has to go, since neither
    // readUnsigned nor from_chars takes a leading plus.
    if (rest.starts_with('+') && !*negative) rest.remove_prefix(1);
  }
  std::optional<Unsigned> parts = readUnsigned(rest);
  if (!parts) return std::nullopt;
  CellNumber number;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number._real);
  // This second parse must also use up the whole text, and it refuses values outside the range of
  // a double, such as 1e400.
  if (error != std::errc() || end != rest.data() + rest.size() || !std::isfinite(number._real)) {
    return std::nullopt;
  }
  // Zero is never negative: "-0" and "(0.00)" give a plain 0.
  number._negative = *negative && !parts->digits.empty();
  if (number._negative) number._real = -number._real;
  number._writtenAsInteger = parts->integer;
  number._digits = std::move(parts->digits);
  number._exponent = parts->exponent;
  number._decimals = parts->decimals;
  return number;
}

std::optional<std::int64_t> CellNumber::scaled(int shift) const {
  if (_digits.empty()) return 0;
  const int power = _exponent + shift;
  std::string_view kept = _digits;
  bool roundUp = false;
  if (power < 0) {
    // For cents, "1.005" has digits "1005" and power -3 + 2 = -1. One digit is cut, it is a 5, so
    // 100 is rounded up to 101.
    const std::size_t cut = static_cast<std::size_t>(-power);
    // With more places to cut than digits, the value is below a tenth of a unit and rounds to 0.
    // With equally many, the first digit still decides: 0.005 becomes 1 cent.
    if (cut > kept.size()) return 0;
    roundUp = kept[kept.size() - cut] >= '5';
    kept.remove_suffix(cut);
  }
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::numeric_limits<std::int64_t>::max();
  const auto push = [&](int digit) {
    // Checked before multiplying, so magnitude stays within the signed maximum and can be negated
    // below. The lowest 64-bit value, one further from zero, is refused as too large.
    if (magnitude > (kLimit - static_cast<std::uint64_t>(digit)) / 10) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
    return true;
  };
  for (const char c : kept) {
    if (!push(c - '0')) return std::nullopt;
  }
  for (int i = 0; i < power; ++i) {
    if (!push(0)) return std::nullopt;
  }
  if (roundUp && magnitude == kLimit) return std::nullopt;
  if (roundUp) ++magnitude;
  const auto value = static_cast<std::int64_t>(magnitude);
  return _negative ? -value : value;
}

std::optional<std::int64_t> CellNumber::whole() const {
  // A fractional part means some digit sits below the units.
  if (_exponent < 0) {
    // The last -_exponent digits are the fraction: "12.00" passes because both are zero, "12.50"
    // does not. With fewer digits than that, as in 0.05, all of them belong to the fraction.
    const std::size_t cut = std::min(_digits.size(), static_cast<std::size_t>(-_exponent));
    if (_digits.find_first_not_of('0', _digits.size() - cut) != std::string::npos) {
      return std::nullopt;
    }
  }
  return scaled(0);
}

std::optional<std::int64_t> CellNumber::cents() const { return scaled(2); }

base::Json CellNumber::asWritten() const {
  if (_writtenAsInteger) {
    // An integer too long for 64 bits falls through to the real number, which may be less exact.
    if (const std::optional<std::int64_t> value = whole()) return *value;
  }
  return _real;
}

}  // namespace corvanta::detail
