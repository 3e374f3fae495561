#pragma once
// The last answer of the model server's model list, kept for a short time:
// the page and other clients ask for the status often, and without it each
// asking waits for the model server (up to the probe's bound when it is
// down). An answer is kept for one probe target only; asking about another
// (the configuration changed) probes afresh.
//
// Threading: safe for concurrent use. Requests that miss together share
// one probe: the first asks the model server, the others wait for its
// answer. No lock is held while probing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <base/clock.h>
#include <base/thread_annotations.h>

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

  // How many callers wait for a probe that another caller runs.
  std::size_t waiting() const;

 private:
  struct Kept {
    std::string target;
    std::chrono::steady_clock::time_point at;
    ModelProbe probe;
  };
  // The probe in flight: its target and the answer its callers share.
  struct Flight {
    std::string target;
    std::uint64_t number = 0;
    std::shared_future<ModelProbe> answer;
  };

  // Runs the probe of the flight numbered `number` and hands its answer on.
  ModelProbe lead(const std::string& target, std::uint64_t number, const base::Clock& clock,
                  const std::function<ModelProbe()>& probe, std::promise<ModelProbe>& promise);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<Kept> kept_ GUARDED_BY(mutex_);
  std::optional<Flight> flight_ GUARDED_BY(mutex_);
  std::uint64_t flights_ GUARDED_BY(mutex_) = 0;
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kavrik::general
