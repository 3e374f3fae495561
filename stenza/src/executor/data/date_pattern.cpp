/*
 * Reads and writes date-times by a caller's pattern through ICU, with microseconds since the epoch
 * on the other side. Both functions get a new formatter for each call, so they share no state
 * between calls. Reading takes the fields as UTC, while writing first works out the machine's
 * offset when local time is asked for.
 */
#include "executor/data/date_pattern.h"

#include "base/clock.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace stenza::detail {
namespace {

// A formatter in UTC, or at a fixed offset from it.
std::unique_ptr<icu::SimpleDateFormat> formatter(std::string_view pattern,
                                                 std::int64_t offsetSeconds) {
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8(
          icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      icu::Locale::getUS(), status);
  if (U_FAILURE(status)) {
    throw FormatError(
        fmt::format("the pattern \"{}\" cannot be used ({})", pattern, u_errorName(status)));
  }
  // The formatter takes ownership of the raw pointer. ICU wants the offset in milliseconds, so
  // 7200 seconds become 7200000.
  format->adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(offsetSeconds * 1000),
                                                offsetSeconds == 0 ? "UTC" : "Local"));
  // Without this ICU would roll month 13 over into the next year instead of refusing it.
  format->setLenient(false);
  return format;
}

}  // namespace

std::int64_t parseWithPattern(std::string_view text, std::string_view pattern) {
  auto format = formatter(pattern, 0);
  auto input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  UDate date = format->parse(input, position);
  // ICU stops without an error where the pattern ends, so the index must also be compared with the
  // length to refuse trailing text.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
    auto at = position.getErrorIndex() >= 0 ? position.getErrorIndex() : position.getIndex();
    throw FormatError(
        fmt::format("could not read \"{}\" with the pattern \"{}\" (stopped at position {})", text,
                    pattern, at));
  }
  return static_cast<std::int64_t>(std::llround(date * 1000.0));
}

std::string formatWithPattern(std::int64_t micros, std::string_view pattern, bool utc) {
  std::int64_t offset = 0;
  // The machine's offset at that instant, from the C library, which follows
  // TZ; instants the system clock cannot hold are written in UTC.
  if (!utc && micros / 1'000'000 < 9'000'000'000 && micros / 1'000'000 > -9'000'000'000) {
    offset = base::toLocal(base::fromUnixMillis(micros / 1000)).utcOffsetSeconds;
  }
  auto format = formatter(pattern, offset);
  icu::UnicodeString out;
  // UDate counts milliseconds as a double, so 1500 microseconds are passed as 1.5.
  format->format(static_cast<UDate>(micros) / 1000.0, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace stenza::detail
