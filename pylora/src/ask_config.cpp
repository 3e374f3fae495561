/*
 * Renders the ask settings as one line of text, leaving out retryOn.
 */
#include "pylora/ask_config.h"

namespace pylora {

std::string AskConfig::toString() const {
  const auto millis = defaultTimeout.count();
  // 60000 gives "60s" and 0 gives "0s", while 999 stays "999ms".
  const std::string timeout =
      millis % 1000 == 0 ? std::to_string(millis / 1000) + "s" : std::to_string(millis) + "ms";
  return "AskConfig{defaultTimeout: " + timeout + ", maxRetries: " + std::to_string(maxRetries) +
         ", enableRetries: " + (enableRetries ? "true" : "false") + "}";
}

}  // namespace pylora
