#include "kavrik_agent/hosting/hosted_turn.h"

#include <exception>
#include <utility>

#include <base/exception_text.h>

#include "kavrik_agent/agent/turn_thread.h"

namespace kavrik {
namespace {

using TurnOutcome = tl::expected<std::vector<Message>, KernelError>;

TurnOutcome aborted_outcome() {
  return tl::unexpected(KernelError(KernelError::Aborted{
      "the turn ended abnormally: " + base::exceptionText(std::current_exception())}));
}

// The middle of a turn: the carry in, the turn, the carry back (also when
// the turn throws).
TurnOutcome run_with_carry(SessionRuntime& runtime, HostedTurn& turn) {
  runtime.put_carry(turn.carry->take());
  TurnOutcome outcome;
  try {
    std::vector<Message> messages;
    if (turn.history.empty()) {
      messages = runtime.initial_messages(turn.prompt);
    } else {
      messages = std::move(turn.history);
      messages.push_back(Message::user(turn.prompt));
    }
    outcome = runtime.run_turn(std::move(messages));
  } catch (...) {
    outcome = aborted_outcome();
  }
  turn.carry->keep(runtime.take_carry());
  return outcome;
}

}  // namespace

HostedTurn hosted_turn_of(const ClaimedSession& claim) {
  HostedTurn turn;
  turn.spec.cwd = claim.cwd;
  turn.spec.session_id = claim.id;
  turn.spec.stop = claim.stop;
  turn.spec.mcp_servers = claim.mcp_servers;
  turn.spec.offline = claim.offline;
  turn.history = claim.history;
  turn.carry = claim.carry;
  return turn;
}

void run_hosted_turn(HostedTurn turn) noexcept {
  TurnOutcome outcome;
  try {
    if (!turn.carry) turn.carry = std::make_shared<SharedSessionCarry>();
    auto opened = turn.agents->open_session_agent(std::move(turn.spec));
    if (!opened) {
      turn.history.clear();
      outcome = tl::unexpected(std::move(opened.error()));
    } else {
      std::unique_ptr<SessionRuntime> runtime = std::move(*opened);
      outcome = run_with_carry(*runtime, turn);
      // The runtime's copies of the sender go with it, so TurnDone is the
      // channel's last message.
      runtime.reset();
    }
  } catch (...) {
    outcome = aborted_outcome();
  }
  try {
    (void)turn.sender.send(TurnDone{std::move(outcome)});
  } catch (...) {
    // The connection is gone with the message; the session files remain.
  }
  turn.agents.reset();
  turn.sender.reset();
}

bool start_hosted_turn(std::string_view thread_name, HostedTurn turn) {
  return start_turn_thread(
      thread_name, [turn = std::move(turn)]() mutable { run_hosted_turn(std::move(turn)); });
}

}  // namespace kavrik
