/*
 * Writes an application model as outline text, in a compact or an expanded layout. Both entry
 * points go through outlineOf, which builds one string: the app line, the note, the given entities
 * and then the model's summaries. The compact layout puts an entity's fields on its head line with
 * their notes above it; the expanded one gives each field a line of its own. Transitions, rules,
 * lists, views and automations come from logicLines in both. The public line and token writers add
 * no line break; their callers do.
 */
#include "corvanta_core/outline/render.h"

#include "corvanta_core/outline/line_writers.h"
#include "outline/diff_support.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using Lines = std::vector<std::string>;

// Appends the line with its line break.
void addLine(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

// Appends each line with its line break.
void appendLines(std::string& out, const Lines& lines) {
  for (const std::string& line : lines) addLine(out, line);
}

// The main states are joined by ">" and the side states follow, each after a "|": order Open, Done
// and side Cancelled, Parked give "Status(Open>Done|Cancelled|Parked)".
std::string statusToken(const Field& field, const StatusFlow& states) {
  std::string text = field.name + "(" + detail::join(states.order, ">");
  if (!states.side.empty()) text += "|" + detail::join(states.side, "|");
  return text + ")";
}

std::string token(const Entity& entity, const Field& field) {
  if (field.type == FieldType::Status && entity.states) return statusToken(field, *entity.states);
  return fieldToken(field);
}

// Compact layout: "# <field>: <first line>", then "#   <line>" for the rest;
// an empty line is "#" alone, which the reader keeps in the field's note as a
// "#   " line follows it. No comment line ends in blanks.
Lines fieldComment(const Field& field) {
  if (!field.note) return {};
  Lines lines;
  for (std::string_view line : detail::splitLines(*field.note)) {
    // An empty list marks the first line. For a field Due the note lines "Noon", "" and "or later"
    // give "# Due: Noon", "#" and "#   or later", as trimEnd cuts the blanks after the lone "#".
    lines.push_back(detail::trimEnd(
        (lines.empty() ? "# " + field.name + ": " : std::string("#   ")) + std::string(line)));
  }
  return lines;
}

std::string ruleLine(const Rule& rule) {
  return "rule " + rule.name + ": " + detail::oneLine(rule.checkText) + " else " +
         detail::quotedMessage(rule.message);
}

// The note's comment lines, then the line, both indented.
void addNoted(std::string& out, const std::optional<std::string>& note, std::string_view line) {
  appendLines(out, commentLines(note, "  "));
  out += "  ";
  addLine(out, line);
}

// `names` is an index of `model`.
void logicLines(std::string& out, const AppModel& model, FieldNames& names, const Entity& entity) {
  if (entity.states) {
    for (const Transition& transition : entity.states->transitions) {
      // An automatic transition gets no line, and its note is left out with it.
      if (!transition.isAuto) addNoted(out, transition.note, transitionLine(transition));
    }
  }
  for (const Rule& rule : entity.rules) addNoted(out, rule.note, ruleLine(rule));
  if (entity.list) addNoted(out, entity.list->note, listLine(entity));
  for (const SavedView& view : entity.views) addNoted(out, view.note(), viewLine(entity, view));
  for (const Automation& automation : entity.automations) {
    addNoted(out, automation.note, automationLine(automation));
    for (const AutomationStep& step : automation.steps) {
      out += "    ";
      addLine(out, stepLine(model, names, step));
    }
  }
}

void compactEntity(std::string& out, const AppModel& model, FieldNames& names,
                   const Entity& entity) {
  appendLines(out, commentLines(entity.note));
  // The fields share the head line, so their notes must stand above it, each opening with the
  // field's name to tell whose it is.
  for (const Field& field : entity.fields) appendLines(out, fieldComment(field));
  // Bounds the trimming below to this head line, so that it cannot eat the line breaks written
  // before it.
  const std::size_t head = out.size();
  out += entity.name;
  out += ' ';
  out += detail::kindBracket(entity);
  out += ' ';
  bool first = true;
  for (const Field& field : entity.fields) {
    if (!first) out += ", ";
    first = false;
    out += token(entity, field);
  }
  // The head line ends without white space (an entity without fields).
  while (out.size() > head && detail::isSpace(out.back())) out.pop_back();
  out += '\n';
  logicLines(out, model, names, entity);
}

void expandedEntity(std::string& out, const AppModel& model, FieldNames& names,
                    const Entity& entity) {
  appendLines(out, commentLines(entity.note));
  out += entity.name;
  out += ' ';
  addLine(out, detail::kindBracket(entity));
  for (const Field& field : entity.fields) addNoted(out, field.note, token(entity, field));
  logicLines(out, model, names, entity);
  // A blank line parts the entities; outlineOf trims the last one when no summary follows.
  out += '\n';
}

// Joins the parts in a fixed order, as in "Name, Due; when Paid; sort -Due; group by Owner". The
// condition comes from the caller: listLine passes none, viewLine its filter text.
std::string specText(const Entity& entity, const ListSpec& spec,
                     const std::optional<std::string>& condition) {
  Lines parts;
  if (!spec.columns.empty()) {
    Lines names;
    for (const std::string& id : spec.columns) {
      // Columns are stored as field ids; an id for which the entity has no field is left out
      // without a message.
      if (const Field* field = entity.fieldById(id)) names.push_back(field->name);
    }
    parts.push_back(detail::join(names, ", "));
  }
  if (condition) parts.push_back("when " + detail::oneLine(*condition));
  if (auto sort = specSort(entity, spec)) parts.push_back("sort " + *sort);
  if (spec.groupBy) {
    if (const Field* field = entity.fieldById(*spec.groupBy))
      parts.push_back("group by " + field->name);
  }
  return detail::join(parts, "; ");
}

// The app's head and note, the given entities and every summary: the lines
// joined by line breaks, without white space at the end. Each entity's
// lines go into the text as they are made; a large model has many.
template <typename Entities>
std::string outlineOf(const AppModel& model, const Entities& entities, OutlineLayout layout) {
  std::string out = "app " + model.name + "\n";
  if (model.note) {
    appendLines(out, commentLines(model.note));
    out += '\n';
  }
  // The test is on the model, not on `entities`: a model without entities ends here, before its
  // summaries, while an empty selection from a filled model still gets them.
  if (model.entities.empty()) {
    out += "(no entities yet)";
    return detail::trimEnd(out);
  }
  // Built on the first field name a step line needs.
  FieldNames names(model);
  for (const Entity& entity : entities) {
    if (layout == OutlineLayout::Expanded) {
      expandedEntity(out, model, names, entity);
    } else {
      compactEntity(out, model, names, entity);
    }
  }
  for (const Summary& summary : model.summaries) {
    appendLines(out, commentLines(summary.note));
    addLine(out, summaryLine(model, summary));
  }
  while (!out.empty() && detail::isSpace(out.back())) out.pop_back();
  return out;
}

}  // namespace

