/*
 * Builds entries by value: create gives both timestamps the same moment, and withData changes only
 * the payload, keeping id, times and lease.
 */
#include "holdra/queue_entry.h"

#include <utility>

namespace holdra {

QueueEntry QueueEntry::create(std::string id, base::Json data, base::WallTime now) {
  QueueEntry entry;
  entry.id = std::move(id);
  entry.data = std::move(data);
  entry.createdAt = now;
  entry.updatedAt = now;
  return entry;
}

QueueEntry QueueEntry::withData(base::Json newData) const {
  QueueEntry copy = *this;
  copy.data = std::move(newData);
  return copy;
}

}  // namespace holdra
