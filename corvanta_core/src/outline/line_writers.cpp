/*
 * Turns summaries, automations and their steps from the model back into outline lines. Step text
 * comes from one chain of templates, from the whole line down to its body, which appends pieces to
 * an output that is either a string or a matcher, so writing a line and comparing with one follow
 * the same grammar. The chain gets field names through a callable, which either searches the model
 * for each id or asks a map filled on first use. An id that is not found is written as "?".
 */
#include "corvanta_core/outline/line_writers.h"

#include <charconv>
#include <iterator>

#include "outline/text_helpers.h"

namespace corvanta {
namespace {

std::string chartBracket(const Summary& summary, bool grouped) {
  // The default chart depends on the grouping, and a chart equal to it is left out: Bar gives no
  // bracket on a grouped summary but is written out on an ungrouped one.
  const ChartKind byDefault = grouped ? ChartKind::Bar : ChartKind::Number;
  if (summary.chart == byDefault) return "";
  return " [" + summary.chart.str() + "]";
}

// Searches the entities in model order, so the first field with the id wins. The result is a view
// of the field's own name and must not outlive it.
std::string_view fieldNameIn(const AppModel& model, std::string_view fieldId) {
  for (const Entity& entity : model.entities) {
    if (const Field* field = entity.fieldById(fieldId)) return field->name;
  }
  return "?";
}

// Takes a step line's pieces in turn and tells whether they make `line`
// once the white space of both is left out, as detail::sameBare tells of
// the whole line, without writing the line.
class BareMatch {
 public:
  // Keeps only a view, so the line must outlive the match.
  explicit BareMatch(std::string_view line) : _line(line) {}

  BareMatch& operator+=(std::string_view piece) {
    if (!_same) return *this;
    // A line written as the model writes it holds each piece as it is.
    if (_line.substr(_at, piece.size()) == piece) {
      // Nothing is consumed unless the whole piece fits, so the slower loop below starts from the
      // same place. For the piece " = " against "=b" this test fails, and the loop then drops the
      // blanks and matches "=".
      _at += piece.size();
      return *this;
    }
    for (char c : piece) {
      *this += c;
      if (!_same) break;
    }
    return *this;
  }

  BareMatch& operator+=(char c) {
    // A mismatch is final: every later piece returns at once, so the writers need no check of
    // their own.
    if (!_same || detail::isSpace(c)) return *this;
    while (_at < _line.size() && detail::isSpace(_line[_at])) ++_at;
    if (_at == _line.size() || _line[_at] != c) {
      _same = false;
      return *this;
    }
    ++_at;
    return *this;
  }

  // Whether the pieces given make the whole line.
  bool same() {
    if (!_same) return false;
    while (_at < _line.size() && detail::isSpace(_line[_at])) ++_at;
    // Text left over in the line means that the pieces made only its beginning, which is no match.
    return _at == _line.size();
  }

 private:
  std::string_view _line;
  std::size_t _at = 0;
  bool _same = true;
};

// The message as the step line writes it: detail::quotedMessage of its
// text.
void appendQuoted(std::string& out, const std::vector<base::Json>& message) {
  out += detail::quotedMessage(messageText(message));
}

// The same, part by part: a match leaves out the blanks that line breaks
// become.
void appendQuoted(BareMatch& out, const std::vector<base::Json>& message) {
  // Writes each quote in the text as \" so that a"b becomes a\"b. The outer quotes and the braces
  // are added outside this helper and stay unescaped.
  auto quoted = [&](std::string_view text) {
    for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
      out += text.substr(0, quote);
      out += std::string_view("\\\"");
      text.remove_prefix(quote + 1);
    }
    out += text;
  };
  out += '"';
  for (const base::Json& part : message) {
    if (part.is_string()) {
      quoted(part.get_ref<const std::string&>());
      continue;
    }
    // Skips the same parts as messageText does. The two walks must agree, or a line just written
    // from a step would not match that step.
    if (!part.is_object()) continue;
    const auto field = part.find("text");
    if (field == part.end() || !field->is_string()) continue;
    out += '{';
    quoted(field->get_ref<const std::string&>());
    out += '}';
  }
  out += '"';
}

// Appends the text with its line breaks made blanks; a match leaves out
// white space anyway.
inline void appendLine(std::string& out, std::string_view text) {
  detail::appendOneLine(out, text);
}
inline void appendLine(BareMatch& out, std::string_view text) { out += text; }

// durationText, appended to `out`.
template <typename Out>
void appendDuration(Out& out, std::int64_t minutes) {
  auto unit = [&](std::int64_t count, std::string_view word) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), count).ptr;
    out += std::string_view(digits, static_cast<std::size_t>(end - digits));
    out += ' ';
    out += word;
    if (count != 1) out += 's';
  };
  // Takes the largest unit that divides the minutes evenly, so the order matters: 1440 is "1 day",
  // not "24 hours". 1500 gives "25 hours", 90 gives "90 minutes", and 0 divides by everything and
  // gives "0 weeks".
  if (minutes % 10080 == 0) return unit(minutes / 10080, "week");
  if (minutes % 1440 == 0) return unit(minutes / 1440, "day");
  if (minutes % 60 == 0) return unit(minutes / 60, "hour");
  unit(minutes, "minute");
}

