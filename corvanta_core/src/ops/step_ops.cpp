/*
 * Sets, replaces or removes one numbered step of an automation. setStep finds the automation and
 * the step number, then either erases that step or builds a new one with the reader for its
 * action, followed by the reader for its condition. The readers also get the step being replaced,
 * as old, so that a call can leave out what should stay. The new step is kept apart from the list
 * and stored only once every reader has returned. The journal gets a canonical form of the call,
 * with names in place of ids.
 */
#include "corvanta_core/ops/step_ops.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/automation_ops.h"
#include "corvanta_core/outline/line_writers.h"
#include "ops/step_reading.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

// An initializer_list does not own its words. They last here because the table is initialised in
// place at namespace scope; a row built inside a function should not be kept beyond it.
struct StepActionWords {
  StepAction action;
  std::initializer_list<std::string_view> synonyms;
};

const StepActionWords kStepActions[] = {
    {StepAction::Update, {"set", "update_record", "edit", "change"}},
    {StepAction::Create, {"add", "add_record", "create_record", "new", "insert"}},
    {StepAction::Notify, {"message", "notification", "alert", "tell", "remind"}},
    {StepAction::Ask, {"approve", "approval", "confirm", "question"}},
    {StepAction::Wait, {"delay", "sleep", "pause"}},
};

// The largest step number worth reading; anything longer is out of range.
constexpr std::size_t kStepNumberDigits = 9;

// Compares exactly, so the word must already be in lower case; setStep sees to that.
std::optional<StepAction> stepActionOf(std::string_view word) {
  for (const StepActionWords& row : kStepActions) {
    if (enumText(row.action) == word) return row.action;
    for (std::string_view synonym : row.synonyms) {
      if (synonym == word) return row.action;
    }
  }
  return std::nullopt;
}

// A whole number from a JSON number with no fraction, or from a text of
// digits only.
std::optional<std::int64_t> wholeStepNumber(const base::Json& value) {
  // Signed integers are returned as they are, even negative ones, and stepNumber checks the range.
  // Unsigned ones take the path below, where the limit applies.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number()) {
    const double number = value.get<double>();
    // 3.0 is accepted as 3 and 2.5 is refused. The limit also keeps the cast to an integer within
    // range.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 1e9) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  const std::string text = argText(value);
  if (text.empty() || text.size() > kStepNumberDigits) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that does not fit, so "3a" is caught by comparing the
  // end. It accepts a minus sign, which is refused separately.
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '-') {
    return std::nullopt;
  }
  return n;
}

std::string stepCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " step" : " steps");
}

// Numbers start at 1, and one past the end means a new step: with 3 steps, 1 to 3 name existing
// ones and 4 adds one. Without a number the answer is also count + 1.
std::size_t stepNumber(const Args& args, const std::string& path, std::size_t count) {
  const base::Json* given = args.firstPresent({"n", "step", "index", "position"});
  if (given == nullptr) return count + 1;
  const std::optional<std::int64_t> n = wholeStepNumber(*given);
  const auto last = static_cast<std::int64_t>(count) + 1;
  if (n && *n >= 1 && *n <= last) return static_cast<std::size_t>(*n);
  const std::string top = std::to_string(last);
  throw OpError(OpErrorCode::BadStep, path + " has " + stepCount(count) + "; \"n\" is 1 to " + top +
                                          " (" + top + " adds one)");
}

bool isRemoval(const Args& args, const std::optional<std::string>& action) {
  if (action && (*action == "remove" || *action == "delete")) return true;
  // An action that is present but reads as empty text also removes the step. A null one does not,
  // and neither does a missing one.
  const base::Json* given = args.raw("action");
  return given != nullptr && !given->is_null() && argText(*given).empty();
}

ActionWord stepAction(const std::optional<std::string>& given, const AutomationStep* old) {
  if (given) {
    if (std::optional<StepAction> action = stepActionOf(*given)) return *action;
    throw OpError(OpErrorCode::BadAction,
                  "\"action\" is one of update, create, notify, ask, wait, not \"" + *given + "\"");
  }
  // Without an action the step keeps the one it had; a new step has none to fall back on.
  if (old != nullptr) return old->action;
  throw OpError(OpErrorCode::MissingArgument,
                "set_step needs \"action\": update, create, notify, ask, wait");
}

