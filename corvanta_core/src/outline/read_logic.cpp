#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/outline/split.h"
#include "outline/line_scan.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {
namespace {

std::string unescapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;
       at = text.find('\\', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '"') continue;
    out.append(text, start, at - start);
    start = at + 1;
  }
  out.append(text, start);
  return out;
}

std::vector<std::string> requiredNames(std::string_view text) {
  text.remove_prefix(scan::requiresHeadLength(text));
  std::vector<std::string> names;
  forEachField(text, [&](std::string_view piece) { names.push_back(normaliseName(piece)); });
  return names;
}

// The groups of the transition line pattern.
scan::Transition transitionParts(const base::RegexMatch& m) {
  scan::Transition parts{m.str(1), m.str(2), m.str(3), std::nullopt, std::nullopt};
  if (m.matched(4)) parts.when = m.str(4);
  if (m.matched(5)) parts.requires_ = m.str(5);
  return parts;
}

Problem readTransition(const scan::Transition& m, OutlineEntity& entity) {
  OutlineTransition transition;
  transition.name = normaliseName(m.name);
  if (m.when) {
    std::string condition(trimmed(trimmed(*m.when).substr(4)));
    if (auto error = formulaSyntaxError(condition)) {
      return "transition " + transition.name + ": " + *error;
    }
    transition.when = std::move(condition);
  }
  if (named(entity.transitions, transition.name)) {
    return "transition " + transition.name + " is listed twice";
  }
  transition.from = m.from == "*" ? "*" : normaliseName(m.from);
  transition.to = normaliseName(m.to);
  if (m.requires_) transition.require = requiredNames(*m.requires_);
  append(entity.transitions, std::move(transition));
  return std::nullopt;
}

Problem readRule(const scan::Rule& m, OutlineEntity& entity) {
  OutlineRule rule;
  rule.name = normaliseName(m.name);
  if (named(entity.rules, rule.name)) return "rule " + rule.name + " is listed twice";
  if (auto error = formulaSyntaxError(m.check)) return "rule " + rule.name + ": " + *error;
  rule.check = std::string(trimmed(m.check));
  rule.message = unescapeQuotes(m.message);
  append(entity.rules, std::move(rule));
  return std::nullopt;
}

// The trigger and the condition of an automation line's text after the
// colon: cut at every " when ", the first piece the trigger.
std::pair<std::string, std::optional<std::string>> triggerAndCondition(std::string_view text) {
  std::optional<scan::Cut> cut = scan::nextWhenCut(text, 0);
  if (!cut) return {std::string(trimmed(text)), std::nullopt};
  const std::string_view trigger = trimmed(text.substr(0, cut->begin));
  std::string condition;
  for (bool first = true; cut; first = false) {
    std::optional<scan::Cut> next = scan::nextWhenCut(text, cut->end);
    const std::size_t end = next ? next->begin : text.size();
    if (!first) condition += " when ";
    condition += text.substr(cut->end, end - cut->end);
    cut = next;
  }
  return {std::string(trigger), std::string(trimmed(condition))};
}

Problem checkAssignments(std::string_view action, std::string_view body) {
  for (const std::string& piece : splitOutsideQuotes(body)) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos || equals == 0) {
      return "step " + std::string(action) + ": expected \"field = formula\", got \"" + piece +
             "\"";
    }
    if (auto error = formulaSyntaxError(std::string_view(piece).substr(equals + 1))) {
      return "step " + std::string(action) + ": " + std::string(trimmed(piece.substr(0, equals))) +
             ": " + *error;
    }
  }
  return std::nullopt;
}

// The parts of a step line; the texts as the line has them, untrimmed.
struct StepParts {
  std::string_view action;
  std::optional<std::string_view> entity;
  std::optional<std::string_view> to;
  std::optional<std::string_view> when;
  std::string_view body;
};

std::optional<std::string_view> viewOf(const base::RegexMatch& m, std::size_t group) {
  if (!m.matched(group)) return std::nullopt;
  return m.str(group);
}

StepParts stepParts(const base::RegexMatch& m, std::string_view body) {
  return StepParts{m.str(1), viewOf(m, 2), viewOf(m, 3), viewOf(m, 4), body};
}

bool hasSyntaxError(const std::optional<std::string_view>& formula) {
  return formula && formulaSyntaxError(*formula);
}

std::size_t firstColonOutsideQuotes(std::string_view line) {
  QuoteTracker quotes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!quotes.quoted(line[i]) && line[i] == ':') return i;
  }
  return std::string_view::npos;
}