// `nameOf` gives the name of a field by its id, as a view into the model.
template <typename Out, typename NameOf>
void assignments(Out& out, const NameOf& nameOf, const AutomationStep& step) {
  bool first = true;
  for (const StepValue& value : step.values) {
    if (!first) out += std::string_view(", ");
    first = false;
    out += nameOf(value.field);
    out += std::string_view(" = ");
    appendLine(out, value.text);
  }
}

// The choice and the expected fields follow the closing quote, in that order, as in "Hi" choose a
// expects b, c.
template <typename Out, typename NameOf>
void messageBody(Out& out, const NameOf& nameOf, const AutomationStep& step) {
  appendQuoted(out, step.message);
  if (step.choose) {
    out += std::string_view(" choose ");
    out += nameOf(*step.choose);
  }
  if (!step.expects.empty()) {
    out += std::string_view(" expects ");
    bool first = true;
    for (const std::string& id : step.expects) {
      if (!first) out += std::string_view(", ");
      first = false;
      out += nameOf(id);
    }
  }
}

template <typename Out, typename NameOf>
void bodyOf(Out& out, const NameOf& nameOf, const AutomationStep& step) {
  switch (step.action.id()) {
    case StepAction::Update:
    case StepAction::Create:
      assignments(out, nameOf, step);
      return;
    case StepAction::Notify:
    case StepAction::Ask:
      messageBody(out, nameOf, step);
      return;
    case StepAction::Wait:
      // The until text wins over the minutes when both are set; with neither, the wait is written
      // as zero minutes.
      if (step.untilText) {
        out += std::string_view("until ");
        appendLine(out, *step.untilText);
        return;
      }
      appendDuration(out, step.minutes.value_or(0));
      return;
    case StepAction::Unknown:
      break;
  }
}

template <typename Out, typename NameOf>
void lineOf(Out& out, const AppModel& model, const NameOf& nameOf, const AutomationStep& step) {
  out += std::string_view("step ");
  out += step.action.text();
  // Only a create step names an entity in its head.
  if (step.action == StepAction::Create) {
    const Entity* target = step.target ? model.entityById(*step.target) : nullptr;
    out += ' ';
    out += target ? std::string_view(target->name) : std::string_view("?");
  }
  // The recipient comes before the condition, the order in which the step line pattern takes them.
  if (step.toText) {
    out += std::string_view(" to ");
    appendLine(out, *step.toText);
  }
  if (step.whenText) {
    out += std::string_view(" when ");
    appendLine(out, *step.whenText);
  }
  out += std::string_view(": ");
  bodyOf(out, nameOf, step);
}

}  // namespace

std::string summaryLine(const AppModel& model, const Summary& summary) {
  const Entity* entity = model.entityById(summary.entity);
  std::optional<std::string> grouping;
  // Resolved before the line is put together because both the chart's default and the "by" part
  // depend on it. A grouping whose entity or field is missing counts as none.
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

// Looks for the field in this entity only. With a period p, a field f is written as p(f).
std::optional<std::string> groupText(const Entity& entity, const Summary& summary) {
  if (!summary.groupBy) return std::nullopt;
  const Field* field = entity.fieldById(*summary.groupBy);
  if (!field) return std::nullopt;
  if (!summary.period) return field->name;
  return summary.period->str() + "(" + field->name + ")";
}

std::string automationLine(const Automation& automation) {
  // Only a paused automation carries a state, written "(off)" although the line reader also takes
  // "(paused)" and "(on)".
  std::string text = "automation " + automation.name + (automation.paused ? " (off)" : "") + ": " +
                     triggerText(automation);
  if (automation.whenText) text += " when " + detail::oneLine(*automation.whenText);
  return text;
}

std::string triggerText(const Automation& automation) {
  // A schedule and an entered state carry a detail of their own; other events are written by their
  // word alone.
  if (automation.on == AutomationEvent::Schedule) return "every " + automation.every.value_or("");
  if (automation.on == AutomationEvent::EnteredState)
    return "on entered " + automation.state.value_or("");
  return "on " + automation.on.str();
}

std::string stepLine(const AppModel& model, const AutomationStep& step) {
  std::string text;
  lineOf(
      text, model, [&](std::string_view id) { return fieldNameIn(model, id); }, step);
  return text;
}

// Suits writing many steps, since the names object fills its map once instead of searching the
// model for each id.
std::string stepLine(const AppModel& model, FieldNames& names, const AutomationStep& step) {
  std::string text;
  lineOf(
      text, model, [&](std::string_view id) { return names(id); }, step);
  return text;
}

// Builds no line to compare. White space is ignored everywhere, inside the quoted message too.
bool sameStepLine(const AppModel& model, FieldNames& names, const AutomationStep& step,
                  std::string_view line) {
  BareMatch match(line);
  lineOf(
      match, model, [&](std::string_view id) { return names(id); }, step);
  return match.same();
}

std::string stepBody(const AppModel& model, const AutomationStep& step) {
  std::string text;
  bodyOf(
      text, [&](std::string_view id) { return fieldNameIn(model, id); }, step);
  return text;
}

std::string durationText(std::int64_t minutes) {
  std::string text;
  appendDuration(text, minutes);
  return text;
}

// Field parts appear as their text in braces. Quotes are left as they are here; escaping belongs
// to the step line.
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
  // The first call fills the map and later ones only look up, so a field added to the model after
  // that is not found. That call also changes the object, so threads must not share one without a
  // lock.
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
