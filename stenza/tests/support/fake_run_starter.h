#pragma once
// A RunStarter that records every request, can be told to fail, and can run a
// hook for each start (to write the run's row or end it).

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stenza/run_starter.h"

namespace stenza::testing {

// A 36-character id, as the workflow tables require, ending in `tail`
// (at most 12 characters): "00000000-0000-4000-8000-0000000000wf".
inline std::string testId(const std::string& tail) {
  return "00000000-0000-4000-8000-" + std::string(12 - tail.size(), '0') + tail;
}

class FakeRunStarter : public RunStarter {
 public:
  std::string start(const RunStartRequest& request) override {
    if (failWith) throw std::runtime_error(*failWith);
    requests.push_back(request);
    std::string id = testId("run" + std::to_string(requests.size()));
    if (onStart) onStart(id, request);
    return id;
  }

  std::vector<RunStartRequest> requests;
  std::optional<std::string> failWith;
  std::function<void(const std::string& id, const RunStartRequest& request)> onStart;
};

}  // namespace stenza::testing
