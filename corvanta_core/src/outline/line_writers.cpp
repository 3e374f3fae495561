#include "corvanta_core/outline/line_writers.h"

#include "outline/text_helpers.h"

namespace corvanta {
namespace {

std::string chartBracket(const Summary& summary, bool grouped) {
  const ChartKind byDefault = grouped ? ChartKind::Bar : ChartKind::Number;
  if (summary.chart == byDefault) return "";
  return " [" + summary.chart.str() + "]";
}

std::string_view fieldNameIn(const AppModel& model, std::string_view fieldId) {
  for (const Entity& entity : model.entities) {
    if (const Field* field = entity.fieldById(fieldId)) return field->name;
  }
  return "?";
}

// `nameOf` gives the name of a field by its id, as a view into the model.
template <typename NameOf>
std::string assignments(const NameOf& nameOf, const AutomationStep& step) {
  std::string text;
  for (const StepValue& value : step.values) {
    if (!text.empty()) text += ", ";
    text += nameOf(value.field);
    text += " = ";
    detail::appendOneLine(text, value.text);
  }
  return text;
}

template <typename NameOf>
std::string messageBody(const NameOf& nameOf, const AutomationStep& step) {
  std::string text = detail::quotedMessage(messageText(step.message));
  if (step.choose) {
    text += " choose ";
    text += nameOf(*step.choose);
  }
  if (!step.expects.empty()) {
    std::vector<std::string> names;
    for (const std::string& id : step.expects) names.emplace_back(nameOf(id));
    text += " expects " + detail::join(names, ", ");
  }
  return text;
}

template <typename NameOf>
std::string bodyOf(const NameOf& nameOf, const AutomationStep& step) {
  switch (step.action.id()) {
    case StepAction::Update:
    case StepAction::Create:
      return assignments(nameOf, step);
    case StepAction::Notify:
    case StepAction::Ask:
      return messageBody(nameOf, step);
    case StepAction::Wait:
      if (step.untilText) return "until " + detail::oneLine(*step.untilText);
      return durationText(step.minutes.value_or(0));
    case StepAction::Unknown:
      break;
  }
  return "";
}

template <typename NameOf>
std::string lineOf(const AppModel& model, const NameOf& nameOf, const AutomationStep& step) {
  std::string text = "step ";
  text += step.action.str();
  if (step.action == StepAction::Create) {
    const Entity* target = step.target ? model.entityById(*step.target) : nullptr;
    text += ' ';
    text += target ? std::string_view(target->name) : std::string_view("?");
  }
  if (step.toText) {
    text += " to ";
    detail::appendOneLine(text, *step.toText);
  }
  if (step.whenText) {
    text += " when ";
    detail::appendOneLine(text, *step.whenText);
  }
  text += ": ";
  text += bodyOf(nameOf, step);
  return text;
}

std::string unitWord(std::int64_t count, const char* unit) {
  std::string text = std::to_string(count) + " " + unit;
  return count == 1 ? text : text + "s";
}

}  // namespace

std::string summaryLine(const AppModel& model, const Summary& summary) {
  const Entity* entity = model.entityById(summary.entity);
  std::optional<std::string> grouping;
  if (entity) grouping = groupText(*entity, summary);
  std::vector<std::string> parts;
  parts.push_back("summary " + summary.name + chartBracket(summary, grouping.has_value()) + ": " +
                  measureText(summary) + " of " + (entity ? entity->name : "?"));
  if (grouping) parts.push_back("by " + *grouping);
  if (summary.filterText) parts.push_back("when " + detail::oneLine(*summary.filterText));
  return detail::join(parts, "; ");
}

std::string measureText(const Summary& summary) {
  if (!summary.exprText) return summary.fn.str();
  return summary.fn.str() + "(" + detail::oneLine(*summary.exprText) + ")";
}

std::optional<std::string> groupText(const Entity& entity, const Summary& summary) {
  if (!summary.groupBy) return std::nullopt;
  const Field* field = entity.fieldById(*summary.groupBy);
  if (!field) return std::nullopt;
  if (!summary.period) return field->name;
  return summary.period->str() + "(" + field->name + ")";
}

std::string automationLine(const Automation& automation) {
  std::string text = "automation " + automation.name + (automation.paused ? " (off)" : "") + ": " +
                     triggerText(automation);
  if (automation.whenText) text += " when " + detail::oneLine(*automation.whenText);
  return text;
}

std::string triggerText(const Automation& automation) {
  if (automation.on == AutomationEvent::Schedule) return "every " + automation.every.value_or("");
  if (automation.on == AutomationEvent::EnteredState)
    return "on entered " + automation.state.value_or("");
  return "on " + automation.on.str();
}

std::string stepLine(const AppModel& model, const AutomationStep& step) {
  return lineOf(
      model, [&](std::string_view id) { return fieldNameIn(model, id); }, step);
}

std::string stepLine(const AppModel& model, FieldNames& names, const AutomationStep& step) {
  return lineOf(
      model, [&](std::string_view id) { return names(id); }, step);
}

std::string stepBody(const AppModel& model, const AutomationStep& step) {
  return bodyOf([&](std::string_view id) { return fieldNameIn(model, id); }, step);
}

std::string durationText(std::int64_t minutes) {
  if (minutes % 10080 == 0) return unitWord(minutes / 10080, "week");
  if (minutes % 1440 == 0) return unitWord(minutes / 1440, "day");
  if (minutes % 60 == 0) return unitWord(minutes / 60, "hour");
  return unitWord(minutes, "minute");
}

std::string messageText(const std::vector<base::Json>& message) {
  std::string text;
  for (const base::Json& part : message) {
    if (part.is_string()) {
      text += part.get_ref<const std::string&>();
      continue;
    }
    if (!part.is_object()) continue;
    const auto field = part.find("text");
    if (field == part.end() || !field->is_string()) continue;
    text += '{';
    text += field->get_ref<const std::string&>();
    text += '}';
  }
  return text;
}

std::string fieldNameById(const AppModel& model, const std::string& fieldId) {
  return std::string(fieldNameIn(model, fieldId));
}

std::string_view FieldNames::operator()(std::string_view fieldId) {
  if (!_built) {
    std::size_t count = 0;
    for (const Entity& entity : _model.entities) count += entity.fields.size();
    _byId.reserve(count);
    // The first field with an id keeps it, as in a search in model order.
    for (const Entity& entity : _model.entities) {
      for (const Field& field : entity.fields) _byId.emplace(field.id, field.name);
    }
    _built = true;
  }
  const auto found = _byId.find(fieldId);
  return found == _byId.end() ? std::string_view("?") : found->second;
}

}  // namespace corvanta
