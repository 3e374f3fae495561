/*
 * Names and finds the files of a session, and runs one turn on its own thread. The thread opens an
 * agent, lends it the session's shared entries for the turn, puts them back and reports the
 * outcome through the sender. Failures and exceptions become an outcome too, so the receiver is
 * told how the turn ended.
 */
#include "kavrik_coding/session_store.h"

#include <array>
#include <exception>
#include <system_error>
#include <utility>

#include <base/exception_text.h>

namespace kavrik::coding {
namespace {

// An id counts as taken when one of these exists.
constexpr std::array<std::string_view, 5> kIdTakingSuffixes = {".json", ".meta.json", ".state.json",
                                                               ".transcript.jsonl", ".files"};

using TurnOutcome = tl::expected<std::vector<Message>, KernelError>;

// Call it from inside a catch block, since it reads the exception being handled.
TurnOutcome aborted_outcome() {
  return tl::unexpected(KernelError(KernelError::Aborted{
      "the turn ended abnormally: " + base::exceptionText(std::current_exception())}));
}

// Steps 2 to 5 of a turn: entries in, the turn, entries back (also when
// the turn throws).
TurnOutcome run_with_entries(SessionRuntime& runtime, TurnThreadInputs& inputs) {
  SharedSessionEntries& shared = *inputs.entries;
  {
    const std::lock_guard lock(shared.mutex);
    // The exchange leaves the shared entries empty during the turn. The lock covers the handover
    // and not the turn, so other threads don't wait for the model.
    runtime.put_entries(std::exchange(shared.entries, {}));
  }
  TurnOutcome outcome;
  try {
    std::vector<Message> messages;
    // Without history the prompt goes into the opening messages; otherwise it is added as a new
    // user message.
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
  // Reached after a throw as well, because the catch above turns it into an outcome.
  SessionEntries taken = runtime.take_entries();
  {
    const std::lock_guard lock(shared.mutex);
    shared.entries = std::move(taken);
  }
  return outcome;
}

}  // namespace

std::filesystem::path session_file(const std::filesystem::path& sessions_dir, std::string_view id,
                                   std::string_view suffix) {
  std::string name(id);
  name.append(suffix);
  return sessions_dir / name;
}

bool session_files_exist(const std::filesystem::path& sessions_dir, std::string_view id) {
  for (const std::string_view suffix : kIdTakingSuffixes) {
    std::error_code error;
    const auto status =
        std::filesystem::symlink_status(session_file(sessions_dir, id, suffix), error);
    if (!error && std::filesystem::exists(status)) return true;
  }
  return false;
}

// An exception leaving a thread would end the process, so both the turn and the send catch
// everything.
void run_turn_thread(TurnThreadInputs inputs) noexcept {
  TurnOutcome outcome;
  try {
    if (!inputs.entries) inputs.entries = std::make_shared<SharedSessionEntries>();
    auto opened = inputs.harness->open_session_agent(std::move(inputs.spec));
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
  inputs.harness.reset();
  inputs.sender.reset();
}

}  // namespace kavrik::coding
