#include "kavrik_general/api/model_probe_cache.h"

#include <utility>

namespace kavrik::general {

ModelProbe ModelProbeCache::get(const std::string& target, const base::Clock& clock,
                                const std::function<ModelProbe()>& probe) {
  {
    const std::lock_guard lock(mutex_);
    if (kept_ && kept_->target == target && clock.steadyNow() - kept_->at < kModelProbeKept) {
      return kept_->probe;
    }
  }
  ModelProbe fresh = probe();
  const std::lock_guard lock(mutex_);
  kept_ = Kept{target, clock.steadyNow(), fresh};
  return fresh;
}

}  // namespace kavrik::general
