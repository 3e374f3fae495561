/*
 * Decides whether a conversation's open plan items go to parallel child runs and, if so, starts
 * them. plan_parallel_dispatch first applies silent checks, then plan_dispatch runs its gates in
 * order: depth, child model, pending count, classifier, capacity. The first gate that fails ends
 * the plan with one reason, which is emitted as a line while the messages return unchanged. If the
 * gates hold, the accepted items go to execute_parallel_dispatch together with the messages.
 */
#include "kavrik_agent/parallel/dispatch.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

namespace {

// The outcome passes through by value, so items accepted or held before the refusal stay in it.
DispatchOutcome dispatch_refused(DispatchOutcome outcome, std::string reason) {
  outcome.dispatch = false;
  outcome.reasons = {std::move(reason)};
  return outcome;
}

// The first silent pre-check that holds, in order; the conversation then
// goes back unchanged and nothing is emitted.
bool dispatch_silently_skipped(const std::vector<Message>& messages, const DispatchSetup& setup) {
  if (setup.child_mode || parallel_kill_switch(setup.env) || messages.empty()) return true;
  // A message that starts with the mark shows that a dispatch has already reported into this
  // conversation, so a second one is not started.
  const bool dispatched = std::any_of(messages.begin(), messages.end(), [](const Message& message) {
    return message.content.starts_with(kParallelDispatchMark);
  });
  return dispatched || messages.size() == 1 || !setup.config.enabled;
}

CapacityPlan dispatch_capacity(const DispatchSetup& setup, std::string_view child_model) {
  // A probe in the setup replaces the system's, which lets a caller fix the capacity.
  if (setup.probe) return setup.probe(child_model, setup.config);
  return probe_dispatch_capacity(system_capacity_probes(setup.server_url), child_model,
                                 setup.config);
}

}  // namespace

DispatchOutcome plan_dispatch(const DispatchSetup& setup, const std::filesystem::path& plan_dir) {
  const ParallelConfig& config = setup.config;
  DispatchOutcome outcome;
  const std::uint64_t depth = parallel_depth(setup.env);
  // With max_depth 1, a run at depth 0 may dispatch and one at depth 1 may not; a max_depth of 0
  // turns dispatching off.
  if (depth >= config.max_depth) {
    return dispatch_refused(
        std::move(outcome),
        fmt::format("depth_limit(current depth {} >= max_depth {}; a sub-agent may not dispatch "
                    "again)",
                    depth, config.max_depth));
  }
  // Trimmed first, so a name of spaces only counts as not configured.
  const std::string child_model(trim_space(config.child_model));
  if (child_model.empty()) {
    return dispatch_refused(std::move(outcome),
                            "no_child_model(parallel.child_model is not configured; nothing is "
                            "hard-coded, it must be set explicitly)");
  }
  const std::vector<PlanItem> pending = pending_plan_items(plan_dir / "todo.json");
  if (pending.size() < config.min_pending_items) {
    return dispatch_refused(std::move(outcome),
                            fmt::format("too_few_pending(pending {} < threshold {})",
                                        pending.size(), config.min_pending_items));
  }
  const DispatchClassifier classifier(config);
  for (const PlanItem& item : pending) {
    ItemVerdict verdict = classifier.classify(item);
    if (verdict.dispatchable) {
      outcome.items.push_back(item);
    } else {
      // Held items are kept with the classifier's reason instead of being dropped.
      outcome.held.push_back(SkippedItem{item, std::move(verdict.reason)});
    }
  }
  if (outcome.items.size() < config.min_dispatchable) {
    // Counted before the call, because outcome is moved into one argument and the order in which
    // arguments are evaluated is not fixed.
    const std::size_t dispatchable = outcome.items.size();
    return dispatch_refused(
        std::move(outcome),
        fmt::format("too_few_dispatchable(dispatchable {} < threshold {}; the rest were rejected "
                    "by the classifier / safety pre-check)",
                    dispatchable, config.min_dispatchable));
  }
  // The probe comes last, after the checks that need only settings and the plan file.
  // run_dispatch_jobs asks again, since the room may be gone by then.
  CapacityPlan& capacity = outcome.capacity.emplace(dispatch_capacity(setup, child_model));
  if (capacity.max_parallel == 0) {
    // capacity refers into outcome, so the text is built before outcome is moved.
    std::string reason = fmt::format("no_capacity(no room for even one small model) | {}",
                                     fmt::join(capacity.reasons, "; "));
    return dispatch_refused(std::move(outcome), std::move(reason));
  }
  outcome.dispatch = true;
  outcome.reasons = {
      fmt::format("trigger_ok(pending={}, dispatchable={}, max_parallel={}, model={})",
                  pending.size(), outcome.items.size(), capacity.max_parallel, child_model)};
  return outcome;
}

std::vector<Message> plan_parallel_dispatch(std::vector<Message> messages,
                                            const DispatchSetup& setup,
                                            const std::filesystem::path& workdir,
                                            const std::filesystem::path& plan_dir,
                                            const DispatchEmit& emit) {
  if (dispatch_silently_skipped(messages, setup)) return messages;
  const DispatchOutcome outcome = plan_dispatch(setup, plan_dir);
  auto say = [&](std::string line) {
    if (emit) emit(DispatchEvent::line(std::move(line)));
  };
  if (!outcome.dispatch) {
    const std::size_t shown = std::min<std::size_t>(outcome.reasons.size(), 3);
    say(fmt::format("[parallel] not dispatching: {}",
                    fmt::join(outcome.reasons.begin(), outcome.reasons.begin() + shown, " | ")));
    return messages;
  }
  // Trimmed again because the outcome does not carry the name; both places must give the same
  // text.
  const std::string child_model(trim_space(setup.config.child_model));
  const std::uint64_t max_parallel = outcome.capacity ? outcome.capacity->max_parallel : 0;
  say(
      fmt::format("[parallel] triggered: {} simple item(s) -> dispatched to {} in parallel "
                  "(max_parallel={})",
                  outcome.items.size(), child_model, max_parallel));
  return execute_parallel_dispatch(std::move(messages), outcome.items, child_model, workdir,
                                   plan_dir, parallel_depth(setup.env), setup, emit);
}

}  // namespace kavrik
