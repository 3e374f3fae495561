/*
 * Reads the loose arguments of an automation step and fills in a checked StepValue list, message
 * or AutomationStep. Formula text goes through stepExpression, which hands back tree, rendered
 * text and value type; the readers then test the type and turn a FormulaError into an OpError that
 * the caller is shown. Field values take two calls, stepValues to gather them and
 * checkedStepValues to resolve and compile them. For an ask, step.action must be set and
 * readStepAnswers must have run before readStepRecipient, which looks at both. Parts not given can
 * come from the step being replaced.
 */
#include "ops/step_reading.h"

#include <algorithm>

#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/duration.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/split.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {
namespace {

using ValueList = std::vector<std::pair<std::string, base::Json>>;

ValueList valuesOfObject(const base::Json& object) {
  ValueList out;
  for (const auto& [key, value] : object.items()) out.emplace_back(key, value);
  return out;
}

// "field = formula" pieces; a piece without "=" after its first character is
// skipped.
ValueList valuesOfAssignments(std::string_view text) {
  ValueList out;
  for (const std::string& piece : splitOutsideQuotes(text)) {
    // Only the first "=" found divides the piece, so "done = total = 0" gives the field "done" and
    // the formula "total = 0".
    const std::size_t equals = piece.find('=', 1);
    if (equals == std::string::npos) continue;
    out.emplace_back(
        std::string(base::trim(std::string_view(piece).substr(0, equals))),
        base::Json(std::string(base::trim(std::string_view(piece).substr(equals + 1)))));
  }
  return out;
}

// The number types settableReason treats as interchangeable, and the ones it lets into a link
// field.
bool isLinkNumber(FieldType type) {
  return type == FieldType::Integer || type == FieldType::Decimal || type == FieldType::Percent ||
         type == FieldType::Money;
}

// The types a step can never write. A ref field that holds many passes here and is refused
// separately in checkedStepValues.
bool settableType(FieldType type) {
  return type != FieldType::Formula && type != FieldType::AutoNumber && type != FieldType::Lines;
}

// The field belongs to the target entity, but its formula is compiled over `home`, so the names
// inside the formula are read from `home`. The result carries the field's id, not its name.
StepValue checkedValue(const AppModel& model, const Entity& home, const Field& field,
                       const base::Json& value) {
  const std::string text = argText(value);
  if (text.empty()) throw OpError(OpErrorCode::MissingArgument, field.name + " needs a formula");
  StepFormula formula;
  try {
    formula = stepExpression(model, home, text);
  } catch (const FormulaError& e) {
    // The field name goes in front because one step can set several fields and the parser's
    // message does not say which of them failed.
    throw OpError(OpErrorCode::BadFormula, field.name + ": " + e.what());
  }
  // This has to follow the compile, since the value type is known only then.
  if (std::optional<std::string> reason = settableReason(field, formula.type)) {
    throw OpError(OpErrorCode::BadFormula, field.name + ": " + *reason);
  }
  return StepValue{field.id, std::move(formula.tree), std::move(formula.text)};
}

std::string choiceFieldsOf(const Entity& entity) {
  std::vector<std::string> names;
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Choice) names.push_back(field.name);
  }
  return join(names, ", ");
}

// The choose field of an ask, or nothing for a blank value.
std::optional<std::string> readChoose(OpContext& ctx, Entity& home, const base::Json* value) {
  const std::string text = value == nullptr ? std::string() : argText(*value);
  if (text.empty()) return std::nullopt;
  Field* field = ctx.findField(home, text);
  if (field == nullptr) {
    throw OpError(OpErrorCode::UnknownField,
                  "choose names a choice field of " + home.name +
                      ", whose options are the answers; \"" + text +
                      "\" is not one. choice fields: " + choiceFieldsOf(home) +
                      " (set_field with type choice and options makes one)");
  }
  if (field->type != FieldType::Choice) {
    throw OpError(OpErrorCode::NotChoice,
                  "choose takes a choice field, whose options are the answers; " + home.name + "." +
                      field->name + " is " + field->type.str() +
                      ". For other fields say \"expects\"");
  }
  return field->id;
}

