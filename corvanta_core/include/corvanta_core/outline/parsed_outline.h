#pragma once
// The outline reader: outline text of either layout into a ParsedOutline
// holding the entities with their fields, states, transitions, rules, list,
// views, automations and steps, the summaries, every note, and the problems,
// each as "line <n>: <message>". It never stops at a problem: it reports it
// and reads on, and an element whose line has a problem is left out (an
// entity head with a bad field token is kept without that field).
//
// Names are normalised; formulas, conditions, messages, triggers and the
// measure and grouping texts of summaries are kept as written (trimmed).
// Only the syntax of formulas is checked; names inside them are not.
//
// The keys and argument builders of the records are what the outline diff
// compares and the operation calls it makes (outline_diff.h).
//
// Ownership: a ParsedOutline owns every text it holds; none is a view into
// the text read, which may go as soon as parseOutline returns. Some texts
// (OutlineText, OutlineNames) are views into the reading's pool, which its
// copies share, and the lists of a reading's records (OutlineList) take
// their room from the reading's arena, freed at once with the reading: a
// record copied out of a reading owns its texts and lists, a record moved
// out of one must not outlive it.
//
// Threading: pure function; the records are plain values.

#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/outline/outline_text.h"

namespace corvanta {

// A list of records. A reading's lists take their room from the reading's
// arena (its pool's), given when the list is made and kept when the list is
// moved; a list made by hand, or copied, takes its room from the heap.
template <typename T>
using OutlineList = std::pmr::vector<T>;

struct OutlineField {
  OutlineField() = default;
  // A field of that name and type: each member is written once (the
  // reader makes many), not the whole record cleared first.
  OutlineField(std::string_view fieldName, TypeWord fieldType, bool isMany, bool isRequired)
      : name(fieldName), type(std::move(fieldType)), many(isMany), required(isRequired) {}

  OutlineText name;
  // A plain type, auto_number, ref, lines or formula.
  TypeWord type;
  // The two flags side by side: a reading holds many fields.
  bool many = false;
  bool required = false;
  std::optional<OutlineText> target;
  // Only for a choice written with brackets (possibly empty).
  std::optional<OutlineNames> options;
  std::optional<OutlineText> formula;
  std::optional<OutlineText> note;

  // What the diff compares, parts joined by NUL: type, target, many,
  // options (each normalised, joined by "|"), formula without white space.
  std::string key() const;
  // Whether the key is the same as the other field's, without making either.
  bool sameKey(const OutlineField& other) const;
  bool operator==(const OutlineField&) const = default;
};

struct OutlineStates {
  // The status field's name.
  OutlineText name;
  OutlineNames order;
  OutlineNames side;
  std::optional<OutlineText> note;
  bool operator==(const OutlineStates&) const = default;
};

// The records the reader makes one by one (transitions, rules, steps,
// automations, views, entities) have constructors of their own, so that a
// new record has each member written once: a record value-initialised as an
// aggregate is cleared whole first and then has its members written again.
// The constructors taking every member in order keep them as easy to write
// as aggregates.

struct OutlineTransition {
  OutlineTransition() {}  // NOLINT(modernize-use-equals-default): see above
  OutlineTransition(OutlineText transitionName, OutlineText fromState, OutlineText toState,
                    std::optional<OutlineText> condition, OutlineNames required,
                    std::optional<OutlineText> transitionNote)
      : name(std::move(transitionName)),
        from(std::move(fromState)),
        to(std::move(toState)),
        when(std::move(condition)),
        require(std::move(required)),
        note(std::move(transitionNote)) {}

  OutlineText name;
  // A state, or "*" for any state.
  OutlineText from;
  OutlineText to;
  std::optional<OutlineText> when;
  // The required fields ("requires" in the text; the word is taken in C++).
  OutlineNames require;
  std::optional<OutlineText> note;
  bool operator==(const OutlineTransition&) const = default;
};

struct OutlineRule {
  OutlineRule() {}  // NOLINT(modernize-use-equals-default): see OutlineTransition
  OutlineRule(OutlineText ruleName, OutlineText ruleCheck, OutlineText ruleMessage,
              std::optional<OutlineText> ruleNote)
      : name(std::move(ruleName)),
        check(std::move(ruleCheck)),
        message(std::move(ruleMessage)),
        note(std::move(ruleNote)) {}

  OutlineText name;
  OutlineText check;
  OutlineText message;
  std::optional<OutlineText> note;
  bool operator==(const OutlineRule&) const = default;
};

struct OutlineSpec {
  OutlineNames columns;
  std::optional<OutlineText> when;
  // A field name, with "-" before it when descending.
  std::optional<OutlineText> sort;
  std::optional<OutlineText> groupBy;
  // Only on an entity's list spec.
  std::optional<OutlineText> note;

  // Columns joined by ",", the filter without white space, sort, grouping.
  std::string key() const;
  // Whether the key is the same as the other spec's, without making either.
  bool sameKey(const OutlineSpec& other) const;
  bool operator==(const OutlineSpec&) const = default;
};

struct OutlineView {
  OutlineView() {}  // NOLINT(modernize-use-equals-default): see OutlineTransition
  OutlineView(OutlineText viewName, Word<ViewKind> viewKind, OutlineSpec viewSpec, bool isHome,
              std::optional<OutlineText> viewNote)
      : name(std::move(viewName)),
        kind(std::move(viewKind)),
        spec(std::move(viewSpec)),
        home(isHome),
        note(std::move(viewNote)) {}

