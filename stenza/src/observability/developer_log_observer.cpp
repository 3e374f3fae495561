/*
 * Reports an error as a warning in the "stenza" log, naming what failed.
 */
#include "base/log.h"
#include "stenza/execution_log.h"

namespace stenza {

void DeveloperLogObserver::onError(std::string_view where, const std::exception& error) {
  base::logger("stenza")->warn("{} failed: {}", where, error.what());
}

}  // namespace stenza
