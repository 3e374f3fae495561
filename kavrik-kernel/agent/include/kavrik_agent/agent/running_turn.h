#pragma once
// RunningTurn: a turn of an AgentSession running on a thread of its own
// (AgentSession::start_turn), and the stream of its events. The turn's
// thread puts each event into the stream as the loop emits it (after the
// session log has seen it); the front end takes them out, in order, on its
// own thread, and learns the turn's result once the stream has ended. This
// is the shape the ACP agent's connection task and the HTTP API's event
// stream read from.
//
// Threading: next_event(), wait() and the destructor belong to one thread,
// the front end's; interrupt() may be called from any thread. The turn's
// thread never lets an exception out: one that reaches its top ends the turn
// with an Aborted error naming it. The thread is a turn thread
// (turn_thread.h); the destructor interrupts a turn that is still running
// and waits until it has ended.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

class AgentSession;

class RunningTurn {
 public:
  RunningTurn(const RunningTurn&) = delete;
  RunningTurn& operator=(const RunningTurn&) = delete;
  ~RunningTurn();

  // The next event, blocking until there is one; none once the turn has
  // ended and every event was taken.
  std::optional<TurnEvent> next_event();

  // Asks the turn to stop after its current step (the session's flag).
  void interrupt();

  // Blocks until the turn has ended and returns its result; the events not
  // yet taken stay in the stream. Further calls return the same result.
  tl::expected<void, KernelError> wait();

 private:
  friend class AgentSession;

  // `keep_alive` holds the session while the turn runs; may be null when
  // the session is not held by a shared_ptr (it must then outlive the turn).
  RunningTurn(AgentSession& session, std::shared_ptr<AgentSession> keep_alive);
  // Starts the turn's thread; false when it cannot be started.
  bool start(std::optional<double> time_budget_secs, const std::string& thread_name);
  void run(std::optional<double> time_budget_secs);
  void push(TurnEvent event);
  void finish(tl::expected<void, KernelError> result);

  AgentSession& session_;
  // Released only after the turn has ended.
  std::shared_ptr<AgentSession> keep_alive_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_
  std::deque<TurnEvent> events_;
  // Set by the turn's thread as the last thing it does with this object.
  std::optional<tl::expected<void, KernelError>> result_;
  bool started_ = false;
};

}  // namespace kavrik
