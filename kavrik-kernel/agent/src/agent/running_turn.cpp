#include "kavrik_agent/agent/running_turn.h"

#include <exception>
#include <utility>

#include <base/exception_text.h>

#include "kavrik_agent/agent/agent_session.h"
#include "kavrik_agent/agent/turn_thread.h"

namespace kavrik {

RunningTurn::RunningTurn(AgentSession& session, std::shared_ptr<AgentSession> keep_alive)
    : session_(session), keep_alive_(std::move(keep_alive)) {}

RunningTurn::~RunningTurn() {
  if (!started_) return;
  bool ended = false;
  {
    const std::lock_guard lock(mutex_);
    ended = result_.has_value();
  }
  // A turn that has ended needs no stop; setting the flag then would stop
  // the session's next turn at its first step.
  if (!ended) interrupt();
  (void)wait();
}

bool RunningTurn::start(std::optional<double> time_budget_secs, const std::string& thread_name) {
  started_ = start_turn_thread(thread_name, [this, time_budget_secs] { run(time_budget_secs); });
  return started_;
}

void RunningTurn::run(std::optional<double> time_budget_secs) {
  tl::expected<void, KernelError> result;
  try {
    session_.agent_.sink =
        with_session_log(session_.log_, [this](TurnEvent event) { push(std::move(event)); });
    result = session_.run_turn_unchecked(time_budget_secs);
  } catch (const KernelError& error) {
    result = tl::unexpected(error);
  } catch (...) {
    result = tl::unexpected(KernelError(KernelError::Aborted{
        "the turn ended abnormally: " + base::exceptionText(std::current_exception())}));
  }
  // Back to the front end's sink before anyone may touch the session again.
  try {
    session_.install_sink(session_.host_sink_);
  } catch (...) {
    session_.agent_.sink = nullptr;
  }
  session_.turn_running_.store(false, std::memory_order_release);
  finish(std::move(result));
}

void RunningTurn::push(TurnEvent event) {
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void RunningTurn::finish(tl::expected<void, KernelError> result) {
  // Notified under the lock: once the front end sees the result it may drop
  // this object, and the turn's thread touches nothing of it after.
  const std::lock_guard lock(mutex_);
  result_ = std::move(result);
  changed_.notify_all();
}

std::optional<TurnEvent> RunningTurn::next_event() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !events_.empty() || result_.has_value(); });
  if (events_.empty()) return std::nullopt;
  TurnEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void RunningTurn::interrupt() { session_.interrupt(); }

tl::expected<void, KernelError> RunningTurn::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return result_.has_value(); });
  return *result_;
}

}  // namespace kavrik
