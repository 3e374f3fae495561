/*
 * Builds, straight from a model, the record that parsing its outline should give. It walks the
 * entities and summaries, turns field and entity ids into names, and leaves out what the outline
 * does not carry. Sort, trigger, step, measure and grouping texts come from the same functions
 * that serve the writer, so a comparison tests how they are read and not how they are worded. The
 * printing functions at the end show the records when a comparison fails.
 */
#include "expected_reading.h"

#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/render.h"

namespace corvanta::outline_testing {
namespace {

// Puts a text on one line as the outline does. A CR before an LF is skipped and the LF becomes the
// blank, so "a\r\nb" gives "a b", while two line breaks in a row give two blanks.
std::string flat(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return out;
}

// Keeps a missing text apart from an empty one.
std::optional<std::string> flat(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return flat(*text);
}

// Copies a property only for the types whose outline shows it. A target left on a text field, for
// example, stays out of the expected record.
OutlineField fieldReading(const Field& field) {
  OutlineField out;
  out.name = field.name;
  out.type = field.type;
  out.note = field.note;
  if (field.type == FieldType::Ref || field.type == FieldType::Lines) out.target = field.target;
  if (field.type == FieldType::Ref) out.many = field.many;
  if (field.type == FieldType::Choice)
    out.options = field.options.value_or(std::vector<std::string>{});
  // A formula field without a text reads as "?".
  if (field.type == FieldType::Formula) out.formula = flat(field.formulaText.value_or("?"));
  // The required mark is not expected on formulas, lines and automatic numbers, even when the
  // model has it set.
  out.required = field.required && field.type != FieldType::Formula &&
                 field.type != FieldType::Lines && field.type != FieldType::AutoNumber;
  return out;
}

// Keeps the order of the columns and passes over ids that no field of the entity has.
std::vector<std::string> columnNames(const Entity& entity, const ListSpec& spec) {
  std::vector<std::string> names;
  for (const std::string& id : spec.columns) {
    if (const Field* field = entity.fieldById(id)) names.push_back(field->name);
  }
  return names;
}

// Covers what lists and views share. The caller adds the filter or the note.
OutlineSpec specReading(const Entity& entity, const ListSpec& spec) {
  OutlineSpec out;
  out.columns = columnNames(entity, spec);
  out.sort = specSort(entity, spec);
  if (spec.groupBy) {
    if (const Field* field = entity.fieldById(*spec.groupBy)) out.groupBy = field->name;
  }
  return out;
}

OutlineAutomation automationReading(const AppModel& model, const Automation& automation) {
  OutlineAutomation out;
  out.name = automation.name;
  out.paused = automation.paused;
  out.trigger = triggerText(automation);
  out.when = flat(automation.whenText);
  out.note = automation.note;
  for (const AutomationStep& step : automation.steps) {
    OutlineStep s;
    s.action = step.action;
    s.body = stepBody(model, step);
    if (step.action == StepAction::Create) {
      // A create step whose target is not set or not found names its entity "?". For other actions
      // the entity stays unset.
      const Entity* target = step.target ? model.entityById(*step.target) : nullptr;
      s.entity = target ? target->name : "?";
    }
    s.when = flat(step.whenText);
    s.to = flat(step.toText);
    // The reader keeps the line trimmed, as a create step without values ends
    // in ": ".
    s.line = stepLine(model, step);
    while (!s.line.empty() && s.line.back() == ' ') s.line.pop_back();
    out.steps.push_back(std::move(s));
  }
  return out;
}

// Without states, neither the flow nor any transition is expected.
void addStates(const Entity& entity, OutlineEntity& out) {
  if (!entity.states) return;
  OutlineStates states;
  states.order = entity.states->order;
  states.side = entity.states->side;
  // The flow record takes its name and note from the status field, which entityReading keeps out
  // of the ordinary fields.
  for (const Field& field : entity.fields) {
    if (field.type != FieldType::Status) continue;
    states.name = field.name;
    states.note = field.note;
  }
  out.states = std::move(states);
  for (const Transition& t : entity.states->transitions) {
    // Automatic transitions are not part of the outline.
    if (t.isAuto) continue;
    out.transitions.push_back(
        OutlineTransition{t.name, t.from, t.to, flat(t.whenText), t.require, t.note});
  }
}

// Follows the entity's own order for fields, rules, views and automations, so a reader that
// shuffled them would fail the comparison.
OutlineEntity entityReading(const AppModel& model, const Entity& entity) {
  OutlineEntity out;
  out.name = entity.name;
  out.kind = entity.kind;
  out.parent = entity.kind == EntityKind::Line ? entity.parent : std::nullopt;
  out.note = entity.note;
  for (const Field& field : entity.fields) {
    // A status field without a flow has no states record to go to and stays an ordinary field.
    if (field.type == FieldType::Status && entity.states) continue;
    out.fields.push_back(fieldReading(field));
  }
  addStates(entity, out);
  for (const Rule& rule : entity.rules) {
    out.rules.push_back(
        OutlineRule{rule.name, flat(rule.checkText), flat(rule.message), rule.note});
  }
  if (entity.list) {
    out.list = specReading(entity, *entity.list);
    // A list's note sits on its spec, while a view's note below sits on the view itself.
    out.list->note = entity.list->note;
  }
  for (const SavedView& view : entity.views) {
    OutlineSpec spec = specReading(entity, view.spec);
    spec.when = flat(view.filterText);
    out.views.push_back(OutlineView{view.name, view.kind, spec, view.home, view.note()});
  }
  for (const Automation& automation : entity.automations) {
    out.automations.push_back(automationReading(model, automation));
  }
  return out;
}

OutlineSummary summaryReading(const AppModel& model, const Summary& summary) {
  OutlineSummary out;
  out.name = summary.name;
  out.measure = measureText(summary);
  const Entity* entity = model.entityById(summary.entity);
  out.entity = entity ? entity->name : "?";
  std::optional<std::string> grouping;
  if (entity) grouping = groupText(*entity, summary);
  // The chart is expected only where it differs from the default, bar with a grouping and number
  // without. A bar chart without grouping is therefore recorded, and one with grouping is left
  // unset. A summary whose entity is not found counts as not grouped.
  if (summary.chart != (grouping ? ChartKind::Bar : ChartKind::Number)) out.chart = summary.chart;
  out.groupBy = grouping;
  out.when = flat(summary.filterText);
  out.note = summary.note;
  return out;
}

}  // namespace

ParsedOutline expectedReading(const AppModel& model) {
  ParsedOutline out;
  out.note = model.note;
  for (const Entity& entity : model.entities) out.entities.push_back(entityReading(model, entity));
  // With no entities the summaries are left out, even if the model has some; the app's note is
  // kept.
  if (model.entities.empty()) return out;
  for (const Summary& summary : model.summaries)
    out.summaries.push_back(summaryReading(model, summary));
  return out;
}

}  // namespace corvanta::outline_testing