std::string outline(const AppModel& model, OutlineLayout layout) {
  return outlineOf(model, model.entities, layout);
}

namespace detail {

// Writes the entities in the order of the list; the loop's const Entity& takes a reference_wrapper
// as well as an Entity. The summaries are those of the whole model, whichever entities are given.
std::string compactOutlineOf(const AppModel& model,
                             const std::vector<std::reference_wrapper<const Entity>>& entities) {
  return outlineOf(model, entities, OutlineLayout::Compact);
}

}  // namespace detail

std::vector<std::string> commentLines(const std::optional<std::string>& note,
                                      std::string_view indent) {
  if (!note) return {};
  Lines lines;
  for (std::string_view line : detail::splitLines(*note)) {
    lines.push_back(detail::trimEnd(std::string(indent) + "# " + std::string(line)));
  }
  return lines;
}

std::string fieldToken(const Field& field) {
  // Lines, auto numbers and formulas are written without the star, even when the field is
  // required. A required reference Owner to many of Person gives "Owner->Person[]*".
  const std::string mark = field.required ? "*" : "";
  if (field.type == FieldType::Text) return field.name + mark;
  if (field.type == FieldType::Choice) {
    Lines options;
    for (const std::string& option : field.options.value_or(Lines{})) {
      options.push_back(detail::optionText(option));
    }
    return field.name + "[" + detail::join(options, "|") + "]" + mark;
  }
  if (field.type == FieldType::Ref) {
    return field.name + "->" + field.target.value_or("") + (field.many ? "[]" : "") + mark;
  }
  if (field.type == FieldType::Lines) return field.name + "->" + field.target.value_or("");
  if (field.type == FieldType::AutoNumber) return field.name + ":auto";
  if (field.type == FieldType::Formula) {
    // Without a formula text the token ends in "=?", so it still shows a formula's "=".
    return field.name + "=" + detail::oneLine(field.formulaText.value_or("?"));
  }
  return field.name + ":" + field.type.str() + mark;
}

std::string transitionLine(const Transition& transition) {
  std::string text = "transition " + transition.name + ": " + transition.from + ">" + transition.to;
  // With both a condition and required fields the line reads "transition Close: Open>Done when
  // Paid, requires Owner, Due".
  if (transition.whenText) text += " when " + detail::oneLine(*transition.whenText);
  if (!transition.require.empty()) text += ", requires " + detail::join(transition.require, ", ");
  return text;
}

std::string listLine(const Entity& entity) {
  if (!entity.list || entity.list->isEmpty()) return "list: as derived";
  return "list: " + specText(entity, *entity.list, std::nullopt);
}

std::string viewLine(const Entity& entity, const SavedView& view) {
  Lines parts;
  std::string spec = specText(entity, view.spec, view.filterText);
  if (!spec.empty()) parts.push_back(std::move(spec));
  if (view.home) parts.emplace_back("on home");
  std::string text =
      "view " + view.name + (view.kind == ViewKind::List ? "" : " [" + view.kind.str() + "]") + ":";
  // A view with no parts ends in "all". One of kind List, sorted by Due descending and on home,
  // reads "view Late: sort -Due; on home".
  return text + (parts.empty() ? " all" : " " + detail::join(parts, "; "));
}

std::optional<std::string> specSort(const Entity& entity, const ListSpec& spec) {
  if (!spec.sort) return std::nullopt;
  const Field* field = entity.fieldById(*spec.sort);
  // A sort id without a field is answered like no sort at all, so specText writes no sort part for
  // it.
  if (!field) return std::nullopt;
  return (spec.descending ? "-" : "") + field->name;
}

}  // namespace corvanta