  OutlineText name;
  Word<ViewKind> kind = ViewKind::List;
  OutlineSpec spec;
  bool home = false;
  std::optional<OutlineText> note;
  bool operator==(const OutlineView&) const = default;
};

struct OutlineSummary {
  OutlineText name;
  OutlineText measure;
  OutlineText entity;
  std::optional<ChartWord> chart;
  std::optional<OutlineText> groupBy;
  std::optional<OutlineText> when;
  std::optional<OutlineText> note;

  // The chart as written, else bar with a grouping and number without.
  ChartWord effectiveChart() const;
  // Chart, then measure, entity, grouping and filter, white space removed.
  std::string key() const;
  bool operator==(const OutlineSummary&) const = default;
};

struct OutlineStep {
  OutlineStep() {}  // NOLINT(modernize-use-equals-default): see OutlineTransition
  OutlineStep(ActionWord stepAction, OutlineText stepBody, std::optional<OutlineText> created,
              std::optional<OutlineText> condition, std::optional<OutlineText> receiver,
              OutlineText stepLine)
      : action(std::move(stepAction)),
        body(std::move(stepBody)),
        entity(std::move(created)),
        when(std::move(condition)),
        to(std::move(receiver)),
        line(std::move(stepLine)) {}

  ActionWord action;
  OutlineText body;
  // For create, the entity it creates.
  std::optional<OutlineText> entity;
  std::optional<OutlineText> when;
  std::optional<OutlineText> to;
  // The whole step line as written, trimmed.
  OutlineText line;

  // The arguments of the set_step call that makes this step number n (from
  // 1) of the automation at `automationPath` ("<entity>.<automation>").
  base::Json args(const std::string& automationPath, int n) const;
  bool operator==(const OutlineStep&) const = default;
};

struct OutlineAutomation {
  OutlineAutomation() {}  // NOLINT(modernize-use-equals-default): see OutlineTransition
  // An automation whose steps take their room from `arena` (must outlive
  // the list).
  explicit OutlineAutomation(std::pmr::memory_resource* arena) : steps(arena) {}

  OutlineText name;
  bool paused = false;
  OutlineText trigger;
  std::optional<OutlineText> when;
  OutlineList<OutlineStep> steps;
  std::optional<OutlineText> note;

  // "every <schedule>" with the schedule in its normal form when it reads as
  // one; else the trigger as written.
  std::string normalTrigger() const;
  // The arguments of the set_automation call for this automation of the
  // entity of that name.
  base::Json args(const std::string& entity) const;
  bool operator==(const OutlineAutomation&) const = default;
};

struct OutlineEntity {
  OutlineEntity() {}  // NOLINT(modernize-use-equals-default): see OutlineTransition
  // An entity whose lists take their room from `arena` (must outlive them).
  explicit OutlineEntity(std::pmr::memory_resource* arena)
      : fields(arena), transitions(arena), rules(arena), views(arena), automations(arena) {}
  // An entity of that name, kind and parent, its lists as above.
  OutlineEntity(std::pmr::memory_resource* arena, OutlineText entityName, KindWord entityKind,
                std::optional<OutlineText> entityParent)
      : name(std::move(entityName)),
        kind(std::move(entityKind)),
        parent(std::move(entityParent)),
        fields(arena),
        transitions(arena),
        rules(arena),
        views(arena),
        automations(arena) {}
  OutlineEntity(const OutlineEntity&) = default;
  OutlineEntity(OutlineEntity&&) noexcept = default;
  OutlineEntity& operator=(const OutlineEntity&) = default;
  OutlineEntity& operator=(OutlineEntity&&) = default;
  // The lists are emptied in the order the reader made them, the order
  // they lie in a reading's arena, so that freeing a large reading, entity
  // after entity, walks its memory forward (the members would go in the
  // opposite order).
  ~OutlineEntity() {
    fields.clear();
    states.reset();
    transitions.clear();
    rules.clear();
    list.reset();
    views.clear();
    automations.clear();
  }

  OutlineText name;
  KindWord kind;
  std::optional<OutlineText> parent;
  std::optional<OutlineText> note;
  OutlineList<OutlineField> fields;
  std::optional<OutlineStates> states;
  OutlineList<OutlineTransition> transitions;
  OutlineList<OutlineRule> rules;
  std::optional<OutlineSpec> list;
  OutlineList<OutlineView> views;
  OutlineList<OutlineAutomation> automations;

  const OutlineField* field(std::string_view fieldName) const;
  bool operator==(const OutlineEntity&) const = default;
};

namespace detail {
class TextPool;
}

struct ParsedOutline {
  ParsedOutline() = default;
  ParsedOutline(const ParsedOutline&) = default;
  ParsedOutline(ParsedOutline&&) noexcept = default;
  // The records given up go before the pool they may use: an assignment
  // swaps with a copy (or the moved reading), whose records, made in the
  // heap or in the other's pool, then go with it.
  ParsedOutline& operator=(const ParsedOutline& other);
  ParsedOutline& operator=(ParsedOutline&& other) noexcept;
  // The records go in the order the reader made them (each entity empties
  // its lists in that order), so that freeing a large reading walks its
  // memory forward.
  ~ParsedOutline();
  void swap(ParsedOutline& other) noexcept;

  // The texts the records view and the arena of their lists (made by the
  // reader; shared by copies). First, so that it goes last.
  std::shared_ptr<detail::TextPool> texts;
  // Every comment block no element took, blocks separated by a blank line.
  std::optional<OutlineText> note;
  std::vector<OutlineEntity> entities;
  std::vector<OutlineSummary> summaries;
  // "line <n>: <message>", n counted from 1, in the order found.
  std::vector<std::string> errors;

  // The errors as (line number, message).
  std::vector<std::pair<int, std::string>> problems() const;
  // The first entity of that name, or null.
  const OutlineEntity* entity(std::string_view name) const;
};

ParsedOutline parseOutline(std::string_view text);

}  // namespace corvanta
