/*
 * Builds audit records as JSON and appends them to the log file, one per line. append_audit_record
 * counts the record, takes the time from the log's clock, has audit_record_json fill in the fields
 * and writes the result. Line breaks inside a field are escaped by dump(), so a record cannot
 * spread over several lines. json_value_text stands apart and turns a JSON value into plain text.
 */
#include "kavrik_tools/safety/audit_log.h"

#include <chrono>
#include <cmath>

#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

constexpr std::size_t kTargetChars = 300;

// Seconds since the epoch with the fraction rounded to milliseconds; 0
// before the epoch, null when not finite.
base::Json mono_seconds(base::WallTime now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return 0;
  // Seconds and remainder are converted apart, because a present-day nanosecond count is too large
  // for a double to hold exactly. 1700000000 s and 123600000 ns give 1700000000.1236, rounded to
  // 1700000000.124.
  const double seconds = static_cast<double>(since_epoch / 1'000'000'000) +
                         static_cast<double>(since_epoch % 1'000'000'000) / 1e9;
  const double rounded = std::round(seconds * 1000.0) / 1000.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

// Needed because dump() with its default settings throws on invalid UTF-8.
std::string text(std::string_view value) { return base::repairUtf8(value); }

}  // namespace

base::Json audit_record_json(base::WallTime now, std::string_view kind, std::string_view target,
                             AuditVerdict verdict, std::string_view reason,
                             const std::filesystem::path& workdir) {
  const std::string word(audit_verdict_word(verdict));
  base::Json record = base::Json::object();
  record["ts"] = base::formatLocal(now, "%Y-%m-%d %H:%M:%S");
  record["mono"] = mono_seconds(now);
  record["kind"] = text(kind);
  // Repaired before the cut, so that truncate_chars works on valid text.
  record["target"] = truncate_chars(text(target), kTargetChars);
  record["verdict"] = word;
  record["severity"] = word;
  record["reason"] = text(reason);
  record["workdir"] = path_text(workdir);
  return record;
}

void append_audit_record(AuditLog& log, std::string_view kind, std::string_view target,
                         AuditVerdict verdict, std::string_view reason) {
  // Counted first, so the number rises even if building or writing the record throws.
  ++log._record_count;
  const base::Json record =
      audit_record_json(log._clock.now(), kind, target, verdict, reason, log._workdir);
  append_to_file(log._log_file, record.dump() + "\n");
}

// Null and the empty string both give "". A string comes back without JSON quotes, while other
// values become compact JSON in which invalid UTF-8 is replaced instead of throwing.
std::string json_value_text(const base::Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

}  // namespace kavrik
