/*
 * Runs the agent for a single task or for a chat on the terminal. Both commands build a request
 * from the command line, share the same session parts (printer, turn function, interrupt hook) and
 * pass a callback that reads the settings once the work folder is known. A task runs to its end
 * inside one call, whereas a chat opens its session first and then sends it one message per line
 * read. Failures of either come back as a CommandError, except a terminated child in a task, which
 * ends the process on the spot.
 */
#include "kavrik_cli/agent_commands.h"

#include <unistd.h>

#include <cstdio>

#include <base/clock.h>

#include <kavrik_agent/agent/agent_env_settings.h>
#include <kavrik_agent/agent/agent_session.h>
#include <kavrik_agent/agent/run_steps.h>
#include <kavrik_agent/agent/task_run.h>
#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_conversation/sessions/session_log.h>

#include "kavrik_cli/chat_loop.h"
#include "kavrik_cli/turn_printer.h"

namespace kavrik::cli {
namespace fs = std::filesystem;
namespace {

CommandError command_error_of(const KernelError& error) { return CommandError{error.text(), {}}; }

// A step error passes through unchanged, while a kernel error is reduced to its text with an empty
// second field.
CommandError command_error_of(TaskRunFailure failure) {
  if (auto* step_error = std::get_if<StepError>(&failure.error)) return std::move(*step_error);
  return command_error_of(std::get<KernelError>(failure.error));
}

// The agent's settings of run and chat from the context's environment,
// AGENT_SYSTEM_FILE read as bytes (a path need not be UTF-8).
tl::expected<AgentEnvSettings, KernelError> read_settings(const std::string& model,
                                                          const fs::path& work_folder,
                                                          TurnPolicy policy,
                                                          const ProgramContext& context) {
  // Variables are looked up through the context, but `path_env` is taken from the process's own
  // environment.
  return agent_env_settings(model, work_folder.string(), std::move(policy),
                            AgentEnvSource{context.env, process_agent_env().path_env});
}

// The session of run and chat: its set-up lines and turns print through
// the command line's printer, and Ctrl-C stops its turns.
RunSessionParts run_session_parts(std::vector<Skill> skills, std::optional<std::string> name,
                                  const ProgramContext& context) {
  RunSessionParts parts;
  parts.opening.skills = std::move(skills);
  parts.opening.name = std::move(name);
  parts.opening.sink = cli_event_printer(context.out, context.err);
  parts.opening.run_turn = context.run_turn;
  // Holds the context by reference, so the context must outlive these parts. The watcher can only
  // start here, since the cancel flag it needs belongs to the opened session; a context without a
  // watcher skips this step.
  parts.on_open = [&context](AgentSession& session) {
    if (context.start_interrupt_watcher) context.start_interrupt_watcher(session.cancel_flag());
  };
  return parts;
}

[[noreturn]] void end_with_child_fuse(const KernelError::ChildTerminated& fuse,
                                      const ProgramContext& context) {
  // Written and flushed before _exit, which would drop whatever is still buffered.
  context.out << kChildFuseLine << fuse.text << '\n';
  context.out.flush();
  context.err.flush();
  std::fflush(nullptr);
  // The turn's helpers may still hold threads; no destructor may race them.
  ::_exit(kChildFuseExitStatus);
}

}  // namespace

tl::expected<void, CommandError> run_command(const RunCommand& command, const Config& config,
                                             const ProgramContext& context) {
  TurnPolicy policy = turn_policy_for(command.policy);
  // Copied out now, because the settings callback below moves the policy away and the session
  // takes its skills separately.
  std::vector<Skill> skills = policy.skills;
  TaskRunRequest request;
  request.workdir = command.workdir;
  request.taskfile = command.taskfile;
  request.session = run_session_parts(std::move(skills), command.session, context);
  // Good for one call, as it moves the policy out of this function's frame. It also refers to
  // locals by reference, which stay alive because the run finishes before this function returns.
  request.read_settings = [&](const fs::path& work_folder) {
    return read_settings(command.model, work_folder, std::move(policy), context);
  };
  request.time_budget = command.time_budget;
  request.conversation = {command.new_session, command.append, command.session};
  request.notes = &context.out;
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  TaskRun run = run_task_session(std::move(request), config, context.env, logs);
  if (!run.failure) {
    // A run without a failure can still end in an error: the finished session's agent is checked
    // once more for an undelivered result.
    if (auto undelivered = undelivered_run(run.session->agent(), context.env)) {
      return tl::unexpected(std::move(*undelivered));
    }
    return {};
  }
  // Looks for a terminated child before the general conversion, which would turn it into an
  // ordinary error text. The call inside does not return.
  if (const auto* kernel = std::get_if<KernelError>(&run.failure->error)) {
    if (const auto* fuse = kernel->get_if<KernelError::ChildTerminated>()) {
      end_with_child_fuse(*fuse, context);
    }
  }
  return tl::unexpected(command_error_of(std::move(*run.failure)));
}

tl::expected<void, CommandError> run_chat(const ChatCommand& command, const Config& config,
                                          const ProgramContext& context) {
  // A chat has no policy option of its own and uses "general".
  TurnPolicy policy = turn_policy_for("general");
  std::vector<Skill> skills = policy.skills;
  ChatRequest request;
  request.workdir = command.workdir;
  request.read_settings = [&](const fs::path& work_folder) {
    return read_settings(command.model, work_folder, std::move(policy), context);
  };
  request.time_budget = command.time_budget;
  request.session = run_session_parts(std::move(skills), command.session, context);
  request.notes = &context.out;
  const base::SystemClock clock;
  SessionLogRegistry logs(clock);
  auto opened = open_chat_session(std::move(request), config, context.env, logs);
  if (!opened) return tl::unexpected(command_error_of(std::move(opened.error())));
  // Refers into `opened`, which therefore has to live until the loop has returned.
  AgentSession& session = *opened->session;
  const std::optional<double> budget_secs = opened->budget_secs;
  context.out << "[chat] type exit to quit.\n";
  // The loop gets the same cancel flag as the interrupt watcher, so it can clear a stop request
  // between turns. The time budget is passed anew with every message, and a failed send ends the
  // chat with that error.
  return run_chat_loop(context.in, context.out, session.cancel_flag(),
                       [&](std::string message) -> tl::expected<void, CommandError> {
                         auto done = session.send(std::move(message), budget_secs);
                         if (!done) return tl::unexpected(command_error_of(done.error()));
                         return {};
                       });
}

}  // namespace kavrik::cli