namespace corvanta {
namespace {

// Quotes tell an empty text, "", from a missing one, null.
std::string show(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("null");
}

std::string show(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

std::string show(const OutlineSpec& spec) {
  return "{columns " + show(spec.columns) + " when " + show(spec.when) + " sort " +
         show(spec.sort) + " group " + show(spec.groupBy) + " note " + show(spec.note) + "}";
}

}  // namespace

// GoogleTest finds these by argument-dependent lookup, so they must stay in the namespace of the
// records they print.
void PrintTo(const OutlineField& v, std::ostream* out) {
  *out << "{" << v.name << " " << v.type << " target " << show(v.target) << " many " << v.many
       << " options " << (v.options ? show(*v.options) : "null") << " required " << v.required
       << " formula " << show(v.formula) << " note " << show(v.note) << "}";
}
void PrintTo(const OutlineStates& v, std::ostream* out) {
  *out << "{" << v.name << " " << show(v.order) << " " << show(v.side) << " note " << show(v.note)
       << "}";
}
void PrintTo(const OutlineTransition& v, std::ostream* out) {
  *out << "{" << v.name << " " << v.from << ">" << v.to << " when " << show(v.when) << " requires "
       << show(v.require) << " note " << show(v.note) << "}";
}
void PrintTo(const OutlineRule& v, std::ostream* out) {
  *out << "{" << v.name << " check " << v.check << " message " << v.message << " note "
       << show(v.note) << "}";
}
void PrintTo(const OutlineSpec& v, std::ostream* out) { *out << show(v); }
void PrintTo(const OutlineView& v, std::ostream* out) {
  *out << "{" << v.name << " " << v.kind << " " << show(v.spec) << " home " << v.home << " note "
       << show(v.note) << "}";
}
void PrintTo(const OutlineSummary& v, std::ostream* out) {
  *out << "{" << v.name << " " << v.measure << " of " << v.entity << " chart "
       << show(v.chart ? std::optional<std::string>(v.chart->str()) : std::nullopt) << " by "
       << show(v.groupBy) << " when " << show(v.when) << " note " << show(v.note) << "}";
}
void PrintTo(const OutlineStep& v, std::ostream* out) {
  *out << "{" << v.action << " body " << v.body << " entity " << show(v.entity) << " when "
       << show(v.when) << " to " << show(v.to) << " line " << v.line << "}";
}
void PrintTo(const OutlineAutomation& v, std::ostream* out) {
  *out << "{" << v.name << " paused " << v.paused << " trigger " << v.trigger << " when "
       << show(v.when) << " note " << show(v.note) << " steps";
  // Prints the steps through their own overload, so a difference in one step shows inside its
  // automation.
  for (const OutlineStep& step : v.steps) PrintTo(step, out);
  *out << "}";
}

}  // namespace corvanta
