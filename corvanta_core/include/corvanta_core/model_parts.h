#pragma once
// The parts of an entity in the application model: fields, the status flow
// with its transitions, rules, list layouts, saved views and automations with
// their steps; and the model-level summaries and archive entries. See model.h
// for the whole model and the conventions every part follows.
//
// Each part has toJson/fromJson for its stored JSON form. fromJson throws
// ModelJsonError; `path` is the location used in its message.
//
// Threading: plain values; not shared between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/types.h"

namespace corvanta {

// Formula syntax trees are opaque JSON objects owned by the formula language;
// a null Json means "no formula".
using FormulaAst = base::Json;

struct Field {
  Field() = default;
  Field(std::string id, std::string name, TypeWord type);
  // The type given as its stored word (unknown words are kept).
  Field(std::string id, std::string name, std::string_view typeText);

  // What tells a field's shape comes first; how it is shown and what its
  // formula compiled to follow.
  std::string id;
  std::string name;
  TypeWord type;
  bool required = false;
  bool unique = false;
  bool readonly = false;
  bool hidden = false;
  bool many = false;
  std::optional<std::string> target;
  std::optional<std::string> formulaText;
  std::optional<std::string> note;
  // Set (possibly empty) for a choice field; absent means no options at all.
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> label;
  std::optional<std::string> help;
  // Default value in the field's stored form; null when not set.
  base::Json defaultValue;
  std::optional<std::string> prefix;
  FormulaAst formula;
  // A formula field's value type, as last compiled.
  std::optional<TypeWord> result;

  base::Json toJson() const;
  static Field fromJson(const base::Json& json, const std::string& path = "field");
  bool operator==(const Field&) const = default;
};

struct Transition {
  Transition() = default;
  Transition(std::string name, std::string from, std::string to);

  std::string name;
  // A state name, or "*" for any state.
  std::string from;
  std::string to;
  std::optional<std::string> note;
  // Names of fields that must be filled before the move.
  std::vector<std::string> require;
  FormulaAst when;
  std::optional<std::string> whenText;
  // Made from the state order (mark_<state>) rather than named by a person.
  bool isAuto = false;

  base::Json toJson() const;
  static Transition fromJson(const base::Json& json, const std::string& path = "transition");
  bool operator==(const Transition&) const = default;
};

struct StatusFlow {
  std::vector<std::string> order;
  std::vector<std::string> side;
  std::vector<std::string> final;
  std::vector<Transition> transitions;

  // First transition of that name, or null. Pointers die when the list grows.
  Transition* transition(std::string_view name);
  const Transition* transition(std::string_view name) const;

  base::Json toJson() const;
  static StatusFlow fromJson(const base::Json& json, const std::string& path = "states");
  bool operator==(const StatusFlow&) const = default;
};

struct Rule {
  std::string name;
  FormulaAst check = base::Json::object();
  std::string checkText;
  std::string message;
  std::optional<std::string> note;

  base::Json toJson() const;
  static Rule fromJson(const base::Json& json, const std::string& path = "rule");
  bool operator==(const Rule&) const = default;
};

// Column, sort and grouping ids refer to fields of the entity by id.
struct ListSpec {
  ListSpec() = default;
  explicit ListSpec(std::vector<std::string> columns, std::optional<std::string> sort = {},
                    bool descending = false, std::optional<std::string> groupBy = {});

  std::vector<std::string> columns;
  std::optional<std::string> sort;
  bool descending = false;
  std::optional<std::string> groupBy;
  std::optional<std::string> note;

  // No columns, sort or grouping; descending and note do not count.
  bool isEmpty() const;

  // The keys are added to `into`, which a saved view shares with its spec.
  void writeJson(base::Json& into) const;
  base::Json toJson() const;
  static ListSpec fromJson(const base::Json& json, const std::string& path = "list");
  bool operator==(const ListSpec&) const = default;
};

// How a saved view shows its records; Unknown keeps a word that is no kind.
enum class ViewKind : std::uint8_t { List, Board, Unknown };

template <>
struct WordsOf<ViewKind> {
  static constexpr std::array<std::string_view, 2> kWords = {"list", "board"};
};

struct SavedView {
  SavedView() = default;
  explicit SavedView(std::string name, Word<ViewKind> kind = ViewKind::List,
                     ListSpec spec = ListSpec());
  // The kind given as its stored word (unknown words are kept).
  SavedView(std::string name, std::string_view kindText, ListSpec spec = ListSpec());

  std::string name;
  Word<ViewKind> kind = ViewKind::List;
  bool home = false;
  FormulaAst filter;
  std::optional<std::string> filterText;
  ListSpec spec;

  // A view's note is its spec's note.
  const std::optional<std::string>& note() const { return spec.note; }
  void setNote(std::optional<std::string> note) { spec.note = std::move(note); }

  base::Json toJson() const;
  static SavedView fromJson(const base::Json& json, const std::string& path = "view");
  bool operator==(const SavedView&) const = default;
};

// The aggregate of a summary; Unknown keeps a word that is no function.
enum class SummaryFn : std::uint8_t { Count, Sum, Avg, Min, Max, Unknown };

template <>
struct WordsOf<SummaryFn> {
  static constexpr std::array<std::string_view, 5> kWords = {"count", "sum", "avg", "min", "max"};
};

// How a summary is drawn; Unknown keeps a word that is no chart.
enum class ChartKind : std::uint8_t { Number, Table, Bar, Line, Pie, Unknown };

template <>
struct WordsOf<ChartKind> {
  static constexpr std::array<std::string_view, 5> kWords = {"number", "table", "bar", "line",
                                                             "pie"};
};

// The span by which a date field groups; Unknown keeps a word that is no period.
enum class SummaryPeriod : std::uint8_t { Day, Week, Month, Year, Unknown };

template <>
struct WordsOf<SummaryPeriod> {
  static constexpr std::array<std::string_view, 4> kWords = {"day", "week", "month", "year"};
};

using FnWord = Word<SummaryFn>;
using ChartWord = Word<ChartKind>;
using PeriodWord = Word<SummaryPeriod>;

struct Summary {
  std::string name;
  // Id of the measured entity.
  std::string entity;
  FnWord fn;
  FormulaAst expr;
  std::optional<std::string> exprText;
  std::string result = "integer";
  // Field id of the grouping field.
  std::optional<std::string> groupBy;
  // Set exactly when the grouping field is a date or datetime field.
  std::optional<PeriodWord> period;
  FormulaAst filter;
  std::optional<std::string> filterText;
  ChartWord chart = ChartKind::Number;
  std::optional<std::string> note;

  base::Json toJson() const;
  static Summary fromJson(const base::Json& json, const std::string& path = "summary");
  bool operator==(const Summary&) const = default;
};

// What an archive entry holds; Unknown keeps a word that is no kind.
enum class ArchiveKind : std::uint8_t { Entity, Field, Column, Unknown };

template <>
struct WordsOf<ArchiveKind> {
  static constexpr std::array<std::string_view, 3> kWords = {"entity", "field", "column"};
};

// A removed entity, field or column whose data is still kept in app.db.
struct Archived {
  std::int64_t seq = 0;
  Word<ArchiveKind> kind;
  // "<entity>" or "<entity>.<field>" at the time of archiving.
  std::string path;
  // Table or column now holding the data; empty when no data stayed.
  std::string physical;
  // The JSON form of what was archived.
  base::Json definition = base::Json::object();
  std::optional<std::string> entity;

  base::Json toJson() const;
  static Archived fromJson(const base::Json& json, const std::string& path = "archived");
  bool operator==(const Archived&) const = default;
};

}  // namespace corvanta
