/*
 * Drives one agent turn: after the set-up it repeats request, reply handling, cap check and tool
 * refresh until a step yields an end. Every end leaves through finish_turn, which saves the
 * session state.
 */
#include "kavrik_agent/agent/turn_loop.h"

#include <utility>

#include "agent/turn_run.h"

namespace kavrik {

tl::expected<std::vector<Message>, KernelError> run_agent_turn(
    Agent& agent, std::vector<Message> conversation, const std::optional<std::string>& session,
    std::optional<double> time_budget_secs) {
  detail::TurnRun run(agent, std::move(conversation), session);
  if (std::optional<detail::TurnEnd> end = detail::set_up_turn(run, time_budget_secs)) {
    return detail::finish_turn(run, std::move(*end));
  }
  while (true) {
    detail::RequestOutcome outcome = detail::request_model(run);
    if (outcome.end) return detail::finish_turn(run, std::move(*outcome.end));
    if (outcome.reply) {
      if (std::optional<detail::TurnEnd> end =
              detail::handle_reply(run, std::move(*outcome.reply))) {
        return detail::finish_turn(run, std::move(*end));
      }
    }
    // Checked after the reply, so the last allowed one is still acted on.
    if (run.iteration >= agent.settings.max_iterations) {
      return detail::finish_turn(run, detail::iteration_cap_end(run));
    }
    detail::refresh_tool_definitions(run);
  }
}

}  // namespace kavrik
