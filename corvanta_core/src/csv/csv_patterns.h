#pragma once
// The cell shapes that planning recognises in a column and that the cell
// readers reuse. Each is compiled once, on first use, and shared read-only.
// Every pattern matches the whole cell; all but url are case-sensitive.

#include <string_view>

#include "base/regex.h"

namespace corvanta::detail {

// True when the pattern covers the whole text. A line break at the end does
// not count as the end, and a pattern that hits its match limit is no match.
bool matchesWhole(const base::Regex& pattern, std::string_view text);

// The plainest shapes, which planning asks of every cell of a column, are
// scanned by hand; each answers exactly what the pattern beside it would
// (digits and blanks are ASCII).
// 12, -1,234: ^-?(0|[1-9]\d{0,2}(,\d{3})+|[1-9]\d*)$
bool isIntText(std::string_view text);
// 1.5, .5, 3., 1,234.50: ^-?(\d{1,3}(,\d{3})+|\d+)?\.\d+$|^-?\d+\.$
bool isDecimalText(std::string_view text);
// 15%, 7.5 %: ^-?\d+(\.\d+)?\s?%$
bool isPercentText(std::string_view text);
// 2024-05-01: ^\d{4}-\d{2}-\d{2}$
bool isIsoDateText(std::string_view text);
// 2024-05-01 10:30, 2024-05-01T10:30:00.5+02:00:
// ^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$
bool isIsoDateTimeText(std::string_view text);

// R 1,200.50, $-5, - ZAR 5, 12 EUR (\s and \d are ASCII, the marks UTF-8):
// ^-?\s*(R|\$|€|£|¥|ZAR|USD|EUR|GBP)\s?-?[\d,]*\.?\d+$|^-?[\d,]*\.?\d+\s?(ZAR|USD|EUR|GBP|€)$
bool isMoneyText(std::string_view text);
// ann@example.com: ^[^@\s]+@[^@\s]+\.[^@\s]+$
bool isEmailText(std::string_view text);

const base::Regex& slashPattern();  // 03/04/2024, 3.4.2024 (groups 1, 2, 3)
const base::Regex& urlPattern();
const base::Regex& phonePattern();

}  // namespace corvanta::detail