// Takes a list or one comma separated text. Blank names are dropped, but repeated ones are kept so
// that readExpects can refuse them.
std::vector<std::string> expectedNames(const base::Json* value) {
  std::vector<std::string> names;
  if (value == nullptr) return names;
  auto add = [&](std::string_view name) {
    std::string trimmed(base::trim(name));
    if (!trimmed.empty()) names.push_back(std::move(trimmed));
  };
  if (value->is_array()) {
    for (const base::Json& item : *value) add(argText(item));
    return names;
  }
  const std::string text = argText(*value);
  std::size_t from = 0;
  // At the last name find gives npos, and min turns that into text.size(). Without it `from` would
  // wrap round to 0 and the loop would not end. For "a,b" the rounds cut at 1 and 3, then `from`
  // is 4 and the loop stops.
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    add(std::string_view(text).substr(from, comma - from));
    from = comma + 1;
  }
  return names;
}

// The field ids the person fills in; `chosen` is the choose field's id, if any.
std::vector<std::string> readExpects(OpContext& ctx, Entity& home, const base::Json* value,
                                     const std::optional<std::string>& chosen) {
  std::vector<std::string> ids;
  for (const std::string& name : expectedNames(value)) {
    Field* field = ctx.findField(home, name);
    if (field == nullptr) throw ctx.unknownField(home, name);
    if (!isAnswerType(field->type) || field->readonly) {
      // When the type itself could be answered, the readonly flag must be the cause, so the
      // message says that instead of the type.
      const std::string why = isAnswerType(field->type) ? "read only" : field->type.str();
      throw OpError(OpErrorCode::NotAnswerable,
                    home.name + "." + field->name + " cannot be answered in an ask (" + why +
                        "); expects takes fields a form edits: text, numbers, money, dates, "
                        "yes/no, choices");
    }
    // Ids are compared, not the given names, so two spellings that resolve to one field count as a
    // repeat. An empty `chosen` equals no id. A field named in both choose and expects is caught
    // here, before readStepAnswers gets to its either-or check.
    if (std::find(ids.begin(), ids.end(), field->id) != ids.end() || chosen == field->id) {
      throw OpError(OpErrorCode::Duplicate, field->name + " is asked for twice");
    }
    ids.push_back(field->id);
  }
  return ids;
}

}  // namespace

// A type not listed here falls to the default and is refused, so a new field type cannot be
// answered in an ask until it is added.
bool isAnswerType(FieldType type) {
  switch (type) {
    case FieldType::Text:
    case FieldType::LongText:
    case FieldType::Integer:
    case FieldType::Decimal:
    case FieldType::Money:
    case FieldType::Percent:
    case FieldType::Boolean:
    case FieldType::Date:
    case FieldType::Datetime:
    case FieldType::Email:
    case FieldType::Phone:
    case FieldType::Url:
    case FieldType::Choice:
      return true;
    default:
      return false;
  }
}

// Compiling supplies the value type and also rejects a tree that parses but does not compile. Both
// compile and render read the tree, so it may be moved out only in the return. The text kept is
// the rendered form, not what was typed.
StepFormula stepExpression(const AppModel& model, const Entity& home, std::string_view text) {
  base::Json tree = parseFormula(model, home, text);
  const CompiledFormula compiled = compileExpression(model, home, tree);
  std::string rendered = renderFormula(model, home, tree);
  return StepFormula{std::move(tree), std::move(rendered), compiled.type};
}

// The shapes are tried in turn: map, list, then text. Names are not looked up and values not
// compiled here; that is left to checkedStepValues.
std::optional<ValueList> stepValues(const Args& args) {
  const base::Json* given = args.firstPresent({"values", "set", "fields", "changes", "data"});
  if (given == nullptr) return std::nullopt;
  if (given->is_object()) return valuesOfObject(*given);
  if (given->is_array()) {
    ValueList out;
    for (const base::Json& item : *given) {
      // List items that are not maps, or that have no field name, are passed over without an
      // error. An item with a name but no "value" stays in, with a null value.
      if (!item.is_object()) continue;
      auto field = item.find("field");
      if (field == item.end() || field->is_null()) continue;
      auto value = item.find("value");
      out.emplace_back(argText(*field), value == item.end() ? base::Json() : *value);
    }
    return out;
  }
  const std::string text = argText(*given);
  // Text that begins with "{" but does not parse to a JSON object is not an error here; it falls
  // through and is read as assignments.
  if (text.starts_with("{")) {
    if (std::optional<base::Json> parsed = base::tryParseJson(text);
        parsed && parsed->is_object()) {
      return valuesOfObject(*parsed);
    }
  }
  return valuesOfAssignments(text);
}