// The parts of a step line: the line pattern cuts at the first colon, which
// may stand inside a quoted text of the recipient or the condition (as in
// when start = '08:00'); then the cut at the first colon outside quotes is
// taken when it reads without errors.
std::optional<StepParts> splitStep(std::string_view line) {
  const OutlinePatterns& p = outlinePatterns();
  StepParts parts;
  if (std::optional<scan::Step> found = scan::step(line)) {
    parts = StepParts{found->action, found->entity, found->to, std::nullopt, found->body};
  } else if (auto m = matchOf(p.stepLine, line)) {
    parts = stepParts(*m, m->str(5));
  } else {
    return std::nullopt;
  }
  if (!hasSyntaxError(parts.to) && !hasSyntaxError(parts.when)) return parts;
  const std::size_t colon = firstColonOutsideQuotes(line);
  if (colon == std::string_view::npos) return parts;
  auto head = matchOf(p.stepHead, line.substr(0, colon));
  if (!head) return parts;
  StepParts other = stepParts(*head, line.substr(colon + 1));
  if (hasSyntaxError(other.to) || hasSyntaxError(other.when)) return parts;
  return other;
}

std::optional<std::string> trimmedText(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(trimmed(*text));
}

Problem checkStepParts(const StepParts& parts, StepAction kind) {
  const std::string action(parts.action);
  const bool creates = kind == StepAction::Create;
  if (creates && !parts.entity) {
    return "step create: name what it creates, as in \"step create invoice: amount = total\"";
  }
  if (!creates && parts.entity) {
    return "step " + action + ": \"" + std::string(*parts.entity) + "\" is not understood here";
  }
  if (parts.to) {
    if (kind != StepAction::Ask && kind != StepAction::Notify) {
      return "step " + action + ": only notify and ask go \"to\" someone";
    }
    if (auto error = formulaSyntaxError(*parts.to)) return "step to: " + *error;
  }
  if (parts.when) {
    if (auto error = formulaSyntaxError(*parts.when)) return "step when: " + *error;
  }
  if (kind == StepAction::Update || creates) {
    if (Problem problem = checkAssignments(action, parts.body)) return problem;
  }
  // A create step without values makes a record with no values; the writer
  // gives it an empty body.
  if (!creates && trimmed(parts.body).empty()) {
    return "step " + action + ": say what it does after the \":\"";
  }
  return std::nullopt;
}

}  // namespace

Problem readLogic(std::string_view line, OutlineEntity& entity) {
  const OutlinePatterns& p = outlinePatterns();
  if (auto parts = scan::transition(line)) return readTransition(*parts, entity);
  if (auto parts = scan::rule(line)) return readRule(*parts, entity);
  if (auto m = matchOf(p.transitionLine, line)) return readTransition(transitionParts(*m), entity);
  if (auto m = matchOf(p.ruleLine, line))
    return readRule({m->str(1), m->str(2), m->str(3)}, entity);
  if (line.starts_with("rule")) return std::string("expected 'rule name: check else \"message\"'");
  return std::string("expected \"transition name: from>to when condition, requires fields\"");
}

Problem readAutomation(std::string_view line, OutlineEntity& entity) {
  const OutlinePatterns& p = outlinePatterns();
  std::optional<scan::Automation> m = scan::automation(line);
  if (!m) {
    if (auto match = matchOf(p.automationLine, line)) {
      m = scan::Automation{match->str(1), viewOf(*match, 2), match->str(3)};
    }
  }
  if (!m) {
    return std::string(
        "expected \"automation name: on created|updated|entered state, or every day at 08:00, "
        "then when condition\"");
  }
  OutlineAutomation automation;
  automation.name = normaliseName(m->name);
  if (named(entity.automations, automation.name)) {
    return "automation " + automation.name + " is listed twice";
  }
  auto [trigger, condition] = triggerAndCondition(m->rest);
  if (!scan::isTrigger(trigger)) {
    return "automation " + automation.name +
           ": say when it runs: on created, on updated, on entered <state>, or every day at 08:00";
  }
  if (condition) {
    if (auto error = formulaSyntaxError(*condition)) {
      return "automation " + automation.name + ": " + *error;
    }
  }
  automation.paused = m->state && *m->state != "(on)";
  automation.trigger = std::move(trigger);
  automation.when = std::move(condition);
  append(entity.automations, std::move(automation));
  return std::nullopt;
}

Problem readStep(std::string_view line, OutlineAutomation& automation) {
  std::optional<StepParts> parts = splitStep(line);
  const ActionWord action = parts ? ActionWord::fromText(parts->action) : ActionWord();
  if (!action.isKnown()) {
    return std::string("expected \"step update|create <entity>|notify|ask|wait: ...\"");
  }
  if (Problem problem = checkStepParts(*parts, action)) return problem;
  OutlineStep step;
  step.action = action;
  step.body = std::string(trimmed(parts->body));
  if (parts->entity) step.entity = normaliseName(*parts->entity);
  step.when = trimmedText(parts->when);
  step.to = trimmedText(parts->to);
  step.line = std::string(line);
  append(automation.steps, std::move(step));
  return std::nullopt;
}

}  // namespace corvanta::detail
