#include "corvanta_core/csv/local_time_zone.h"

namespace corvanta {
namespace {

class SystemTimeZone final : public LocalTimeZone {
 public:
  base::WallTime toUtc(const base::LocalTime& local) const override {
    return base::fromLocal(local);
  }
};

}  // namespace

const LocalTimeZone& LocalTimeZone::system() {
  static const SystemTimeZone zone;
  return zone;
}

}  // namespace corvanta
