#pragma once
// A ManualClock that also remembers every wait it was asked for, so tests can
// check back-off sequences without really waiting.

#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace holdra::testing {

class RecordingClock final : public base::Clock {
 public:
  base::WallTime now() const override { return _clock.now(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return _clock.steadyNow(); }
  void sleepFor(base::Duration span) override {
    {
      std::lock_guard guard(_mutex);
      _sleeps.push_back(span.count());
    }
    _clock.advance(span);
    if (_onSleep) _onSleep();
  }
  // Runs after every wait (on the waiting thread), e.g. to free a lock.
  void setOnSleep(std::function<void()> hook) { _onSleep = std::move(hook); }
  void advance(base::Duration span) { _clock.advance(span); }
  std::vector<long> sleeps() const {
    std::lock_guard guard(_mutex);
    return _sleeps;
  }
  void clearSleeps() {
    std::lock_guard guard(_mutex);
    _sleeps.clear();
  }

 private:
  base::ManualClock _clock;
  mutable std::mutex _mutex;
  std::vector<long> _sleeps;
  std::function<void()> _onSleep;
};

}  // namespace holdra::testing
