#pragma once
// run_on_fresh_run_loop: how blocking code (command handlers, start-up
// checks, the doctor report) makes one one-off model-server request. The
// request runs on a worker thread of its own with a private run loop built
// there, never on the caller's loop, so a caller that is itself inside a run
// loop may call it. The caller blocks until the worker has ended.
//
// Threading: callable from any thread, also concurrently; each call has its
// own worker and loop and shares nothing but the moved-in request and the
// result slot. No exception leaves the worker: a request that throws (or a
// loop that cannot be built) leaves the result empty, and an empty result
// ends the program with "fresh runtime thread panicked or failed to build".
// Failures of the request itself belong in its value (false, nothing, an
// error), never in an exception.

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/run_loop.h"

namespace kavrik {
namespace detail {

// Logs the message and aborts.
[[noreturn]] void fresh_run_loop_failed(const char* why);
void log_worker_exception(std::exception_ptr error) noexcept;

}  // namespace detail

// Runs `request(loop)` on a scoped worker thread with a fresh single-threaded
// run loop and returns its value. The request is moved into the worker; it
// must not hold references into the caller's stack other than what the
// caller keeps alive for the call (the call does not return before the
// worker has ended, so such references stay valid, but copying is the rule).
template <typename Request>
auto run_on_fresh_run_loop(Request request) -> std::invoke_result_t<Request&, base::RunLoop&> {
  using Value = std::invoke_result_t<Request&, base::RunLoop&>;
  static_assert(!std::is_void_v<Value>, "the request must produce a value");
  std::optional<Value> result;
  auto body = [&result, request = std::move(request)]() mutable noexcept {
    try {
      base::SystemClock clock;
      base::RunLoop loop(clock);
      result.emplace(request(loop));
      // The loop is dropped here, on the worker, before the thread ends.
    } catch (...) {
      detail::log_worker_exception(std::current_exception());
    }
  };
  std::thread worker;
  try {
    worker = std::thread(std::move(body));
  } catch (const std::system_error&) {
    detail::fresh_run_loop_failed("fresh runtime thread could not be started");
  }
  worker.join();
  if (!result) {
    detail::fresh_run_loop_failed("fresh runtime thread panicked or failed to build");
  }
  return std::move(*result);
}

}  // namespace kavrik
