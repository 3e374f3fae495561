// Checking automations against the model after an operation: trigger
// states, formulas (texts renewed), asked fields, create targets and the
// fields a step sets; and taking out what no longer works.

#include <algorithm>

#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/state_ops.h"
#include "ops/step_reading.h"

namespace corvanta {
namespace {

using detail::isAnswerType;

// A stored formula slot: an empty object counts as none, like null.
bool hasAutomationFormula(const base::Json& tree) {
  return !tree.is_null() && !(tree.is_object() && tree.empty());
}

// Compiles one formula of an automation against its entity and renders its
// text anew; `text` is the stored text, renewed on success.
class AutomationCheck {
 public:
  // Keeps references to the model and entity, so it must not outlive them. The label is built
  // once, as an own copy, for use in the error messages.
  AutomationCheck(const AppModel& model, const Entity& entity, const Automation& automation)
      : _model(model),
        _entity(entity),
        _label("automation " + entity.name + "." + automation.name) {}

  const std::string& label() const { return _label; }

  // Text is either a plain or an optional string; the storedText overloads hide the difference and
  // show "?" for a missing text. An absent formula leaves its stored text as it was.
  template <typename Text>
  void renew(const base::Json& tree, Text& text, bool condition) const {
    if (!hasAutomationFormula(tree)) return;
    try {
      if (condition) {
        compileCondition(_model, _entity, tree);
      } else {
        compileExpression(_model, _entity, tree);
      }
      // Assigned only after compiling and rendering have both succeeded, so on failure the message
      // below still quotes the old text, the one the user knows.
      text = renderFormula(_model, _entity, tree);
    } catch (const FormulaError& e) {
      throw FormulaError(_label + " (" + storedText(text) + ") would no longer work: " + e.what());
    }
  }

  [[noreturn]] void fail(const std::string& rest) const { throw FormulaError(_label + rest); }

 private:
  static std::string storedText(const std::optional<std::string>& text) {
    return text.value_or("?");
  }
  static std::string storedText(const std::string& text) { return text.empty() ? "?" : text; }

