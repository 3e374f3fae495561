#pragma once
// The value types of the snapshot policy: the configuration, the per-actor
// bookkeeping and the counters. All are immutable values; a change makes a
// new one.
//
// Immutable, safe to share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "chronikel/date_time.h"

namespace chronikel {

using Micros = std::chrono::microseconds;

struct SnapshotConfig {
  // A snapshot is due once this many events are pending; 0 or less turns
  // the rule off.
  std::int64_t eventCountThreshold = 500;
  // A snapshot is due once this much time has passed since the last one
  // (or since registration) and an event is pending.
  std::chrono::seconds timeThreshold{315360000};
  // How many snapshots of one id a store may keep. Part of the settings'
  // identity and text; the SQLite journal keeps only each id's newest.
  std::int64_t maxSnapshotsToKeep = 3;
  // Part of the settings' identity and text; snapshots are turned off by a
  // count threshold of 0 or less, which the rules read.
  bool enabled = true;
  std::chrono::seconds minTimeBetweenSnapshots{30};
  std::int64_t maxSnapshotSize = 10485760;

  // True when there was no snapshot or minTimeBetweenSnapshots has passed
  // since it.
  bool canCreateSnapshotByTime(const std::optional<DateTime>& lastSnapshotTime,
                               const DateTime& now) const;
  // True when timeThreshold has passed since the time.
  bool shouldCreateSnapshotByTime(const DateTime& time, const DateTime& now) const;

  bool operator==(const SnapshotConfig&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

enum class SnapshotTrigger { manual };
std::string toString(SnapshotTrigger trigger);

struct SnapshotState {
  std::string persistenceId;
  std::int64_t eventsSinceLastSnapshot = 0;
  std::optional<DateTime> lastSnapshotTime;
  DateTime lastEventTime;
  std::optional<SnapshotTrigger> lastSnapshotTrigger;
  std::optional<DateTime> lastSnapshotTriggerTime;
  DateTime registeredAt;

  struct Changes {
    std::optional<DateTime> lastEventTime;
    std::optional<DateTime> lastSnapshotTime;
    std::optional<SnapshotTrigger> lastSnapshotTrigger;
    std::optional<DateTime> lastSnapshotTriggerTime;
  };
  // A copy with the new count; values not given are kept.
  SnapshotState copyWith(std::int64_t events, const Changes& changes = {}) const;
  std::string toString() const;
};

struct SnapshotStats {
  std::int64_t snapshotsCreated = 0;
  std::int64_t snapshotsRejected = 0;
  Micros totalCreationTime{0};
  std::int64_t totalSnapshotSize = 0;

  SnapshotStats addCreation(Micros duration, std::int64_t size) const;
  SnapshotStats addRejection() const;
  // Zero when nothing was created.
  Micros averageCreationTime() const;
  std::string toString() const;
};

}  // namespace chronikel
