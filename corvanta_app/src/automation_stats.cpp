// The figures of the automations' runs, the start sentences of the "New
// automation" menu and the pause switch's write.

#include <exception>
#include <unordered_map>

#include "base/exception_text.h"
#include "base/text.h"
#include "corvanta_app/automations_page.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/records/records.h"
#include "corvanta_process/automation_graphs.h"

namespace corvanta {
namespace {

// Seven days of 86400 seconds, counted back from now and not from the start of a calendar week.
constexpr std::chrono::seconds kWeek{604800};
constexpr std::string_view kOkPrefix = "ok ";

bool runHasEnded(stenza::WorkflowStatus status) {
  using stenza::WorkflowStatus;
  return status == WorkflowStatus::completed || status == WorkflowStatus::failed ||
         status == WorkflowStatus::cancelled;
}

// The step number of an ask step's wait node "s<n>", none when the id does
// not read so.
std::optional<std::size_t> askStepOf(std::string_view nodeId) {
  const std::size_t s = nodeId.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  std::string rest(nodeId.substr(0, s));
  rest += nodeId.substr(s + 1);
  // Nine digits at most, so the value stays below 1000000000 and the sum below cannot overflow.
  if (rest.empty() || rest.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // Built digit by digit: "s12" gives 1, then 1 * 10 + 2 = 12. Zero gets through here and is
    // turned away in byEmail.
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

// Keyed by "cv_" and the automation's id. The values point into the model, which must therefore
// outlive the map and stay unchanged meanwhile; for a repeated key the first entry stays.
std::map<std::string, AutomationOf> byWorkflow(const AppModel& model) {
  std::map<std::string, AutomationOf> out;
  for (const Entity& entity : model.entities) {
    for (const Automation& automation : entity.automations) {
      out.emplace("cv_" + automation.id, AutomationOf{&entity, &automation});
    }
  }
  return out;
}

bool byEmail(const Automation& automation, const ParkedWait& parked) {
  const std::optional<std::size_t> n = askStepOf(parked.nodeId);
  // Step numbers start at 1, so step 2 is steps[1]. A number beyond the steps the model has now
  // counts as not by email, which makes statsOf count the run as waiting for the person.
  if (!n || *n < 1 || *n > automation.steps.size()) return false;
  return formulaSet(automation.steps[*n - 1].to);
}

// Compares calendar days in the zone, not a span of 24 hours: at 00:10 a time of 23:50 is not
// today, though only twenty minutes have passed. A missing time is never today.
bool isToday(const std::optional<base::WallTime>& time, base::WallTime now,
             const LocalTimeZone& zone) {
  if (!time) return false;
  const base::CivilTime at = zone.toLocal(*time);
  const base::CivilTime today = zone.toLocal(now);
  return at.year == today.year && at.month == today.month && at.day == today.day;
}

// Each run adds to at most one of the three waiting figures, but may also count as failed today
// and as run this week.
AutomationStats statsOf(const Automation& automation, const std::vector<const RunSummary*>& runs,
                        base::WallTime now, const LocalTimeZone& zone) {
  AutomationStats stats;
  const base::WallTime weekAgo = now - kWeek;
  for (const RunSummary* run : runs) {
    const ParkedWait* asking = nullptr;
    for (const ParkedWait& parked : run->parked) {
      // The first wait for an answer decides, so a run parked at several questions counts once.
      if (waitsForAnswer(parked)) {
        asking = &parked;
        break;
      }
    }
    if (asking != nullptr) {
      ++(byEmail(automation, *asking) ? stats.waitingByEmail : stats.waitingForYou);
    } else if (!runHasEnded(run->status) && !run->parked.empty()) {
      ++stats.waitingUntilDate;
    }
    if (run->status == stenza::WorkflowStatus::failed && isToday(run->completedAt, now, zone)) {
      ++stats.failedToday;
    }
    // Strictly later: a run started exactly seven days ago is no longer counted.
    if (run->startedAt > weekAgo) ++stats.runsThisWeek;
    // Takes the latest start, so the runs may come in any order. Without runs the value stays
    // unset.
    if (!stats.lastRan || run->startedAt > *stats.lastRan) stats.lastRan = run->startedAt;
  }
  return stats;
}

// The result is keyed "<entity>.<automation>" and holds only automations with at least one run; a
// caller must treat a missing key as no figures.
std::map<std::string, AutomationStats> statsByAutomation(const AppModel& model, const Runs& runs,
                                                         ProcessView* process, base::WallTime now,
                                                         const LocalTimeZone& zone) {
  std::map<std::string, AutomationStats> out;
  // Without a process the definition ids cannot be turned into workflow names, so there is nothing
  // to group by.
  if (process == nullptr || runs.empty()) return out;
  // Has to live until the end of the function, as ofDefinition points to its values.
  const std::map<std::string, AutomationOf> automations = byWorkflow(model);
  // The runs of one workflow share its name: one look-up per workflow.
  std::unordered_map<std::string, const AutomationOf*> ofDefinition;
  std::map<std::string, std::vector<const RunSummary*>> grouped;
  for (const RunSummary& run : runs) {
    // The null entry also remembers a failed look-up, so the process is not asked again for a
    // definition that matches no automation.
    auto [at, fresh] = ofDefinition.try_emplace(run.definitionId, nullptr);
    if (fresh) {
      if (const std::optional<std::string> name = process->workflowNameOf(run.definitionId)) {
        const auto found = automations.find(*name);
        if (found != automations.end()) at->second = &found->second;
      }
    }
    if (at->second == nullptr) continue;
    grouped[at->second->entity->name + "." + at->second->automation->name].push_back(&run);
  }
  for (const auto& [key, members] : grouped) {
    // front() is there because a group comes into being only with its first run, and that run's
    // definition was resolved before it was added.
    const AutomationOf& of = *ofDefinition.at(members.front()->definitionId);
    out.emplace(key, statsOf(*of.automation, members, now, zone));
  }
  return out;
}

// Each pair is the menu's text and the sentence to start with. The examples use the first entity
// that has states, else the first of all. For one named "invoice" with no label of its own, the
// first pair reads "When an invoice is added…" and "Add an automation on invoice: when an invoice
// is added, ".
std::vector<std::pair<std::string, std::string>> newAutomationStarts(
    const std::vector<const Entity*>& entities) {
  const std::pair<std::string, std::string> describe{"Describe it to the agent",
                                                     "Add an automation: "};
  if (entities.empty()) return {describe};
  auto hasStates = [](const Entity* entity) {
    return entity->states && !entity->states->order.empty();
  };
  const Entity* chosen = entities.front();
  for (const Entity* entity : entities) {
    if (hasStates(entity)) {
      chosen = entity;
      break;
    }
  }
  const std::string noun = base::toLower(chosen->label.value_or(titleCase(chosen->name)));
  // Goes by the first letter alone: "an order", "a task". An empty noun gets "a".
  const std::string article =
      !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos ? "an"
                                                                                              : "a";
  const std::string start = "Add an automation on " + chosen->name + ": ";
  const std::string a = article + " " + noun;
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("When " + a + " is added\u2026", start + "when " + a + " is added, ");
  if (hasStates(chosen)) {
    // hasStates has made sure that the order is not empty, which back() needs.
    const std::string state = titleCase(chosen->states->order.back());
    out.emplace_back("When " + a + " enters " + state + "\u2026",
                     start + "when " + a + " enters " + state + ", ");
  }
  out.emplace_back("Every day, for each " + noun + "\u2026",
                   start + "every day at 09:00, for each " + noun + " where ");
  out.push_back(describe);
  return out;
}

// An exception from applyAll becomes a failed result, so callers handle a refusal and a failure in
// the same way.
BatchResult setPaused(AppStore& store, const std::string& entity, const std::string& automation,
                      bool paused) {
  BatchResult result;
  try {
    result = store.app().applyAll(
        {opCall(OpId::SetAutomation,
                base::Json{{"entity", entity}, {"name", automation}, {"paused", paused}})});
  } catch (...) {
    result.results = {
        OpResult::failure(OpError("failed", base::exceptionText(std::current_exception())))};
    // There is just the one call, so the failure is at index 0. Without this refusalText would
    // take the result for a success.
    result.failedAt = 0;
  }
  // Runs after a failure too, so that listeners read the stored state again. It stands outside the
  // try, so what it throws reaches the caller.
  store.changed();
  return result;
}

// An empty text means that nothing failed or that there is no result to quote. Otherwise the text
// of the last result is used, without a leading "ok ".
std::string refusalText(const BatchResult& result) {
  if (!result.failedAt || result.results.empty()) return {};
  std::string text = result.results.back().text;
  if (text.starts_with(kOkPrefix)) text.erase(0, kOkPrefix.size());
  return text;
}

}  // namespace corvanta
