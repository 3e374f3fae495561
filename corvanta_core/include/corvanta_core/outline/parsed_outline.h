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
// (OutlineText) are views into the reading's pool, which its copies share:
// a record copied out of a reading owns its texts, a record moved out of
// one must not outlive it.
//
// Threading: pure function; the records are plain values.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {

// A text of a reading: a view into the reading's pool of texts, or its own
// characters when set from a string (as records made by hand are).
class OutlineText {
 public:
  OutlineText() = default;
  OutlineText(std::string text) : _owned(std::move(text)) {}  // NOLINT
  OutlineText(const char* text) : _owned(text) {}             // NOLINT
  static OutlineText inPool(std::string_view kept) {
    OutlineText out;
    out._data = kept.data();
    out._size = kept.size();
    return out;
  }
  // A copy owns its characters: a record copied out of a reading outlives it.
  OutlineText(const OutlineText& other) : _owned(other.view()) {}
  OutlineText& operator=(const OutlineText& other) {
    if (this != &other) *this = OutlineText(other);
    return *this;
  }
  OutlineText(OutlineText&&) noexcept = default;
  OutlineText& operator=(OutlineText&&) noexcept = default;
  std::string_view view() const {
    return _data ? std::string_view(_data, _size) : std::string_view(_owned);
  }
  operator std::string_view() const { return view(); }          // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  char back() const { return view().back(); }
  void pop_back() {
    if (_data)
      --_size;
    else
      _owned.pop_back();
  }
  friend bool operator==(const OutlineText& a, const OutlineText& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const OutlineText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const OutlineText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const OutlineText& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const OutlineText& t) {
    return out << t.view();
  }

 private:
  std::string _owned;
  const char* _data = nullptr;
  std::size_t _size = 0;
};

struct OutlineField {
  std::string name;
  // A plain type, auto_number, ref, lines or formula.
  TypeWord type;
  std::optional<std::string> target;
  bool many = false;
  // Only for a choice written with brackets (possibly empty).
  std::optional<std::vector<std::string>> options;
  bool required = false;
  std::optional<std::string> formula;
  std::optional<std::string> note;

  // What the diff compares, parts joined by NUL: type, target, many,
  // options (each normalised, joined by "|"), formula without white space.
  std::string key() const;
  // Whether the key is the same as the other field's, without making either.
  bool sameKey(const OutlineField& other) const;
  bool operator==(const OutlineField&) const = default;
};

struct OutlineStates {
  // The status field's name.
  std::string name;
  std::vector<std::string> order;
  std::vector<std::string> side;
  std::optional<std::string> note;
  bool operator==(const OutlineStates&) const = default;
};

struct OutlineTransition {
  std::string name;
  // A state, or "*" for any state.
  std::string from;
  std::string to;
  std::optional<std::string> when;
  // The required fields ("requires" in the text; the word is taken in C++).
  std::vector<std::string> require;
  std::optional<std::string> note;
  bool operator==(const OutlineTransition&) const = default;
};

struct OutlineRule {
  std::string name;
  std::string check;
  OutlineText message;
  std::optional<std::string> note;
  bool operator==(const OutlineRule&) const = default;
};

struct OutlineSpec {
  std::vector<std::string> columns;
  std::optional<std::string> when;
  // A field name, with "-" before it when descending.
  std::optional<std::string> sort;
  std::optional<std::string> groupBy;
  // Only on an entity's list spec.
  std::optional<std::string> note;

  // Columns joined by ",", the filter without white space, sort, grouping.
  std::string key() const;
  // Whether the key is the same as the other spec's, without making either.
  bool sameKey(const OutlineSpec& other) const;
  bool operator==(const OutlineSpec&) const = default;
};

struct OutlineView {
  std::string name;
  Word<ViewKind> kind = ViewKind::List;
  OutlineSpec spec;
  bool home = false;
  std::optional<std::string> note;
  bool operator==(const OutlineView&) const = default;
};

struct OutlineSummary {
  std::string name;
  std::string measure;
  std::string entity;
  std::optional<ChartWord> chart;
  std::optional<std::string> groupBy;
  std::optional<std::string> when;
  std::optional<std::string> note;

  // The chart as written, else bar with a grouping and number without.
  ChartWord effectiveChart() const;
  // Chart, then measure, entity, grouping and filter, white space removed.
  std::string key() const;
  bool operator==(const OutlineSummary&) const = default;
};

struct OutlineStep {
  ActionWord action;
  std::string body;
  // For create, the entity it creates.
  std::optional<std::string> entity;
  std::optional<std::string> when;
  std::optional<std::string> to;
  // The whole step line as written, trimmed.
  OutlineText line;

  // The arguments of the set_step call that makes this step number n (from
  // 1) of the automation at `automationPath` ("<entity>.<automation>").
  base::Json args(const std::string& automationPath, int n) const;
  bool operator==(const OutlineStep&) const = default;
};

struct OutlineAutomation {
  std::string name;
  bool paused = false;
  std::string trigger;
  std::optional<std::string> when;
  std::vector<OutlineStep> steps;
  std::optional<std::string> note;

  // "every <schedule>" with the schedule in its normal form when it reads as
  // one; else the trigger as written.
  std::string normalTrigger() const;
  // The arguments of the set_automation call for this automation of the
  // entity of that name.
  base::Json args(const std::string& entity) const;
  bool operator==(const OutlineAutomation&) const = default;
};

struct OutlineEntity {
  std::string name;
  KindWord kind;
  std::optional<std::string> parent;
  std::optional<std::string> note;
  std::vector<OutlineField> fields;
  std::optional<OutlineStates> states;
  std::vector<OutlineTransition> transitions;
  std::vector<OutlineRule> rules;
  std::optional<OutlineSpec> list;
  std::vector<OutlineView> views;
  std::vector<OutlineAutomation> automations;

  const OutlineField* field(std::string_view fieldName) const;
  bool operator==(const OutlineEntity&) const = default;
};

namespace detail {
class TextPool;
}

struct ParsedOutline {
  // The texts the records view (made by the reader; shared by copies).
  std::shared_ptr<detail::TextPool> texts;
  // Every comment block no element took, blocks separated by a blank line.
  std::optional<std::string> note;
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