// The tests run from special to general, and an empty result means the formula may be stored. For
// instance, an integer formula fits a money field, and a boolean formula on a date field gives the
// "this formula gives" text.
std::optional<std::string> settableReason(const Field& field, const TypeWord& formulaType) {
  const FieldType given = formulaType.id();
  // Links are settled first, because the comparison below works on valueType(field) and the link
  // rule looks at the formula's type alone.
  if (field.type == FieldType::Ref) {
    if (isLinkNumber(given)) return std::nullopt;
    return std::string("a link takes a ref");
  }
  const TypeWord own = valueType(field);
  const FieldType wanted = own.id();
  if (given == wanted || wanted == FieldType::Text) return std::nullopt;
  if (isLinkNumber(given) && isLinkNumber(wanted)) return std::nullopt;
  // Date and datetime fields take each other's values, and text as well.
  const bool dated = wanted == FieldType::Date || wanted == FieldType::Datetime;
  if (dated &&
      (given == FieldType::Date || given == FieldType::Datetime || given == FieldType::Text)) {
    return std::nullopt;
  }
  return field.name + " is " + own.str() + "; this formula gives " + formulaType.str();
}

// Names resolve against `target` and formulas against `home`; the two may be different entities.
// The output keeps the order of the input, and the first bad value ends the call.
std::vector<StepValue> checkedStepValues(OpContext& ctx, const Entity& home, Entity& target,
                                         const ValueList& values) {
  std::vector<StepValue> out;
  for (const auto& [name, value] : values) {
    Field* field = ctx.findField(target, name);
    if (field == nullptr) throw ctx.unknownField(target, name);
    if (!settableType(field->type) || (field->type == FieldType::Ref && field->many)) {
      throw OpError(OpErrorCode::NotSettable, target.name + "." + field->name +
                                                  " cannot be set by a step (" + field->type.str() +
                                                  (field->many ? ", many" : "") + ")");
    }
    // Compares resolved ids, so naming one field in two ways is still a repeat.
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const StepValue& set) { return set.field == field->id; });
    if (seen) throw OpError(OpErrorCode::Duplicate, field->name + " is set twice");
    out.push_back(checkedValue(ctx.model, home, *field, value));
  }
  return out;
}

// Walks the text from brace to brace. "Hi {name}, bye" gives the text "Hi ", a map for name, and
// the text ", bye". An empty message gives no parts.
std::vector<base::Json> parseStepMessage(const AppModel& model, const Entity& home,
                                         std::string_view message) {
  const std::string text = oneLine(message);
  std::vector<base::Json> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string::npos) {
      parts.emplace_back(text.substr(at));
      break;
    }
    // Keeps empty texts out of the list: "{a}{b}" gives two maps with nothing between them.
    if (open > at) parts.emplace_back(text.substr(at, open - at));
    // The formula ends at the first "}" after the opening brace, quoted or not. A "}" outside a
    // formula is plain text.
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string::npos) {
      throw OpError(OpErrorCode::BadMessage, "a \"{\" in the message is not closed");
    }
    const std::string formula(
        base::trim(std::string_view(text).substr(open + 1, close - open - 1)));
    try {
      StepFormula compiled = stepExpression(model, home, formula);
      parts.push_back(base::Json{{"ast", std::move(compiled.tree)}, {"text", compiled.text}});
    } catch (const FormulaError& e) {
      throw OpError(OpErrorCode::BadFormula, "{" + formula + "}: " + e.what());
    }
    at = close + 1;
  }
  return parts;
}

