/*
 * Carries out date-time operations on texts: the current time, reading and writing by a pattern,
 * shifting by an amount, and the difference of two instants. The executor checks the operation
 * name, then a short-lived DateTimeOp runs it against the same context, and the result is wrapped
 * under "value". Instants are held as microseconds since the epoch, where the arithmetic is done,
 * and written back as text, or as a whole number for a difference. Helpers return a failure in a
 * variant that their callers pass on, while run() turns a thrown FormatError into invalidInput.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/regex.h"
#include "executor/data/date_pattern.h"
#include "executor/data/date_time_text.h"
#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

using Outcome = std::variant<base::Json, FailedResult>;

// A unit has a fixed length in microseconds, so a day is 24 hours whatever the local clock does.
struct Unit {
  std::string_view name;
  std::int64_t micros;
};

constexpr std::array<Unit, 6> kUnits = {{{"ms", 1'000},
                                         {"seconds", 1'000'000},
                                         {"minutes", 60'000'000},
                                         {"hours", 3'600'000'000},
                                         {"days", 86'400'000'000},
                                         {"weeks", 604'800'000'000}}};

constexpr std::array<std::string_view, 6> kDateTimeOps = {"now", "parse",    "format",
                                                          "add", "subtract", "diff"};

std::string shownText(const std::optional<std::string>& text) { return text ? *text : "null"; }

class DateTimeOp {
 public:
  explicit DateTimeOp(const ExecutorContext& context) : _context(context) {}

  Outcome run(const std::string& op) {
    try {
      if (op == "now") return now();
      if (op == "parse") return parse();
      if (op == "format") return format();
      if (op == "diff") return diff();
      // The name was checked in execute(), so what is left here is add or subtract.
      return shift(op == "subtract" ? -1 : 1);
    } catch (const FormatError& error) {
      return detail::failure("DATE_TIME " + op + ": " + error.what(), FailureKind::invalidInput);
    }
  }

 private:
  Outcome now() {
    auto tz = _context.configText("tz").value_or("UTC");
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(_context.now().time_since_epoch())
            .count();
    if (tz == "UTC") return detail::writeIsoDateTime(micros);
    static const base::Regex offsetPattern =
        base::Regex::fixed(R"(^([+-])(\d{2}):(\d{2})$)", base::Regex::Mode::Ascii);
    auto match = offsetPattern.search(tz);
    // The search result has two layers, and either one being empty counts as a tz that cannot be
    // used.
    if (!match || !*match) {
      return detail::failure("\"tz\" must be \"UTC\" or a fixed offset like \"+02:00\" (got \"" +
                                 tz + "\"). Full IANA timezone names are out of scope.",
                             FailureKind::invalidConfig);
    }
    const auto& m = **match;
    // For "+05:30" this gives 5 * 60 + 30 = 330 minutes.
    std::int64_t minutes = std::stoi(std::string(m.str(2))) * 60 + std::stoi(std::string(m.str(3)));
    if (m.str(1) == "-") minutes = -minutes;
    // Hours and minutes are taken from the magnitude because -90 would split into -1 and -30; this
    // way it gives 1 and 30, printed as "-01:30".
    std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
    // The clock reading is shifted by the offset and written without "Z", so the matching suffix
    // has to be added here.
    return detail::writeIsoDateTime(micros, false, minutes) +
           fmt::format("{}{:02}:{:02}", minutes < 0 ? "-" : "+", magnitude / 60, magnitude % 60);
  }

  Outcome parse() {
    auto input = _context.configText("input");
    if (!input || input->empty()) {
      return detail::failure("DATE_TIME parse requires \"input\"", FailureKind::invalidConfig);
    }
    auto pattern = _context.configText("format");
    if (!pattern || pattern->empty()) {
      return detail::failure("DATE_TIME parse requires \"format\"", FailureKind::invalidConfig);
    }
    // The pattern's fields are read as UTC, so the result ends in "Z". Text that does not fit the
    // pattern throws FormatError, which run() catches.
    return detail::writeIsoDateTime(detail::parseWithPattern(*input, *pattern));
  }

  Outcome format() {
    auto base = dateTime("base");
    if (auto* failed = std::get_if<FailedResult>(&base)) return *failed;
    auto pattern = _context.configText("format");
    if (!pattern || pattern->empty()) {
      return detail::failure("DATE_TIME format requires \"format\"", FailureKind::invalidConfig);
    }
    const auto& value = std::get<detail::DateTimeValue>(base);
    // Only the UTC flag survives parsing, not the offset: a base of 2024-03-10T12:00:00+02:00 is
    // written as 10:00 by the pattern HH:mm. A base without a zone is written in local time.
    return detail::formatWithPattern(value.micros, *pattern, value.isUtc);
  }

  Outcome shift(int sign) {
    auto base = dateTime("base");
    if (auto* failed = std::get_if<FailedResult>(&base)) return *failed;
    // The raw config tells a missing amount, which is invalidConfig, from one that resolves to
    // something unusable, which is invalidInput.
    if (_context.rawConfig("amount") == nullptr) {
      return detail::failure("DATE_TIME requires \"amount\"", FailureKind::invalidConfig);
    }
    auto resolved = _context.resolvedConfig("amount").value_or(base::Json());
    auto amount =
        resolved.is_number() || resolved.is_string() ? detail::integerOf(resolved) : std::nullopt;
    if (!amount) {
      return detail::failure(
          "DATE_TIME \"amount\" must be an integer (got \"" + valueText(resolved) + "\")",
          FailureKind::invalidInput);
    }
    auto unit = unitLength();
    if (auto* failed = std::get_if<FailedResult>(&unit)) return *failed;
    std::int64_t delta = 0;
    std::int64_t result = 0;
    // Subtracting 2 days multiplies 2 by -86400000000, giving -172800000000. Each step is checked
    // for overflow before the next uses its result, and the throw below becomes an invalidInput
    // failure in run().
    if (__builtin_mul_overflow(*amount, std::get<std::int64_t>(unit) * sign, &delta) ||
        __builtin_add_overflow(std::get<detail::DateTimeValue>(base).micros, delta, &result) ||
        result > detail::kMaxDateTimeMicros || result < -detail::kMaxDateTimeMicros) {
      throw FormatError("the result is out of range");
    }
    return detail::writeIsoDateTime(result);
  }

  Outcome diff() {
    auto base = dateTime("base");
    if (auto* failed = std::get_if<FailedResult>(&base)) return *failed;
    auto other = dateTime("compareTo");
    if (auto* failed = std::get_if<FailedResult>(&other)) return *failed;
    auto unit = unitLength();
    if (auto* failed = std::get_if<FailedResult>(&unit)) return *failed;
    std::int64_t span = std::get<detail::DateTimeValue>(other).micros -
                        std::get<detail::DateTimeValue>(base).micros;
    // Division drops the remainder toward zero: 36 hours in days is 1, and -36 hours is -1. The
    // result is positive when "compareTo" is the later instant by at least one unit.
    return base::Json(span / std::get<std::int64_t>(unit));
  }

  // An absent or empty member is a config failure, an unreadable one an input failure.
  std::variant<detail::DateTimeValue, FailedResult> dateTime(const std::string& key) {
    auto text = _context.configText(key);
    if (!text || text->empty()) {
      return detail::failure("DATE_TIME requires \"" + key + "\" (ISO-8601 string)",
                             FailureKind::invalidConfig);
    }
    auto value = detail::parseIsoDateTime(*text);
    if (!value) {
      return detail::failure("\"" + key + "\" is not a valid ISO-8601 string: \"" + *text + "\"",
                             FailureKind::invalidInput);
    }
    return *value;
  }

  std::variant<std::int64_t, FailedResult> unitLength() {
    auto unit = _context.configText("unit");
    // An absent unit matches no candidate and is shown as "null" in the message.
    for (const auto& candidate : kUnits) {
      if (unit && *unit == candidate.name) return candidate.micros;
    }
    return detail::failure(
        "DATE_TIME \"unit\" must be one of: ms, seconds, minutes, hours, days, weeks (got \"" +
            shownText(unit) + "\")",
        FailureKind::invalidConfig);
  }

  // Held by reference, so the context must outlive this object; execute() creates it only as a
  // temporary.
  const ExecutorContext& _context;
};

class DateTimeExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "DATE_TIME"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto op = context.configText("op");
    if (!op || std::find(kDateTimeOps.begin(), kDateTimeOps.end(), *op) == kDateTimeOps.end()) {
      return detail::failure(
          "DATE_TIME \"op\" must be one of: now, parse, format, add, subtract, diff (got \"" +
              shownText(op) + "\")",
          FailureKind::invalidConfig);
    }
    auto outcome = DateTimeOp(context).run(*op);
    if (auto* failed = std::get_if<FailedResult>(&outcome)) return *failed;
    return detail::completed(base::Json{{"value", std::move(std::get<base::Json>(outcome))}});
  }
};

}  // namespace

NodeExecutorPtr makeDateTimeExecutor() { return std::make_shared<DateTimeExecutor>(); }

}  // namespace stenza