Entity& createTarget(OpContext& ctx, const Args& args, const AutomationStep* old) {
  std::optional<std::string> name = args.optStrOf({"entity", "target", "record", "of", "into"});
  if (!name && old != nullptr && old->target) {
    // The old target is kept by id, so it is found even after a rename. If the entity is gone, the
    // name stays unset and the call must give one.
    if (const Entity* before = ctx.model.entityById(*old->target)) name = before->name;
  }
  if (!name)
    throw OpError(OpErrorCode::MissingArgument, "a create step needs \"entity\": what to create");
  Entity& target = ctx.entity(*name, false);
  // Lines are refused as targets, and the error points to the parent entity instead.
  if (target.kind == EntityKind::Line) {
    throw OpError(OpErrorCode::LineEntity, target.name + " is a line; create its " +
                                               target.parent.value_or("") + " instead");
  }
  return target;
}

void readValues(OpContext& ctx, Entity& home, const Args& args, const AutomationStep* old,
                AutomationStep& step) {
  const bool creates = step.action == StepAction::Create;
  Entity& target = creates ? createTarget(ctx, args, old) : home;
  // Must be set before the comparison with the old target below, which decides whether the old
  // values may be kept.
  if (creates) step.target = target.id;
  auto values = detail::stepValues(args);
  // Old values are reused only for the same action on the same target, since their fields belong
  // to that entity. They are turned back from ids into names and go through the same checks as
  // given ones.
  if (!values && old != nullptr && old->action == step.action && old->target == step.target) {
    values.emplace();
    for (const StepValue& value : old->values) {
      values->emplace_back(fieldNameById(ctx.model, value.field), base::Json(value.text));
    }
  }
  // A create step may have an empty set of values, but an update without any would change nothing
  // and is refused.
  if (!values || (values->empty() && step.action == StepAction::Update)) {
    std::vector<std::string> names;
    for (const Field& field : target.fields) names.push_back(field.name);
    throw OpError(OpErrorCode::MissingArgument,
                  "an " + step.action.str() + " step needs \"values\": field = formula over the " +
                      home.name + ", e.g. {\"priority\": \"'high'\"}. fields of " + target.name +
                      ": " + detail::join(names, ", "));
  }
  step.values = detail::checkedStepValues(ctx, home, target, *values);
}

void readMessageOfStep(OpContext& ctx, Entity& home, const Args& args, const AutomationStep* old,
                       AutomationStep& step) {
  std::optional<std::string> message =
      args.optStrOf({"message", "text", "title", "body", "question"});
  // Notify and ask steps both have a message, so it is kept when a step changes from one to the
  // other.
  if (!message && old != nullptr &&
      (old->action == StepAction::Notify || old->action == StepAction::Ask)) {
    message = messageText(old->message);
  }
  if (!message) {
    throw OpError(OpErrorCode::MissingArgument,
                  "a " + step.action.str() +
                      " step needs \"message\", with fields in braces: \"Job {number} for "
                      "{customer.name} is done\"");
  }
  step.message = detail::parseStepMessage(ctx.model, home, *message);
  if (step.action == StepAction::Ask) detail::readStepAnswers(ctx, home, args, old, step);
  detail::readStepRecipient(ctx.model, home, args, old, step);
}

void readStepCondition(const AppModel& model, const Entity& home, const Args& args,
                       const AutomationStep* old, AutomationStep& step) {
  std::string text;
  // An empty text differs from a missing or null one: it leaves the new step without a condition,
  // while the others keep the old condition if the action is the same.
  if (const base::Json* when = args.raw("when"); when != nullptr && !when->is_null()) {
    text = argText(*when);
  } else if (old != nullptr && old->action == step.action && old->whenText) {
    text = *old->whenText;
  }
  if (text.empty()) return;
  try {
    base::Json tree = parseFormula(model, home, text);
    // Called only so that a condition which cannot be compiled is refused here; the result is
    // dropped.
    compileCondition(model, home, tree);
    step.whenText = renderFormula(model, home, tree);
    step.when = std::move(tree);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, std::string("when: ") + e.what());
  }
}

