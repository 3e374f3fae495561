/*
 * Creates or changes an entity's automations from loosely worded arguments, and finds existing
 * ones by name. For a change, the trigger is first read as written, then settled against the
 * entity's states, the schedule parser and the automation already stored, and the condition is
 * parsed and compiled. The automation is written only after these steps, so a refusal on the way
 * leaves it as it was. What is recorded and answered comes from the settled values, not from the
 * caller's wording.
 */
#include "corvanta_core/ops/automation_ops.h"

#include <algorithm>

#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/result.h"
#include "corvanta_core/schedule.h"

namespace corvanta {
namespace {

struct TriggerWords {
  AutomationEvent on;
  std::initializer_list<std::string_view> words;
};

// These words must match exactly, and they are tried last: phrases, schedules and the entity's own
// state names come first. For an entity with a state called new, "new" therefore means entering
// that state and not creation.
const TriggerWords kTriggerWords[] = {
    {AutomationEvent::Created, {"create", "created", "new", "insert", "added"}},
    {AutomationEvent::Updated,
     {"update", "updated", "save", "saved", "change", "changed", "edit", "edited"}},
    {AutomationEvent::EnteredState,
     {"enter", "entered", "entered_state", "status", "status_change", "state", "transition"}},
    {AutomationEvent::Schedule, {"schedule", "scheduled", "time", "timer", "cron"}},
};

// Each word counts only when a blank or a colon follows it, so the order of words that begin alike
// does not matter.
constexpr std::string_view kEnterWords[] = {"enter",   "entered", "enters",       "entering",
                                            "becomes", "state",   "entered_state"};

bool isTriggerBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text without a leading "on" and white space.
std::string_view withoutOn(std::string_view text) {
  // Only "on" followed by a blank is taken off: "on created" gives created, while "once" stays
  // whole. The size test guards the read of the third character.
  if (!text.starts_with("on") || text.size() < 3 || !isTriggerBlank(text[2])) return text;
  std::size_t at = 2;
  while (at < text.size() && isTriggerBlank(text[at])) ++at;
  return text.substr(at);
}

// The state after "entered", "state:", "becomes" and the like, when the text
// is such a phrase.
std::optional<std::string> enteredPhrase(std::string_view on) {
  const std::string_view text = withoutOn(on);
  for (std::string_view word : kEnterWords) {
    if (!text.starts_with(word)) continue;
    std::size_t at = word.size();
    const std::size_t blanks = at;
    while (at < text.size() && isTriggerBlank(text[at])) ++at;
    const bool colon = at < text.size() && text[at] == ':';
    if (colon) {
      ++at;
      while (at < text.size() && isTriggerBlank(text[at])) ++at;
    } else if (at == blanks) {
      // The word is only the start of a longer one: for "entered done", "enter" stops here and
      // "entered" then gives done.
      continue;
    }
    // A word with nothing after its colon names no state, so "state:" is not a phrase.
    if (at < text.size()) return std::string(text.substr(at));
  }
  return std::nullopt;
}

bool opensSchedule(std::string_view on) {
  for (std::string_view word : {"every", "daily", "hourly", "weekly", "monthly"}) {
    // The character after the word must end it: "every monday" and "daily" open a schedule,
    // "everything" does not.
    if (on.starts_with(word) && (on.size() == word.size() || !isWordChar(on[word.size()]))) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> automationStatesOf(const Entity& entity) {
  std::vector<std::string> states;
  if (!entity.states) return states;
  states = entity.states->order;
  states.insert(states.end(), entity.states->side.begin(), entity.states->side.end());
  return states;
}

std::string joinedWith(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Holds what the caller said until settleTrigger has run; from then on state is set only for
// entered_state and every only for schedule.
struct Trigger {
  std::optional<EventWord> on;
  std::optional<std::string> state;
  std::optional<std::string> every;
};

// The trigger word of the arguments, with the state or schedule a phrase gave.
Trigger readTrigger(const Entity& entity, const Args& args) {
  Trigger trigger;
  // Separate arguments are read first and win over the phrase: on "entered done" with state "new"
  // keeps new.
  trigger.state = args.optStrOf({"state", "status", "to"});
  trigger.every = args.optStrOf({"every", "schedule", "cron_text", "at"});
  const std::optional<std::string> given = args.optStrOf({"on", "event", "trigger"});
  if (!given) {
    // Without a trigger word the event is inferred, a schedule before a state. With neither it
    // stays empty, which lets setAutomation keep the event of an existing automation.
    if (trigger.every) {
      trigger.on = AutomationEvent::Schedule;
    } else if (trigger.state) {
      trigger.on = AutomationEvent::EnteredState;
    }
    return trigger;
  }
  // Lower-casing lets the words match; a state taken from the phrase is lower-cased with it and
  // normalised in settleTrigger.
  const std::string on = base::asciiLower(*given);
  if (std::optional<std::string> state = enteredPhrase(on)) {
    trigger.on = AutomationEvent::EnteredState;
    if (!trigger.state) trigger.state = std::move(state);
    return trigger;
  }
  if (opensSchedule(on)) {
    trigger.on = AutomationEvent::Schedule;
    // The whole phrase is kept; settleTrigger later has it parsed and refuses it if it is no
    // schedule.
    if (!trigger.every) trigger.every = on;
    return trigger;
  }
  const std::string word(withoutOn(on));
  if (entity.states && isStateOf(entity, normaliseName(word))) {
    trigger.on = AutomationEvent::EnteredState;
    if (!trigger.state) trigger.state = word;
    return trigger;
  }
  for (const TriggerWords& row : kTriggerWords) {
    if (std::find(row.words.begin(), row.words.end(), word) != row.words.end()) {
      trigger.on = row.on;
      return trigger;
    }
  }
  throw OpError(OpErrorCode::BadEvent,
                "\"on\" is one of created, updated, entered_state, schedule, not \"" + word + "\"");
}

// Refuses a name held by another kind of member. An automation of the same name passes, because
// setAutomation then changes that one.
void checkNameFree(const Entity& entity, const std::string& name) {
  const char* what = nullptr;
  if (entity.field(name) != nullptr) {
    what = "field";
  } else if (entity.rule(name) != nullptr) {
    what = "rule";
  } else if (entity.view(name) != nullptr) {
    what = "view";
  } else if (entity.states && entity.states->transition(name) != nullptr) {
    what = "transition";
  }
  if (what == nullptr) return;
  throw OpError(OpErrorCode::NameTaken, entity.name + "." + name + " is a " + what +
                                            "; name the automation something else");
}

// Fills in the state or schedule the trigger needs; clears the other.
void settleTrigger(const Entity& entity, Trigger& trigger, const Automation* existing) {
  if (trigger.on == AutomationEvent::EnteredState) {
    trigger.every.reset();
    if (!entity.states) {
      throw OpError(
          "no_states", entity.name + " has no states; set_states first",
          call("set_states", base::Json{{"entity", entity.name}, {"states", {"new", "done"}}}));
    }
    // Lets a call change, say, only the condition without repeating the state.
    if (!trigger.state && existing != nullptr) trigger.state = existing->state;
    if (!trigger.state) {
      throw OpError(OpErrorCode::MissingArgument, "on entered_state needs \"state\": one of " +
                                                      joinedWith(automationStatesOf(entity)));
    }
    const std::string state = normaliseName(*trigger.state);
    if (!isStateOf(entity, state)) {
      throw OpError(OpErrorCode::UnknownState,
                    entity.name + " has no state \"" + *trigger.state +
                        "\". states: " + joinedWith(automationStatesOf(entity)));
    }
    trigger.state = state;
    return;
  }
  // A state given with another event is discarded, not refused.
  trigger.state.reset();
  if (trigger.on != AutomationEvent::Schedule) {
    trigger.every.reset();
    return;
  }
  if (!trigger.every && existing != nullptr) trigger.every = existing->every;
  if (!trigger.every) {
    throw OpError(OpErrorCode::MissingArgument,
                  "on schedule needs \"every\", e.g. \"day at 08:00\" or "
                  "\"monday\"");
  }
  const std::optional<Schedule> schedule = parseEvery(*trigger.every);
  if (!schedule) {
    throw OpError(OpErrorCode::BadSchedule,
                  "\"" + *trigger.every +
                      "\" is not a schedule: say hour, day, weekday, a day of the week, week or "
                      "month, with \"at 08:00\" for the time");
  }
  trigger.every = schedule->text;
}

// The condition given: nothing when no key is present, a null tree when the
// condition is removed.
std::optional<std::pair<base::Json, std::string>> readCondition(const AppModel& model,
                                                                const Entity& entity,
                                                                const Args& args) {
  for (std::string_view key : {"when", "condition", "filter", "where", "if"}) {
    const base::Json* value = args.raw(key);
    // A null value is skipped as if the key were absent; the first key that holds a value decides,
    // and later ones are not read.
    if (value == nullptr || value->is_null()) continue;
    const std::string text = argText(*value);
    // Blank text asks for removal: the null tree makes setAutomation clear the condition, while
    // nullopt leaves it alone.
    if (text.empty()) return std::pair{base::Json(), std::string()};
    try {
      base::Json tree = parseFormula(model, entity, text);
      // Run for its checks alone; the result is dropped and the tree is what is kept.
      compileCondition(model, entity, tree);
      std::string rendered = renderFormula(model, entity, tree);
      return std::pair{std::move(tree), std::move(rendered)};
    } catch (const FormulaError& e) {
      throw OpError(OpErrorCode::BadFormula, e.what());
    }
  }
  return std::nullopt;
}

std::optional<bool> readPaused(const Args& args) {
  if (const base::Json* paused = args.raw("paused")) {
    // "paused" wins when it can be read as yes or no; otherwise "enabled" is tried in the opposite
    // sense, with "active" used only if "enabled" is absent.
    if (std::optional<bool> answer = yesNo(*paused)) return answer;
  }
  const base::Json* enabled = args.raw("enabled");
  if (enabled == nullptr) enabled = args.raw("active");
  if (enabled == nullptr) return std::nullopt;
  if (std::optional<bool> answer = yesNo(*enabled)) return !*answer;
  return std::nullopt;
}

std::string allAutomations(const AppModel& model) {
  std::string text;
  for (const Entity& entity : model.entities) {
    for (const Automation& automation : entity.automations) {
      text += (text.empty() ? "" : ", ") + entity.name + "." + automation.name;
    }
  }
  return text;
}

}  // namespace

// Blank text means no. Null, arrays and objects give no answer, so readPaused passes over them.
std::optional<bool> yesNo(const base::Json& value) {
  if (value.is_string() && base::trim(value.get_ref<const std::string&>()).empty()) return false;
  if (!value.is_string() && !value.is_boolean() && !value.is_number()) return std::nullopt;
  return parseBool(value);
}

// The returned pointers lead into the model's lists, so adding or removing entities or automations
// can make them stale.
std::pair<Entity*, Automation*> automationOf(OpContext& ctx, const Args& args) {
  const std::string text = args.strOf({"automation", "name"});
  const std::size_t dot = text.find('.');
  Entity* named = nullptr;
  std::string name = text;
  // A dot in first position names no entity, so the "entity" argument is looked at instead.
  if (dot != std::string::npos && dot > 0) {
    named = &ctx.entity(text.substr(0, dot), false);
    name = text.substr(dot + 1);
  } else if (std::optional<std::string> entity = args.optStr("entity")) {
    named = &ctx.entity(*entity, false);
  }
  name = normaliseName(name);
  std::vector<std::pair<Entity*, Automation*>> found;
  auto search = [&](bool everywhere) {
    for (Entity& entity : ctx.model.entities) {
      if (!everywhere && named != nullptr && &entity != named) continue;
      if (Automation* automation = entity.automation(name)) found.emplace_back(&entity, automation);
    }
  };
  search(false);
  // A name missing from the entity in the "entity" argument is looked for in all entities, but a
  // dotted name fixed its owner and gets no second pass. The first pass found nothing, so no match
  // is listed twice.
  if (found.empty() && dot == std::string::npos) search(true);
  if (found.size() == 1) return found.front();
  const std::string list = allAutomations(ctx.model);
  if (found.empty()) {
    throw OpError(OpErrorCode::UnknownAutomation,
                  "no automation \"" + text + "\"" +
                      (list.empty() ? "; set_automation makes one" : ". automations: " + list));
  }
  throw OpError(
      "ambiguous",
      "\"" + text + "\" is an automation of more than one entity; say entity.name: " + list);
}

std::string setAutomation(OpContext& ctx, const Args& args) {
  Entity& entity = ctx.entity(args.str("entity"));
  if (entity.kind == EntityKind::Line) {
    const std::string parent = entity.parent.value_or("");
    throw OpError(OpErrorCode::LineEntity, entity.name + " is a line of " + parent +
                                               ": a change to a line is a change to its " + parent +
                                               ", so put the automation on " + parent);
  }
  const std::string nameArgument = args.str("name");
  const std::string name = normaliseName(nameArgument);
  if (!isValidName(name)) {
    throw OpError(OpErrorCode::BadName, "\"" + nameArgument + "\" cannot be used as a name");
  }
  checkNameFree(entity, name);
  const Automation* existing = entity.automation(name);

  Trigger trigger = readTrigger(entity, args);
  // Leaving out "on" keeps the event of an existing automation; a new one must name or imply its
  // event.
  if (!trigger.on && existing != nullptr) trigger.on = existing->on;
  if (!trigger.on) {
    throw OpError(OpErrorCode::MissingArgument,
                  "set_automation needs \"on\": created, updated, entered_state, schedule (with "
                  "\"state\" for entered_state, \"every\" for schedule)");
  }
  settleTrigger(entity, trigger, existing);
  const auto condition = readCondition(ctx.model, entity, args);
  const std::optional<bool> paused = readPaused(args);

  // Looked up again for writing, as existing is const. The automation changes from here on, after
  // the checks; one that exists keeps its id and its steps.
  Automation* automation = entity.automation(name);
  if (automation == nullptr) {
    entity.automations.emplace_back(ctx.model.newId("a"), name, *trigger.on);
    automation = &entity.automations.back();
  }
  if (paused) automation->paused = *paused;
  automation->on = *trigger.on;
  automation->state = trigger.state;
  automation->every = trigger.every;
  // Without a condition argument the old condition stays, a null tree removes it, and any other
  // replaces tree and text together.
  if (condition && condition->first.is_null()) {
    automation->when = nullptr;
    automation->whenText.reset();
  } else if (condition) {
    automation->when = condition->first;
    automation->whenText = condition->second;
  }

  // Records the settled automation in full, with null for a state or schedule that does not apply
  // and blank text for no condition, the form readCondition takes as removal.
  base::Json recorded{{"entity", entity.name},
                      {"name", name},
                      {"on", automation->on.text()},
                      {"state", automation->state ? base::Json(*automation->state) : nullptr},
                      {"every", automation->every ? base::Json(*automation->every) : nullptr},
                      {"when", automation->whenText.value_or("")}};
  if (automation->paused) recorded["paused"] = true;
  ctx.record("set_automation", recorded);

  const std::size_t steps = automation->steps.size();
  std::string text = entity.name + "." + automationLine(*automation);
  if (steps == 0) return text + "; no steps yet: set_step adds them";
  return text + " (" + std::to_string(steps) + (steps == 1 ? " step)" : " steps)");
}

}  // namespace corvanta
