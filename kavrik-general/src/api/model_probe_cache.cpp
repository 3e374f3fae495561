/*
 * Answers model probes from one kept result, and lets callers that ask for the same target at the
 * same time share a single probe. get() returns the kept answer while it is young enough, else
 * joins the flight for its target, else starts a flight and runs it through lead(). The mutex
 * guards the bookkeeping only; the probe and the wait for it run without it.
 */
#include "kavrik_general/api/model_probe_cache.h"

#include <exception>
#include <utility>

namespace kavrik::general {

ModelProbe ModelProbeCache::get(const std::string& target, const base::Clock& clock,
                                const std::function<ModelProbe()>& probe) {
  // Set when this call runs the probe.
  std::optional<std::promise<ModelProbe>> promise;
  std::shared_future<ModelProbe> answer;
  std::uint64_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    if (kept_ && kept_->target == target && clock.steadyNow() - kept_->at < kModelProbeKept) {
      return kept_->probe;
    }
    if (flight_ && flight_->target == target) {
      answer = flight_->answer;
      ++waiting_;
    } else {
      number = ++flights_;
      // This may replace a flight for another target. Its waiters hold their own shared_future, so
      // they still get their answer.
      flight_ = Flight{target, number, promise.emplace().get_future().share()};
    }
  }
  if (promise) return lead(target, number, clock, probe, *promise);
  // The leader always settles its promise, with an answer or its failure.
  struct Leave {
    // A destructor does the counting down because get() rethrows the leader's failure.
    ModelProbeCache& cache;
    ~Leave() {
      const std::lock_guard lock(cache.mutex_);
      --cache.waiting_;
    }
  } leave{*this};
  return answer.get();
}

ModelProbe ModelProbeCache::lead(const std::string& target, std::uint64_t number,
                                 const base::Clock& clock, const std::function<ModelProbe()>& probe,
                                 std::promise<ModelProbe>& promise) {
  // A newer flight (for another target) may have taken the slot meanwhile.
  const auto land = [&] {
    // If flight 1 is replaced by flight 2, flight 1 finds number 2 here and leaves the slot alone.
    if (flight_ && flight_->number == number) flight_.reset();
  };
  ModelProbe fresh;
  try {
    fresh = probe();
  } catch (...) {
    {
      // A failure is not kept, so the next call after landing probes again.
      const std::lock_guard lock(mutex_);
      land();
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  {
    const std::lock_guard lock(mutex_);
    // Storing the answer and clearing the flight under one lock leaves no gap in which a caller
    // finds neither and probes again. The age counts from the end of the probe.
    kept_ = Kept{target, clock.steadyNow(), fresh};
    land();
  }
  promise.set_value(fresh);
  return fresh;
}

std::size_t ModelProbeCache::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace kavrik::general
