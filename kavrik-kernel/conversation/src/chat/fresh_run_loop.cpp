#include "kavrik_conversation/chat/fresh_run_loop.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/exception_text.h"
#include "base/log.h"

namespace kavrik::detail {

void fresh_run_loop_failed(const char* why) {
  try {
    base::logger("kavrik.worker")->critical("{}", why);
  } catch (...) {
    // The message below still reaches the terminal.
  }
  // The log may have no sink yet (early start-up); the message must be seen.
  std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  std::abort();
}

void log_worker_exception(std::exception_ptr error) noexcept {
  try {
    std::string what = base::exceptionText(error, "unknown exception");
    base::logger("kavrik.worker")->error("worker request failed: {}", what);
  } catch (...) {
    // Logging is best effort; the caller reports the failure itself.
  }
}

}  // namespace kavrik::detail
