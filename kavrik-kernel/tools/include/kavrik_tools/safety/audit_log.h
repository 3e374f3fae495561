#pragma once
// The audit log of a sub-agent: every decision of the child safety gate is
// appended as one compact JSON line to `audit.log`, so that the parent and a
// person can see afterwards what the sub-agent tried and how it was judged.
// The file is opened, written and closed for every record; writing is best
// effort and never reports a failure.
//
// Threading: use from the thread that runs the sub-agent's turn.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <base/clock.h>
#include <base/json.h>

#include "kavrik_tools/safety/path_access.h"

namespace kavrik {

class AuditLog {
 public:
  // The clock must outlive the log.
  AuditLog(std::filesystem::path workdir, std::filesystem::path log_file, const base::Clock& clock)
      : _workdir(std::move(workdir)), _log_file(std::move(log_file)), _clock(clock) {}

  // Records appended so far, failed writes included.
  std::uint64_t record_count() const { return _record_count; }
  const std::filesystem::path& workdir() const { return _workdir; }
  const std::filesystem::path& log_file() const { return _log_file; }

 private:
  friend void append_audit_record(AuditLog&, std::string_view, std::string_view, AuditVerdict,
                                  std::string_view);

  std::uint64_t _record_count = 0;
  std::filesystem::path _workdir;
  std::filesystem::path _log_file;
  const base::Clock& _clock;
};

// Builds the record {"ts","mono","kind","target" (first 300 characters),
// "verdict","severity","reason","workdir"} and appends it with a line feed.
// The counter rises even when the write fails; failures are ignored.
void append_audit_record(AuditLog& log, std::string_view kind, std::string_view target,
                         AuditVerdict verdict, std::string_view reason);

// The record without writing it (also what append_audit_record writes).
base::Json audit_record_json(base::WallTime now, std::string_view kind, std::string_view target,
                             AuditVerdict verdict, std::string_view reason,
                             const std::filesystem::path& workdir);

// A JSON argument value as text: null gives "", a string its content,
// anything else its compact JSON text.
std::string json_value_text(const base::Json& value);

}  // namespace kavrik