void readStepAnswers(OpContext& ctx, Entity& home, const Args& args, const AutomationStep* old,
                     AutomationStep& step) {
  const base::Json* choose = args.firstPresent({"choose", "pick", "options"});
  const base::Json* expects =
      args.firstPresent({"expects", "expect", "fill", "ask_for", "answer_fields"});
  // The old answers survive only when neither key is given and the old step was an ask too. As
  // soon as one key is present both parts are read afresh, so giving choose alone also drops the
  // old expects.
  if (choose == nullptr && expects == nullptr) {
    if (old != nullptr && old->action == StepAction::Ask) {
      step.choose = old->choose;
      step.expects = old->expects;
    }
    return;
  }
  step.choose = readChoose(ctx, home, choose);
  // step.choose must be read first, because readExpects checks its fields against it.
  step.expects = readExpects(ctx, home, expects, step.choose);
  if (!step.choose || step.expects.empty()) return;
  std::vector<std::string> names;
  // The ids were resolved from `home` just above, so fieldById finds them.
  for (const std::string& id : step.expects) names.push_back(home.fieldById(id)->name);
  throw OpError(OpErrorCode::BadAnswer,
                "an ask either chooses one option or expects fields; say one: choose " +
                    home.fieldById(*step.choose)->name + ", or expects " + join(names, ", "));
}

void readStepRecipient(const AppModel& model, const Entity& home, const Args& args,
                       const AutomationStep* old, AutomationStep& step) {
  std::string to;
  // A given but blank recipient takes this branch, so it ends at the empty check below and the old
  // one is not brought back. The old text is reused only when the action is unchanged, and it is
  // compiled again against the model as it is now.
  if (const base::Json* given = args.firstPresent({"to", "email", "recipient"})) {
    to = argText(*given);
  } else if (old != nullptr && old->action == step.action && old->toText) {
    to = *old->toText;
  }
  if (to.empty()) return;
  try {
    StepFormula formula = stepExpression(model, home, to);
    if (formula.type != FieldType::Text) {
      // Thrown inside the try on purpose, so that the catch below adds the "to: " prefix to it as
      // well.
      throw FormulaError("\"to\" is an email address; " + formula.text + " is " +
                         formula.type.str());
    }
    step.to = std::move(formula.tree);
    step.toText = std::move(formula.text);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, std::string("to: ") + e.what());
  }
  // Reached only with a recipient set. It depends on readStepAnswers having filled step.expects
  // already.
  if (step.expects.empty()) return;
  throw OpError(OpErrorCode::BadAnswer,
                "an ask by email can be approved or choose one option; fields to fill in "
                "(expects) need the form, so ask the person in the app");
}

// Writes either step.minutes or step.until with its text, not both.
void readStepWait(const AppModel& model, const Entity& home, const Args& args,
                  const AutomationStep* old, AutomationStep& step) {
  std::optional<std::string> wait =
      args.optStrOf({"wait", "for", "duration", "until", "delay", "time"});
  if (!wait && old != nullptr && old->action == StepAction::Wait) {
    // The old wait is turned back into words and read like a new one, so a kept date formula is
    // checked against the present model.
    wait = old->untilText ? "until " + *old->untilText : durationText(old->minutes.value_or(0));
  }
  if (!wait) {
    throw OpError(OpErrorCode::MissingArgument,
                  "a wait step needs \"wait\": \"3 days\", or \"until due_date\"");
  }
  // An "until" argument is taken whole as the date formula, ahead of what the other keys say.
  std::optional<std::string> date = args.optStr("until");
  // "until due_date" leaves "due_date". The character after "until" must be a space, so "until"
  // alone or "untilx" goes on to parseDuration. The size test has to come before the index.
  if (!date && wait->starts_with("until") && wait->size() > 5 && isSpace((*wait)[5])) {
    std::string rest(base::trim(std::string_view(*wait).substr(5)));
    if (!rest.empty()) date = std::move(rest);
  }
  if (!date) {
    step.minutes = parseDuration(*wait);
    if (step.minutes) return;
    throw OpError(OpErrorCode::BadWait,
                  "\"" + *wait +
                      "\" is not a wait: say \"3 days\", \"2 hours\", or \"until "
                      "due_date\"");
  }
  try {
    StepFormula formula = stepExpression(model, home, *date);
    if (formula.type != FieldType::Date && formula.type != FieldType::Datetime) {
      throw FormulaError("wait until needs a date; this is " + formula.type.str());
    }
    step.until = std::move(formula.tree);
    step.untilText = std::move(formula.text);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, e.what());
  }
}

}  // namespace corvanta::detail
