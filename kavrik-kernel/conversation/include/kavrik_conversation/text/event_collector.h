#pragma once
// A list of events that the threads of child runs append to at the same
// time; its owner reads it once the children have ended.
//
// Threading: collect_event is safe for concurrent use (one lock, held for
// one append). Read `events` only after every appending thread has ended.
#include <mutex>
#include <vector>

#include <base/thread_annotations.h>

namespace kavrik {

template <typename Event>
struct SharedEventList {
  std::mutex mutex;
  // Guarded by mutex. `abandoned` is set when an append failed half-way
  // (allocation failure); later events are dropped rather than stopping the
  // child that reports them.
  bool abandoned GUARDED_BY(mutex) = false;
  std::vector<Event> events GUARDED_BY(mutex);
};

// Appends the event; never throws and never stops the caller. Dropped
// silently when the list was abandoned.
template <typename Event>
void collect_event(SharedEventList<Event>& list, Event event) noexcept {
  std::lock_guard<std::mutex> lock(list.mutex);
  if (list.abandoned) return;
  try {
    list.events.push_back(std::move(event));
  } catch (...) {
    list.abandoned = true;
  }
}

}  // namespace kavrik
