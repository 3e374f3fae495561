#include "corvanta_core/outline/line_writers.h"

#include "outline/text_helpers.h"

namespace corvanta {
namespace {

std::string chartBracket(const Summary& summary, bool grouped) {
  const ChartKind byDefault = grouped ? ChartKind::Bar : ChartKind::Number;
  if (summary.chart == byDefault) return "";
  return " [" + summary.chart.str() + "]";
}

std::string assignments(const AppModel& model, const AutomationStep& step) {
  std::string text;
  for (const StepValue& value : step.values) {
    if (!text.empty()) text += ", ";
    text += fieldNameById(model, value.field) + " = " + detail::oneLine(value.text);
  }
  return text;
}

std::string messageBody(const AppModel& model, const AutomationStep& step) {
  std::string text = detail::quotedMessage(messageText(step.message));
  if (step.choose) text += " choose " + fieldNameById(model, *step.choose);
  if (!step.expects.empty()) {
    std::vector<std::string> names;
    for (const std::string& id : step.expects) names.push_back(fieldNameById(model, id));
    text += " expects " + detail::join(names, ", ");
  }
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
  text += stepBody(model, step);
  return text;
}

std::string stepBody(const AppModel& model, const AutomationStep& step) {
  switch (step.action.id()) {
    case StepAction::Update:
    case StepAction::Create:
      return assignments(model, step);
    case StepAction::Notify:
    case StepAction::Ask:
      return messageBody(model, step);
    case StepAction::Wait:
      if (step.untilText) return "until " + detail::oneLine(*step.untilText);
      return durationText(step.minutes.value_or(0));
    case StepAction::Unknown:
      break;
  }
  return "";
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
  for (const Entity& entity : model.entities) {
    if (const Field* field = entity.fieldById(fieldId)) return field->name;
  }
  return "?";
}

}  // namespace corvanta
