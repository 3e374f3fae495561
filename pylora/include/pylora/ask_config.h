#pragma once
// AskConfig: the settings of a request that waits for an answer (an ask):
// how long to wait, and whether and how often to send the request again
// after a failure of a retryable kind.
//
// Immutable value, safe to share.

#include <chrono>
#include <set>
#include <string>

namespace pylora {

enum class AskFailure { timeout, noActor, shutDown };

struct AskConfig {
  std::chrono::milliseconds defaultTimeout{5000};
  int maxRetries = 3;
  bool enableRetries = false;
  std::set<AskFailure> retryOn{AskFailure::timeout};

  bool allowsRetry(AskFailure failure, int retriesDone) const {
    return enableRetries && retriesDone < maxRetries && retryOn.count(failure) != 0;
  }
  // "AskConfig{defaultTimeout: 5s, maxRetries: 3, enableRetries: false}";
  // time-outs that are no whole seconds read as milliseconds ("1500ms").
  std::string toString() const;
};

}  // namespace pylora