// The canonical call of a set step, as the journal keeps it.
base::Json loggedStep(const AppModel& model, const std::string& path, std::size_t n,
                      const AutomationStep& step) {
  base::Json logged{{"automation", path}, {"n", n}, {"action", step.action.text()}};
  if (step.action == StepAction::Create) {
    const Entity* target = step.target ? model.entityById(*step.target) : nullptr;
    // The target is looked up by id, and "?" stands in when no entity has that id.
    logged["entity"] = target != nullptr ? target->name : "?";
  }
  if (step.action == StepAction::Update || step.action == StepAction::Create) {
    base::Json values = base::Json::object();
    for (const StepValue& value : step.values)
      values[fieldNameById(model, value.field)] = value.text;
    logged["values"] = std::move(values);
  }
  if (step.action == StepAction::Notify || step.action == StepAction::Ask)
    logged["message"] = messageText(step.message);
  if (step.choose) logged["choose"] = fieldNameById(model, *step.choose);
  if (!step.expects.empty()) {
    std::vector<std::string> names;
    for (const std::string& id : step.expects) names.push_back(fieldNameById(model, id));
    logged["expects"] = detail::join(names, ", ");
  }
  if (step.toText) logged["to"] = *step.toText;
  if (step.action == StepAction::Wait) {
    // A wait is logged either as "until" with its text or as a duration, and the text goes first
    // if it is set.
    logged["wait"] =
        step.untilText ? "until " + *step.untilText : durationText(step.minutes.value_or(0));
  }
  // Written even when there is no condition. Without the key, readStepCondition would take over
  // the condition of the step being replaced.
  logged["when"] = step.whenText.value_or("");
  return logged;
}

}  // namespace

std::string setStep(OpContext& ctx, const Args& args) {
  auto [home, automation] = automationOf(ctx, args);
  const std::string path = home->name + "." + automation->name;
  std::vector<AutomationStep>& steps = automation->steps;
  const std::size_t n = stepNumber(args, path, steps.size());
  std::optional<std::string> given = args.optStrOf({"action", "do", "type", "kind"});
  if (given) given = base::asciiLower(*given);

  if (isRemoval(args, given)) {
    // Without a number n is one past the end, so a removal must say which step it means.
    if (n > steps.size()) {
      throw OpError(OpErrorCode::BadStep, path + " has no step " + std::to_string(n));
    }
    // Later steps move down by one: after removing step 2 of 4, the former step 3 is step 2.
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(n - 1));
    // The empty action is the form of removal that isRemoval recognises.
    ctx.record("set_step", base::Json{{"automation", path}, {"n", n}, {"action", ""}});
    return "removed step " + std::to_string(n) + " of " + path;
  }

  // This is a copy, so old stays valid whatever happens to the vector while the new step is built.
  std::optional<AutomationStep> before;
  if (n <= steps.size()) before = steps[n - 1];
  const AutomationStep* old = before ? &*before : nullptr;
  AutomationStep step(stepAction(given, old));
  if (step.action == StepAction::Update || step.action == StepAction::Create) {
    readValues(ctx, *home, args, old, step);
  } else if (step.action == StepAction::Notify || step.action == StepAction::Ask) {
    readMessageOfStep(ctx, *home, args, old, step);
  } else {
    // Only wait is left here, as stepAction yields no action beyond the five in the table or that
    // of the old step.
    detail::readStepWait(ctx.model, *home, args, old, step);
  }
  readStepCondition(ctx.model, *home, args, old, step);

  // stepNumber allows at most one past the end, so anything beyond the list is exactly the next
  // step.
  if (n <= steps.size()) {
    steps[n - 1] = step;
  } else {
    steps.push_back(step);
  }
  ctx.record("set_step", loggedStep(ctx.model, path, n, step));
  return path + " step " + std::to_string(n) + ": " + stepLine(ctx.model, step);
}

}  // namespace corvanta
