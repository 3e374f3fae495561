#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/naming.h"
#include "outline/line_scan.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {
namespace {

// The name normalised, as a view: of the line when the name is normal as it
// stands, as the writer's names are, else of `room`.
std::string_view normalName(const scan::Name& name, std::string& room) {
  if (name.normal) return name.text;
  room = normaliseName(name.text);
  return room;
}

Problem readTransition(const scan::Transition& m, OutlineEntity& entity, TextPool& pool) {
  std::string room;
  const std::string_view name = normalName(m.name, room);
  if (m.condition) {
    if (auto error = formulaSyntaxError(*m.condition)) {
      return "transition " + std::string(name) + ": " + *error;
    }
  }
  if (named(entity.transitions, name)) {
    return "transition " + std::string(name) + " is listed twice";
  }
  OutlineTransition& transition = emplaceItem(entity.transitions);
  transition.name = name;
  transition.from = m.from.text == "*" ? std::string_view("*") : normalName(m.from, room);
  transition.to = normalName(m.to, room);
  if (m.condition) transition.when.emplace(*m.condition);
  if (m.required && m.oneNormalName) {
    // One name, kept as it stands, as namesAtCommas would keep it.
    PooledNames names(pool, 1);
    names.add(*m.required);
    transition.require = names.names();
  } else if (m.required) {
    transition.require = namesAtCommas(*m.required, pool);
  }
  return std::nullopt;
}

// The message without the backslashes before its double quotes, kept in
// the pool.
OutlineText keptMessage(std::string_view text, TextPool& pool) {
  std::size_t at = text.find('\\');
  if (at == std::string_view::npos) return OutlineText::inPool(pool.keep(text));
  // A usual message is put together here and kept at once; a longer one is
  // built in the pool piece by piece.
  std::array<char, 256> room;
  const bool inRoom = text.size() <= room.size();
  std::size_t size = 0;
  auto add = [&](std::string_view piece) {
    if (!inRoom) return pool.append(piece);
    std::memcpy(room.data() + size, piece.data(), piece.size());
    size += piece.size();
  };
  if (!inRoom) pool.begin();
  std::size_t start = 0;
  for (; at != std::string_view::npos; at = text.find('\\', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '"') continue;
    add(text.substr(start, at - start));
    start = at + 1;
  }
  add(text.substr(start));
  if (!inRoom) return OutlineText::inPool(pool.finish());
  return OutlineText::inPool(pool.keep(std::string_view(room.data(), size)));
}

Problem readRule(const scan::Rule& m, OutlineEntity& entity, TextPool& pool) {
  std::string room;
  const std::string_view name = normalName(m.name, room);
  if (named(entity.rules, name)) return "rule " + std::string(name) + " is listed twice";
  if (auto error = formulaSyntaxError(m.check)) {
    return "rule " + std::string(name) + ": " + *error;
  }
  OutlineRule& rule = emplaceItem(entity.rules);
  rule.name = name;
  rule.check = trimmed(m.check);
  rule.message = keptMessage(m.message, pool);
  return std::nullopt;
}

// The trigger and the condition of an automation line's text after the
// colon: cut at every " when ", the first piece the trigger, the others
// joined again by " when " the condition. Views into the text, or into
// `joined` when there are several cuts.
struct TriggerParts {
  std::string_view trigger;
  std::optional<std::string_view> condition;
};

TriggerParts triggerParts(std::string_view text, std::string& joined) {
  std::optional<scan::Cut> cut = scan::nextWhenCut(text, 0);
  if (!cut) return {trimmed(text), std::nullopt};
  const std::string_view trigger = trimmed(text.substr(0, cut->begin));
  std::optional<scan::Cut> next = scan::nextWhenCut(text, cut->end);
  if (!next) return {trigger, trimmed(text.substr(cut->end))};
  for (bool first = true; cut; first = false) {
    const std::size_t end = next ? next->begin : text.size();
    if (!first) joined += " when ";
    joined += text.substr(cut->end, end - cut->end);
    cut = next;
    if (cut) next = scan::nextWhenCut(text, cut->end);
  }
  return {trigger, trimmed(joined)};
}

Problem checkAssignments(std::string_view action, std::string_view body) {
  Problem problem;
  forEachOutsideQuotes(body, [&](std::string_view piece) {
    if (problem) return;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      problem = "step " + std::string(action) + ": expected \"field = formula\", got \"" +
                std::string(piece) + "\"";
    } else if (auto error = formulaSyntaxError(piece.substr(equals + 1))) {
      problem = "step " + std::string(action) + ": " +
                std::string(trimmed(piece.substr(0, equals))) + ": " + *error;
    }
  });
  return problem;
}

// The parts of a step line; the texts as the line has them, untrimmed.
struct StepParts {
  std::string_view action;
  std::optional<std::string_view> entity;
  std::optional<std::string_view> to;
  std::optional<std::string_view> when;
  std::string_view body;
  // Whether the recipient and the condition have syntax errors, found once;
  // their messages are made again only for a step that is refused.
  bool toBad = false;
  bool whenBad = false;

  void checkFormulas() {
    toBad = to && formulaSyntaxError(*to).has_value();
    whenBad = when && formulaSyntaxError(*when).has_value();
  }
  bool hasErrors() const { return toBad || whenBad; }
};

StepParts stepParts(const scan::Step& found, std::string_view body) {
  StepParts parts{found.action, found.entity, found.to, found.when, body};
  parts.checkFormulas();
  return parts;
}

std::size_t firstColonOutsideQuotes(std::string_view line) {
  QuoteTracker quotes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!quotes.quoted(line[i]) && line[i] == ':') return i;
  }
  return std::string_view::npos;
}

