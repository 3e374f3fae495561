#include "csv/csv_patterns.h"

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
  return pattern.fullMatch(text).value_or(false);
}

const base::Regex& intPattern() {
  static const base::Regex regex = compile(R"(^-?(0|[1-9]\d{0,2}(,\d{3})+|[1-9]\d*)$)");
  return regex;
}

const base::Regex& decPattern() {
  static const base::Regex regex = compile(R"(^-?(\d{1,3}(,\d{3})+|\d+)?\.\d+$|^-?\d+\.$)");
  return regex;
}

const base::Regex& moneyPattern() {
  static const base::Regex regex = compile(
      "^-?\\s*(R|\\$|\xE2\x82\xAC|\xC2\xA3|\xC2\xA5|ZAR|USD|EUR|GBP)\\s?-?[\\d,]*\\.?\\d+$"
      "|^-?[\\d,]*\\.?\\d+\\s?(ZAR|USD|EUR|GBP|\xE2\x82\xAC)$");
  return regex;
}

const base::Regex& pctPattern() {
  static const base::Regex regex = compile(R"(^-?\d+(\.\d+)?\s?%$)");
  return regex;
}

const base::Regex& isoPattern() {
  static const base::Regex regex = compile(R"(^\d{4}-\d{2}-\d{2}$)");
  return regex;
}

const base::Regex& isoTimePattern() {
  static const base::Regex regex =
      compile(R"(^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$)");
  return regex;
}

const base::Regex& slashPattern() {
  static const base::Regex regex = compile(R"(^(\d{1,2})[/.](\d{1,2})[/.](\d{4})$)");
  return regex;
}

const base::Regex& emailPattern() {
  static const base::Regex regex = compile(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return regex;
}

const base::Regex& urlPattern() {
  static const base::Regex regex = compile(R"(^(https?://|www\.)\S+$)", true);
  return regex;
}

const base::Regex& phonePattern() {
  static const base::Regex regex = compile(R"(^\+?[\d\s().-]{7,}$)");
  return regex;
}

}  // namespace corvanta::detail
