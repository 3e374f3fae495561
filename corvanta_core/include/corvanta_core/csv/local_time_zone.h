#pragma once
// The time zone in which spreadsheet times without a zone are read. Imported
// date-times are stored in UTC; a cell such as 2024-05-01 10:30 means that
// wall-clock time where the person is. The system zone follows the process's
// local time (TZ); tests pass a zone of their own.
//
// Threading: implementations are immutable and safe to share.

#include "base/clock.h"

namespace corvanta {

class LocalTimeZone {
 public:
  virtual ~LocalTimeZone() = default;
  // The instant of a wall-clock reading in this zone (whole seconds; the
  // caller adds any fraction).
  virtual base::WallTime toUtc(const base::LocalTime& local) const = 0;

  // The process's local time zone.
  static const LocalTimeZone& system();
};

}  // namespace corvanta
