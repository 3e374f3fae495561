/*
 * Holds the arithmetic and text forms behind snapshot decisions. The config answers whether enough
 * time has passed by comparing whole microseconds, while the state and statistics are handled as
 * values: an update copies the object, changes the copy and returns it, so a caller must keep the
 * result or the update is lost. Averages are derived from the running totals only when asked for.
 */
#include "chronikel/snapshot_types.h"

#include <fmt/format.h>

#include <functional>

namespace chronikel {
namespace {

// The result is signed: it is negative when the second time lies before the first, so a clock that
// has stepped back never satisfies a threshold above zero.
std::int64_t microsBetween(const DateTime& from, const DateTime& to) {
  return to.microsSinceEpoch() - from.microsSinceEpoch();
}

std::string optionalText(const std::optional<DateTime>& time) {
  return time ? time->toIso() : "null";
}

}  // namespace

bool SnapshotConfig::canCreateSnapshotByTime(const std::optional<DateTime>& lastSnapshotTime,
                                             const DateTime& now) const {
  // With no earlier snapshot there is nothing to keep a distance from, so the first one is allowed
  // at once.
  if (!lastSnapshotTime) return true;
  // The limit is inclusive. A minimum of 60 seconds becomes 60000000 microseconds, and an elapsed
  // time of exactly that many already passes.
  return microsBetween(*lastSnapshotTime, now) >= Micros(minTimeBetweenSnapshots).count();
}

bool SnapshotConfig::shouldCreateSnapshotByTime(const DateTime& time, const DateTime& now) const {
  return microsBetween(time, now) >= Micros(timeThreshold).count();
}

std::size_t SnapshotConfig::hash() const {
  std::size_t seed = 0;
  auto combine = [&seed](std::size_t value) {
    // The shifts mix in what was combined before, so the result depends on the order of the calls
    // below as well as on the values. The standard does not fix the results of std::hash across
    // implementations, so the hash is not fit for storage.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(std::hash<std::int64_t>()(eventCountThreshold));
  combine(std::hash<std::int64_t>()(timeThreshold.count()));
  combine(std::hash<std::int64_t>()(maxSnapshotsToKeep));
  combine(std::hash<bool>()(enabled));
  combine(std::hash<std::int64_t>()(minTimeBetweenSnapshots.count()));
  combine(std::hash<std::int64_t>()(maxSnapshotSize));
  return seed;
}

std::string SnapshotConfig::toString() const {
  return fmt::format(
      "SnapshotConfig(enabled: {}, eventCountThreshold: {}, timeThreshold: {}s, "
      "maxSnapshotsToKeep: {}, minTimeBetweenSnapshots: {}s, maxSnapshotSize: {})",
      enabled, eventCountThreshold, timeThreshold.count(), maxSnapshotsToKeep,
      minTimeBetweenSnapshots.count(), maxSnapshotSize);
}

std::string toString(SnapshotTrigger trigger) {
  switch (trigger) {
    case SnapshotTrigger::manual:
      return "SnapshotTrigger.manual";
  }
  // Reached only by a value without a case above. With no default label in the switch, compilers
  // can warn when an enumerator is added but not handled.
  return "SnapshotTrigger.unknown";
}

SnapshotState SnapshotState::copyWith(std::int64_t events, const Changes& changes) const {
  SnapshotState next = *this;
  next.eventsSinceLastSnapshot = events;
  // An absent change means keep the old value, so an optional field that is set cannot be emptied
  // through this method. The event count has no such rule and is replaced on every call.
  if (changes.lastEventTime) next.lastEventTime = *changes.lastEventTime;
  if (changes.lastSnapshotTime) next.lastSnapshotTime = changes.lastSnapshotTime;
  if (changes.lastSnapshotTrigger) next.lastSnapshotTrigger = changes.lastSnapshotTrigger;
  if (changes.lastSnapshotTriggerTime)
    next.lastSnapshotTriggerTime = changes.lastSnapshotTriggerTime;
  return next;
}

std::string SnapshotState::toString() const {
  return fmt::format(
      "SnapshotState(persistenceId: {}, eventsSinceLastSnapshot: {}, lastSnapshotTime: {}, "
      "lastEventTime: {}, lastSnapshotTrigger: {})",
      persistenceId, eventsSinceLastSnapshot, optionalText(lastSnapshotTime), lastEventTime.toIso(),
      lastSnapshotTrigger ? chronikel::toString(*lastSnapshotTrigger) : "null");
}

SnapshotStats SnapshotStats::addCreation(Micros duration, std::int64_t size) const {
  SnapshotStats next = *this;
  ++next.snapshotsCreated;
  next.totalCreationTime += duration;
  next.totalSnapshotSize += size;
  return next;
}

SnapshotStats SnapshotStats::addRejection() const {
  SnapshotStats next = *this;
  ++next.snapshotsRejected;
  return next;
}

Micros SnapshotStats::averageCreationTime() const {
  // Guards the integer division below, which drops the remainder: 10 microseconds over 3 snapshots
  // gives 3.
  if (snapshotsCreated == 0) return Micros(0);
  return Micros(totalCreationTime.count() / snapshotsCreated);
}

std::string SnapshotStats::toString() const {
  const double averageSize = snapshotsCreated == 0 ? 0.0
                                                   : static_cast<double>(totalSnapshotSize) /
                                                         static_cast<double>(snapshotsCreated);
  // The cast truncates too, so an average of 1999 microseconds is shown as 1ms.
  const auto averageMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(averageCreationTime());
  return fmt::format(
      "SnapshotStats(created: {}, loaded: 0, deleted: 0, rejected: {}, avgSize: {:.1f} bytes, "
      "avgCreationTime: {}ms, avgLoadTime: 0ms)",
      snapshotsCreated, snapshotsRejected, averageSize, averageMillis.count());
}

}  // namespace chronikel
