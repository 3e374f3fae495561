#pragma once
// Adding a sink of the program's own to the shared logging fan-out of
// base/log.h, for as long as a registration object lives (a copy of warnings
// into session logs, for instance).
//
// Threading: safe for concurrent use. The sink is called under the
// fan-out's lock, from whichever thread logs, and must not log itself.

#include <spdlog/common.h>

namespace base {

class LogSinkRegistration {
 public:
  explicit LogSinkRegistration(spdlog::sink_ptr sink);
  LogSinkRegistration(const LogSinkRegistration&) = delete;
  LogSinkRegistration& operator=(const LogSinkRegistration&) = delete;
  ~LogSinkRegistration();

 private:
  spdlog::sink_ptr _sink;
};

}  // namespace base
