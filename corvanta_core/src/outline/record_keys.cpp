// The comparison keys and argument builders of the parsed-outline records,
// which the outline diff uses.

#include "corvanta_core/naming.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/schedule.h"
#include "outline/diff_support.h"
#include "outline/patterns.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using detail::bare;

// Stands between the parts of a key, so that ("ab", "c") and ("a", "bc") give different keys.
constexpr char kSeparator = '\0';

// The text without white space, the empty text for none, without a copy of
// the text.
std::string bareOf(const std::optional<OutlineText>& text) { return bare(detail::textOf(text)); }

// An empty part still gets its separator, so a missing value cannot shift the ones after it: {"a",
// "", "b"} becomes a, two separators, b.
std::string keyOf(std::initializer_list<std::string> parts) {
  std::string key;
  bool first = true;
  for (const std::string& part : parts) {
    if (!first) key += kSeparator;
    key += part;
    first = false;
  }
  return key;
}

// The text with the backslash taken out before each double quote.
std::string unescapedQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skipping the backslash leaves the quote to the next pass, which copies it. A backslash
    // before anything else, or at the end of the text, stays.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') continue;
    out += text[i];
  }
  return out;
}

// The message arguments of a notify or ask step.
void addMessage(base::Json& args, StepAction action, std::string_view body) {
  const detail::OutlinePatterns& p = detail::outlinePatterns();
  if (action == StepAction::Ask) {
    // An ask body that matches sets both "choose" and "expects", with the empty text for the one
    // whose word is not there. One that does not match falls through to the plain message below
    // and sets neither.
    if (auto m = detail::matchOf(p.askBody, body)) {
      const std::string word = detail::groupOf(*m, 2).value_or("");
      const std::string rest(detail::trimmed(m->str(3)));
      args["message"] = unescapedQuotes(m->str(1));
      args["choose"] = word == "choose" ? rest : "";
      args["expects"] = word == "expects" ? rest : "";
      return;
    }
  }
  auto m = detail::matchOf(p.quotedBody, body);
  args["message"] = unescapedQuotes(m ? m->str(1) : body);
}

}  // namespace

namespace detail {

// The parts point into the field (options.read is the address of its options), so the field must
// outlive them.
FieldKeyParts keyParts(const OutlineField& field) {
  FieldKeyParts::Options options;
  if (field.options) options.read = &*field.options;
  return FieldKeyParts{field.type, textOf(field.target), field.many, options,
                       textOf(field.formula)};
}

// Compares what key() would join, without building the two keys. The field's name is no part of
// it, so a rename alone leaves the keys the same.
bool sameKey(const FieldKeyParts& a, const FieldKeyParts& b) {
  if (a.type != b.type || a.target != b.target || a.many != b.many ||
      !sameBare(a.formula, b.formula)) {
    return false;
  }
  const std::size_t count = a.options.size();
  // Lists of different lengths can still join to the same text ("" and [""]).
  if (count != b.options.size()) return normalOptions(a.options) == normalOptions(b.options);
  for (std::size_t i = 0; i < count; ++i) {
    // normaliseName runs only when the two options differ as written, which spares equal lists the
    // work.
    if (a.options[i] != b.options[i] &&
        normaliseName(a.options[i]) != normaliseName(b.options[i])) {
      return false;
    }
  }
  return true;
}

std::string normalOptions(const FieldKeyParts::Options& options) {
  std::vector<std::string> normal;
  for (std::size_t i = 0; i < options.size(); ++i) normal.push_back(normaliseName(options[i]));
  return join(normal, "|");
}

}  // namespace detail

bool OutlineField::sameKey(const OutlineField& other) const {
  return detail::sameKey(detail::keyParts(*this), detail::keyParts(other));
}

std::string OutlineField::key() const {
  return keyOf({type.str(), std::string(detail::textOf(target)), many ? "true" : "false",
                detail::normalOptions(detail::keyParts(*this).options), bareOf(formula)});
}

// White space in the condition does not count, as bareOf drops it, whereas sort and groupBy go in
// as written.
std::string OutlineSpec::key() const {
  return keyOf({detail::join(columns, ","), bareOf(when), sort.value_or(""), groupBy.value_or("")});
}

bool OutlineSpec::sameKey(const OutlineSpec& other) const {
  // Columns are names; equal lists join to the same text, and only others
  // need the joined texts.
  const bool sameColumns =
      columns == other.columns || detail::join(columns, ",") == detail::join(other.columns, ",");
  // A sort or group that is absent compares equal to an empty one, just as value_or("") makes them
  // equal in key().
  return sameColumns && detail::sameBare(detail::textOf(when), detail::textOf(other.when)) &&
         detail::textOf(sort) == detail::textOf(other.sort) &&
         detail::textOf(groupBy) == detail::textOf(other.groupBy);
}

ChartWord OutlineSummary::effectiveChart() const {
  if (chart) return *chart;
  return groupBy ? ChartKind::Bar : ChartKind::Number;
}

// Takes the effective chart, so a grouped summary without a chart has the same key as one that
// names ChartKind::Bar, and an ungrouped one the same as with ChartKind::Number.
std::string OutlineSummary::key() const {
  return keyOf({effectiveChart().str(), bare(measure), entity, bareOf(groupBy), bareOf(when)});
}

// The action decides the keys: update and create give "values", ask and notify "message" and "to",
// wait "wait". "when" is set whatever the action, empty when there is no condition.
base::Json OutlineStep::args(const std::string& automationPath, int n) const {
  base::Json args = base::Json::object();
  args["automation"] = automationPath;
  args["n"] = n;
  args["action"] = action.text();
  if (entity) args["entity"] = *entity;
  const bool assigns = action == StepAction::Update || action == StepAction::Create;
  const bool messages = action == StepAction::Ask || action == StepAction::Notify;
  if (assigns) args["values"] = std::string(body.view());
  if (messages) addMessage(args, action, body);
  if (action == StepAction::Wait) args["wait"] = std::string(body.view());
  if (messages) args["to"] = to.value_or("");
  args["when"] = when.value_or("");
  return args;
}

std::string OutlineAutomation::normalTrigger() const {
  const std::string_view text = detail::trimmed(trigger);
  // The pattern needs the word first; other triggers spare the matcher.
  if (!text.starts_with("every")) return trigger;
  // The schedule's own text replaces the wording, so spellings that parseEvery reads to the same
  // text give one trigger. If the match or parseEvery fails, the trigger comes back as written,
  // untrimmed.
  if (auto m = detail::matchOf(detail::outlinePatterns().everyTrigger, text)) {
    if (auto schedule = parseEvery(m->str(1))) return "every " + schedule->text;
  }
  return trigger;
}

base::Json OutlineAutomation::args(const std::string& entity) const {
  base::Json args = base::Json::object();
  args["entity"] = entity;
  args["name"] = name;
  const std::string_view text = detail::trimmed(trigger);
  // A schedule trigger fills two arguments, the event under "on" and the captured text under
  // "every", as written and not normalised as in normalTrigger.
  if (auto m = detail::matchOf(detail::outlinePatterns().everyTrigger, text)) {
    args["on"] = enumText(AutomationEvent::Schedule);
    args["every"] = std::string(m->str(1));
  } else {
    std::string_view on = text;
    if (on.starts_with("on")) on = detail::trimmed(on.substr(2));
    args["on"] = std::string(on);
  }
  args["when"] = when.value_or("");
  args["paused"] = paused;
  return args;
}

}  // namespace corvanta
