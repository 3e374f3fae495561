#include "kavrik_agent/agent/running_turn.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <utility>

#include <base/exception_text.h>

#include "kavrik_agent/agent/agent_session.h"

namespace kavrik {
namespace {

// The name a thread list shows; the system takes at most 15 bytes.
void name_thread(std::thread& thread, const std::string& name) {
  constexpr std::size_t kLongestName = 15;
  const std::string shown = name.substr(0, kLongestName);
  (void)::pthread_setname_np(thread.native_handle(), shown.c_str());
}

}  // namespace

RunningTurn::RunningTurn(AgentSession& session, std::shared_ptr<AgentSession> keep_alive)
    : session_(session), keep_alive_(std::move(keep_alive)) {}

RunningTurn::~RunningTurn() {
  if (!thread_.joinable()) return;
  bool ended = false;
  {
    const std::lock_guard lock(mutex_);
    ended = result_.has_value();
  }
  // A turn that has ended needs no stop; setting the flag then would stop
  // the session's next turn at its first step.
  if (!ended) interrupt();
  thread_.join();
}

bool RunningTurn::start(std::optional<double> time_budget_secs, const std::string& thread_name) {
  try {
    thread_ = std::thread([this, time_budget_secs] { run(time_budget_secs); });
  } catch (const std::system_error&) {
    return false;
  }
  name_thread(thread_, thread_name);
  return true;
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
  {
    const std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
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
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  return *result_;
}

}  // namespace kavrik
