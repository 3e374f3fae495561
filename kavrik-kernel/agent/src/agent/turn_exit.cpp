// The common exit of a turn and the iteration-cap exit.
#include <string>
#include <utility>

#include "agent/turn_run.h"
#include "kavrik_agent/agent/finish_gates.h"
#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik::detail {
namespace {

TurnEnding ending_of(const std::optional<std::string>& status) {
  if (!status) return TurnEnding::open;
  if (*status == kStatusDone) return TurnEnding::done;
  if (*status == kStatusIterationCap) return TurnEnding::iteration_cap;
  if (*status == kStatusTimeout) return TurnEnding::timeout;
  return TurnEnding::open;
}

// The word the session's meta keeps for a turn that has ended, so that no
// ended turn reads as still running: a stopped or failed turn is
// interrupted; a turn that ended by itself is done where a text reply may
// end the task, and interrupted where only a finish call does.
std::string ended_status(const TurnRun& run, const TurnEnd& end) {
  if (end.status) return *end.status;
  if (end.error || is_cancelled(run.agent.cancel)) return std::string(kStatusInterrupted);
  return std::string(run.profile.text_ends_turn ? kStatusDone : kStatusInterrupted);
}

}  // namespace

TurnEnd iteration_cap_end(TurnRun& run) {
  return TurnEnd{iteration_cap_exit(run.sink()).status, std::nullopt};
}

tl::expected<std::vector<Message>, KernelError> finish_turn(TurnRun& run, TurnEnd end) {
  Agent& agent = run.agent;
  agent.last_ending = ending_of(end.status);
  agent.last_ending_reason.clear();
  if (agent.last_ending == TurnEnding::done && run.reply_state && run.reply_state->undelivered) {
    agent.last_ending = TurnEnding::undelivered;
    agent.last_ending_reason = *run.reply_state->undelivered;
  }
  run.emit_usage(run.usage.take_records());
  SessionSave save;
  save.workdir = agent.tools.workdir.string();
  save.work_folder = run.state_dir();
  save.policy = std::string(run.profile.name);
  save.status = ended_status(run, end);
  save_session_state(agent.sessions_dir, run.session, run.conversation, save, agent.transcript,
                     *agent.tools.clock);
  if (run.session) run.line("[session saved: " + *run.session + "]");
  if (run.budget_seconds) {
    save_elapsed_seconds(run.checkpoint_files.meta, run.elapsed_before + run.seconds_since_start());
  }
  // The check reads this turn's offer, which ends here.
  agent.tools.availability_check = nullptr;
  // The next turn's first request writes its digest over this turn's last.
  if (run.previous_digest) {
    agent.request_digests.recycle(std::move(*run.previous_digest));
    run.previous_digest.reset();
  }
  if (end.error) return tl::unexpected(std::move(*end.error));
  return std::move(run.conversation);
}

}  // namespace kavrik::detail
