#pragma once
// One job of a durable queue: its payload (a JSON object in this system),
// its times and its delivery state. A QueueEntry is a plain value; the
// storage builds a fresh one for every retrieval, carrying the lock id that
// makes it a lease.
//
// Threading: a value type; copies are independent.

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "holdra/types.h"

namespace holdra {

struct QueueEntry {
  std::string id;
  base::Json data;
  base::WallTime createdAt;
  base::WallTime updatedAt;
  // From this time on the entry is not delivered.
  std::optional<base::WallTime> expiresAt;
  // The entry is not delivered before these times.
  std::optional<base::WallTime> scheduledFor;
  std::optional<base::WallTime> nextRetryAt;
  // Deliveries whose lease ran out, plus a failed handling.
  int attempts = 0;
  // Lower values are delivered first.
  int priority = 0;
  EntryStatus status = EntryStatus::pending;
  std::optional<std::string> errorMessage;
  // The lease taken when the entry was retrieved; never set by callers.
  std::optional<std::string> lockId;

  // A new pending entry made at `now`.
  static QueueEntry create(std::string id, base::Json data, base::WallTime now);

  // True when `expiresAt` is set and `now` is strictly after it.
  bool isExpired(base::WallTime now) const { return expiresAt && now > *expiresAt; }
  // A copy with another payload and every other field unchanged.
  QueueEntry withData(base::Json newData) const;
};

}  // namespace holdra
