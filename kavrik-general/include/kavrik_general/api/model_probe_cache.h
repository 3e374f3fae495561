#pragma once
// The last answer of the model server's model list, kept for a short time:
// the page and other clients ask for the status often, and without it each
// asking waits for the model server (up to the probe's bound when it is
// down). An answer is kept for one probe target only; asking about another
// (the configuration changed) probes afresh.
//
// Threading: safe for concurrent use. No lock is held while probing, so
// requests that miss together each probe.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <base/clock.h>

namespace kavrik::general {

// How long an answer of the model server is used again.
inline constexpr std::chrono::milliseconds kModelProbeKept{2000};

struct ModelProbe {
  bool ok = false;
  std::vector<std::string> models;
};

class ModelProbeCache {
 public:
  // The kept answer for `target` while it is younger than kModelProbeKept
  // by `clock`, else the answer of `probe`, kept from when it came.
  ModelProbe get(const std::string& target, const base::Clock& clock,
                 const std::function<ModelProbe()>& probe);

 private:
  struct Kept {
    std::string target;
    std::chrono::steady_clock::time_point at;
    ModelProbe probe;
  };
  std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<Kept> kept_;
};

}  // namespace kavrik::general