  const AppModel& _model;
  const Entity& _entity;
  std::string _label;
};

// Asked fields are stored by id, so a renamed field still resolves and only a missing one fails.
// The chosen field must pass two tests: it has to be a Choice, and its type has to be one an
// answer can fill.
void checkAskedFields(const AutomationCheck& check, const Entity& entity,
                      const AutomationStep& step) {
  std::vector<std::string> asked;
  if (step.choose) asked.push_back(*step.choose);
  asked.insert(asked.end(), step.expects.begin(), step.expects.end());
  for (const std::string& id : asked) {
    const Field* field = entity.fieldById(id);
    if (field == nullptr) check.fail(" asks for a field that would be gone");
    if (step.choose && id == *step.choose && field->type != FieldType::Choice) {
      check.fail(" chooses from " + field->name + ", which would no longer be a choice");
    }
    if (!isAnswerType(field->type)) {
      check.fail(" asks for " + field->name + ", which would be " + field->type.str() +
                 ": not something an answer fills");
    }
  }
}

// Throws at the first thing that no longer holds. The step's formulas are renewed before its
// fields are checked, so a later message about a value quotes its fresh text.
void refreshStep(const AppModel& model, const Entity& entity, const AutomationCheck& check,
                 AutomationStep& step) {
  check.renew(step.when, step.whenText, true);
  check.renew(step.until, step.untilText, false);
  check.renew(step.to, step.toText, false);
  for (StepValue& value : step.values) check.renew(value.value, value.text, false);
  // Message parts are raw JSON: plain ones, and objects without an "ast", carry no formula and are
  // passed over. The text is worked on as a local copy and written back after renew, which also
  // adds it to a part that had none.
  for (base::Json& part : step.message) {
    if (!part.is_object()) continue;
    const base::Json* ast = part.contains("ast") ? &part["ast"] : nullptr;
    if (ast == nullptr) continue;
    std::string text = part.contains("text") && part["text"].is_string()
                           ? part["text"].get<std::string>()
                           : std::string();
    check.renew(*ast, text, false);
    part["text"] = text;
  }
  checkAskedFields(check, entity, step);
  // A Create step writes into another entity, so its value fields are looked up there, while its
  // formulas were compiled above against the entity the automation belongs to.
  const Entity* target = &entity;
  if (step.action == StepAction::Create) {
    // A step without a target and one whose target id no longer resolves both end up null here and
    // fail alike.
    target = step.target ? model.entityById(*step.target) : nullptr;
    if (target == nullptr) check.fail(" creates a record of an entity that would be gone");
  }
  for (const StepValue& value : step.values) {
    if (target->fieldById(value.field) == nullptr) {
      check.fail(" sets " + value.text + " into a field that would be gone");
    }
  }
}

// Absent, or compiles as a condition or an expression against the entity.
bool automationFormulaFine(const AppModel& model, const Entity& entity, const base::Json& tree,
                           bool condition) {
  if (!hasAutomationFormula(tree)) return true;
  // The two kinds report failure differently: a condition has a yes-or-no check, while an
  // expression is compiled and its FormulaError turned into false.
  if (condition) return conditionCompiles(model, entity, tree);
  try {
    compileExpression(model, entity, tree);
    return true;
  } catch (const FormulaError&) {
    return false;
  }
}

// The counterpart of refreshStep that answers instead of throwing and changes no text. Asked
// fields are not judged here: losing one does not cost the step its place, as pruneAskedFields
// clears it from a step that is kept.
bool stepWorks(const AppModel& model, const Entity& entity, const AutomationStep& step) {
  const Entity* target = &entity;
  if (step.action == StepAction::Create)
    target = step.target ? model.entityById(*step.target) : nullptr;
  // Must come before the values loop, which looks fields up through target.
  if (target == nullptr) return false;
  if (!automationFormulaFine(model, entity, step.when, true) ||
      !automationFormulaFine(model, entity, step.until, false) ||
      !automationFormulaFine(model, entity, step.to, false)) {
    return false;
  }
  for (const StepValue& value : step.values) {
    if (target->fieldById(value.field) == nullptr) return false;
    if (!automationFormulaFine(model, entity, value.value, false)) return false;
  }
  for (const base::Json& part : step.message) {
    if (!part.is_object() || !part.contains("ast")) continue;
    if (!automationFormulaFine(model, entity, part["ast"], false)) return false;
  }
  return true;
}

// Clears the asked fields that the entity lacks; true when any went.
bool pruneAskedFields(const Entity& entity, AutomationStep& step) {
  bool pruned = false;
  if (step.choose && entity.fieldById(*step.choose) == nullptr) {
    step.choose.reset();
    pruned = true;
  }
  // The erase runs whether or not the choice was cleared, since |= does not short-circuit; both
  // places are thus cleaned in one call.
  pruned |= std::erase_if(step.expects, [&](const std::string& id) {
              return entity.fieldById(id) == nullptr;
            }) > 0;
  return pruned;
}

void pruneSteps(const AppModel& model, const Entity& entity, Automation& automation,
                std::vector<std::string>& labels) {
  const std::string path = entity.name + "." + automation.name;
  for (std::size_t at = 0; at < automation.steps.size();) {
    AutomationStep& step = automation.steps[at];
    const std::string n = std::to_string(at + 1);
    if (!stepWorks(model, entity, step)) {
      // The label reads the step's action, so it is built before the erase, after which the
      // reference names a different step or none.
      labels.push_back("step " + n + " of " + path + " (" + step.action.str() + ")");
      automation.steps.erase(automation.steps.begin() + static_cast<std::ptrdiff_t>(at));
      // Continues without advancing, because the next step has moved into this position.
      continue;
    }
    if (pruneAskedFields(entity, step))
      labels.push_back("what step " + n + " of " + path + " asks for");
    ++at;
  }
}

}  // namespace

void pruneAutomations(AppModel& model, std::vector<std::string>& labels) {
  for (Entity& entity : model.entities) {
    // The predicate also records the label, while the automation still exists. It returns false to
    // keep an automation and true to drop it whole, steps included.
    std::erase_if(entity.automations, [&](const Automation& automation) {
      const bool stateGone = automation.on == AutomationEvent::EnteredState &&
                             !isStateOf(entity, automation.state.value_or(""));
      // A vanished state is enough to drop the automation, and its condition is then not compiled.
      if (!stateGone && automationFormulaFine(model, entity, automation.when, true)) return false;
      labels.push_back("automation " + entity.name + "." + automation.name);
      return true;
    });
    // Runs after the erase, so steps of dropped automations are not reported separately.
    for (Automation& automation : entity.automations) pruneSteps(model, entity, automation, labels);
  }
}

// Where pruneAutomations takes broken parts out, this stops with a FormulaError at the first one.
// Texts renewed before that point stay renewed in the model, so a caller that rejects the
// operation has to discard the model's changes too.
void refreshAutomations(AppModel& model) {
  for (Entity& entity : model.entities) {
    for (Automation& automation : entity.automations) {
      const AutomationCheck check(model, entity, automation);
      if (automation.on == AutomationEvent::EnteredState) {
        const std::string state = automation.state.value_or("");
        // The state is checked before any formula, so an automation with both troubles is reported
        // for its state.
        if (!isStateOf(entity, state)) {
          check.fail(" runs on entering " + state + ", which would no longer be a state of " +
                     entity.name);
        }
      }
      check.renew(automation.when, automation.whenText, true);
      for (AutomationStep& step : automation.steps) refreshStep(model, entity, check, step);
    }
  }
}

}  // namespace corvanta
