#include "corvanta_core/csv/local_time_zone.h"

#include <chrono>

namespace corvanta {
namespace {

class SystemTimeZone final : public LocalTimeZone {
 public:
  base::WallTime toUtc(const base::LocalTime& local) const override {
    return base::fromLocal(local);
  }
  base::CivilTime toLocal(base::WallTime utc) const override {
    return base::localCivilFromSeconds(unixSeconds(utc));
  }

 private:
  static std::int64_t unixSeconds(base::WallTime time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  }
};

base::LocalTime asLocalTime(const base::CivilTime& civil) {
  base::LocalTime local;
  local.year = civil.year;
  local.month = civil.month;
  local.day = civil.day;
  local.hour = civil.hour;
  local.minute = civil.minute;
  local.second = civil.second;
  return local;
}

}  // namespace

base::CivilTime LocalTimeZone::toLocal(base::WallTime utc) const {
  using std::chrono::floor;
  using std::chrono::seconds;
  const std::int64_t at = floor<seconds>(utc.time_since_epoch()).count();
  // The offset at a reading equal to the instant's UTC fields, then once more
  // at the reading that offset gives, which settles it unless the offset
  // changes in between.
  std::int64_t offset = 0;
  for (int round = 0; round < 2; ++round) {
    const base::CivilTime guess = base::civilFromSeconds(at + offset);
    offset = base::secondsFromCivil(guess) -
             floor<seconds>(toUtc(asLocalTime(guess)).time_since_epoch()).count();
  }
  return base::civilFromSeconds(at + offset);
}

const LocalTimeZone& LocalTimeZone::system() {
  static const SystemTimeZone zone;
  return zone;
}

}  // namespace corvanta