// The parts of a step line, with the recipient and condition checked: the
// line pattern cuts at the first colon, which may stand inside a quoted text
// of the recipient or the condition (as in when start = '08:00'); then the
// cut at the first colon outside quotes is taken when it reads without
// errors. False when the line is no step line.
bool splitStep(std::string_view line, StepParts& parts) {
  const std::optional<scan::Step> found = scan::step(line);
  if (!found) return false;
  parts = stepParts(*found, found->body);
  if (!parts.hasErrors()) return true;
  const std::size_t colon = firstColonOutsideQuotes(line);
  if (colon == std::string_view::npos) return true;
  const std::optional<scan::Step> head = scan::stepHead(line.substr(0, colon));
  if (!head) return true;
  StepParts other = stepParts(*head, line.substr(colon + 1));
  if (!other.hasErrors()) parts = std::move(other);
  return true;
}

Problem checkStepParts(const StepParts& parts, StepAction kind) {
  const bool creates = kind == StepAction::Create;
  if (creates && !parts.entity) {
    return "step create: name what it creates, as in \"step create invoice: amount = total\"";
  }
  const std::string_view action = parts.action;
  if (!creates && parts.entity) {
    return "step " + std::string(action) + ": \"" + std::string(*parts.entity) +
           "\" is not understood here";
  }
  if (parts.to) {
    if (kind != StepAction::Ask && kind != StepAction::Notify) {
      return "step " + std::string(action) + ": only notify and ask go \"to\" someone";
    }
    if (parts.toBad) return "step to: " + *formulaSyntaxError(*parts.to);
  }
  if (parts.whenBad) return "step when: " + *formulaSyntaxError(*parts.when);
  if (kind == StepAction::Update || creates) {
    if (Problem problem = checkAssignments(action, parts.body)) return problem;
  }
  // A create step without values makes a record with no values; the writer
  // gives it an empty body.
  if (!creates && trimmed(parts.body).empty()) {
    return "step " + std::string(action) + ": say what it does after the \":\"";
  }
  return std::nullopt;
}

// Whether checkStepParts passes the parts of a step that sets no values,
// as the usual notify, ask and wait steps are, told without making a
// message; false says nothing.
bool plainlyPasses(const StepParts& parts, StepAction kind, std::string_view body) {
  if (kind == StepAction::Create || kind == StepAction::Update) return false;
  if (parts.entity || parts.hasErrors() || body.empty()) return false;
  return !parts.to || kind == StepAction::Ask || kind == StepAction::Notify;
}

}  // namespace

Problem readLogic(std::string_view line, OutlineEntity& entity, TextPool& pool) {
  // The classifier let only lines starting "transition" or "rule" through.
  if (line.starts_with("rule")) {
    if (auto parts = scan::rule(line)) return readRule(*parts, entity, pool);
    return std::string("expected 'rule name: check else \"message\"'");
  }
  if (auto parts = scan::transition(line)) return readTransition(*parts, entity, pool);
  return std::string("expected \"transition name: from>to when condition, requires fields\"");
}

Problem readAutomation(std::string_view line, OutlineEntity& entity) {
  const std::optional<scan::Automation> m = scan::automation(line);
  if (!m) {
    return std::string(
        "expected \"automation name: on created|updated|entered state, or every day at 08:00, "
        "then when condition\"");
  }
  std::string room;
  const std::string_view name = normalName(m->name, room);
  if (named(entity.automations, name)) {
    return "automation " + std::string(name) + " is listed twice";
  }
  std::string joined;
  const TriggerParts parts = triggerParts(m->rest, joined);
  // A line holds no line feed, and so neither does its trigger.
  if (!scan::isTrigger(parts.trigger, true)) {
    return "automation " + std::string(name) +
           ": say when it runs: on created, on updated, on entered <state>, or every day at 08:00";
  }
  if (parts.condition) {
    if (auto error = formulaSyntaxError(*parts.condition)) {
      return "automation " + std::string(name) + ": " + *error;
    }
  }
  OutlineAutomation& automation = emplaceItem(entity.automations);
  automation.name = name;
  automation.paused = m->state && *m->state != "(on)";
  automation.trigger = parts.trigger;
  if (parts.condition) automation.when.emplace(*parts.condition);
  return std::nullopt;
}

// The part of `line` (a view into it) as it stands in `kept`, the copy of
// the line the pool keeps, so the part needs no copy of its own; a part from
// elsewhere is kept by itself.
std::string_view keptPart(std::string_view line, std::string_view kept, std::string_view part,
                          TextPool& pool) {
  if (part.empty()) return {};
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  const auto start = reinterpret_cast<std::uintptr_t>(line.data());
  if (at < start || at + part.size() > start + line.size()) return pool.keep(part);
  return kept.substr(at - start, part.size());
}

Problem readStep(std::string_view line, OutlineAutomation& automation, TextPool& pool) {
  StepParts parts;
  ActionWord action = splitStep(line, parts) ? ActionWord::fromText(parts.action) : ActionWord();
  if (!action.isKnown()) {
    return std::string("expected \"step update|create <entity>|notify|ask|wait: ...\"");
  }
  const std::string_view body = trimmed(parts.body);
  if (!plainlyPasses(parts, action, body)) {
    if (Problem problem = checkStepParts(parts, action)) return problem;
  }
  OutlineStep& step = emplaceItem(automation.steps);
  step.action = std::move(action);
  if (parts.entity) step.entity = normaliseName(*parts.entity);
  if (parts.when) step.when.emplace(trimmed(*parts.when));
  if (parts.to) step.to.emplace(trimmed(*parts.to));
  const std::string_view kept = pool.keep(line);
  step.line = OutlineText::inPool(kept);
  step.body = OutlineText::inPool(keptPart(line, kept, body, pool));
  return std::nullopt;
}

}  // namespace corvanta::detail
