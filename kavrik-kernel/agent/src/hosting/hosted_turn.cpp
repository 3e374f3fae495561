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

// The middle of a turn: entries in, the turn, entries back (also when the
// turn throws).
TurnOutcome run_with_entries(SessionRuntime& runtime, HostedTurnInputs& inputs) {
  SharedSessionEntries& shared = *inputs.entries;
  {
    const std::lock_guard lock(shared.mutex);
    runtime.put_entries(std::exchange(shared.entries, {}));
  }
  TurnOutcome outcome;
  try {
    std::vector<Message> messages;
    if (inputs.history.empty()) {
      messages = runtime.initial_messages(inputs.prompt);
    } else {
      messages = std::move(inputs.history);
      messages.push_back(Message::user(inputs.prompt));
    }
    outcome = runtime.run_turn(std::move(messages), inputs.session_id);
  } catch (...) {
    outcome = aborted_outcome();
  }
  SessionEntries taken = runtime.take_entries();
  {
    const std::lock_guard lock(shared.mutex);
    shared.entries = std::move(taken);
  }
  return outcome;
}

}  // namespace

void run_hosted_turn(HostedTurnInputs inputs) noexcept {
  TurnOutcome outcome;
  try {
    if (!inputs.entries) inputs.entries = std::make_shared<SharedSessionEntries>();
    auto opened = inputs.agents->open_session_agent(std::move(inputs.spec));
    if (!opened) {
      inputs.history.clear();
      outcome = tl::unexpected(std::move(opened.error()));
    } else {
      std::unique_ptr<SessionRuntime> runtime = std::move(*opened);
      outcome = run_with_entries(*runtime, inputs);
      // The runtime's copies of the sender go with it, so TurnDone is the
      // channel's last message.
      runtime.reset();
    }
  } catch (...) {
    outcome = aborted_outcome();
  }
  try {
    (void)inputs.sender.send(TurnDone{std::move(outcome)});
  } catch (...) {
    // The connection is gone with the message; the session files remain.
  }
  inputs.agents.reset();
  inputs.sender.reset();
}

bool start_hosted_turn(std::string_view thread_name, const ClaimedSession& claim,
                       HostedTurnStart start) {
  HostedTurnInputs inputs;
  inputs.spec.cwd = claim.cwd;
  inputs.spec.model = std::move(start.model);
  inputs.spec.sessions_dir = std::move(start.sessions_dir);
  inputs.spec.session_id = claim.id;
  inputs.spec.stop = claim.stop;
  inputs.spec.events = std::move(start.events);
  inputs.spec.asker = std::move(start.asker);
  inputs.spec.file_access = std::move(start.file_access);
  inputs.spec.entries = claim.entries;
  inputs.spec.mcp_servers = claim.mcp_servers;
  inputs.spec.offline = claim.offline;
  inputs.history = claim.history;
  inputs.prompt = std::move(start.prompt);
  inputs.session_id = claim.id;
  inputs.agents = std::move(start.agents);
  inputs.entries = claim.entries;
  inputs.sender = std::move(start.sender);
  return start_turn_thread(
      thread_name, [inputs = std::move(inputs)]() mutable { run_hosted_turn(std::move(inputs)); });
}

}  // namespace kavrik
