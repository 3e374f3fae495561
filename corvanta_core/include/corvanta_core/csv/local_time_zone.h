#pragma once
// The time zone of the person: spreadsheet times without a zone are read in
// it, and stored UTC times are shown in it. Imported date-times are stored in
// UTC; a cell such as 2024-05-01 10:30 means that wall-clock time where the
// person is. The system zone follows the process's local time (TZ); tests
// pass a zone of their own.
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

  // The wall-clock reading of an instant in this zone (whole seconds). The
  // default inverts toUtc, which is exact for any zone whose offset does not
  // change within a day of the instant and close around a change; zones that
  // know their offsets answer directly.
  virtual base::CivilTime toLocal(base::WallTime utc) const;

  // The process's local time zone.
  static const LocalTimeZone& system();
};

}  // namespace corvanta
