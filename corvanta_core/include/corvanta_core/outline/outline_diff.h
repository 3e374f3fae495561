#pragma once
// The outline diff and merge: an edited outline becomes the ordered list of
// operation calls that brings the model to it, and an edit is checked against
// the changes that reached the model from elsewhere while the person typed.
//
// outlineDiff compares names, kinds, field shapes and the canonical texts of
// formulas, conditions, triggers and steps (white space inside them plays no
// part); it checks no names, targets or formulas: a call that cannot be
// applied fails when the engine runs it. The calls come in this order: entity
// renames and removes, summary removes, removes inside entities, new entities
// and kind changes, lines fields, per entity its field renames, removes and
// changes and its status call, then per entity its formulas, transitions,
// rules, list, views, automations and steps, then summaries, then notes.
//
// An outline with problems is never diffed: both functions answer no calls
// for it; mergeOutlineText hands the parser's problems to the caller instead.
//
// Threading: pure functions of their arguments, safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta {

struct OutlineMerge {
  // The calls of the edit, computed against the base model.
  std::vector<OpCall> ops;
  // The parts of the model that the edit and the other changes both touch:
  // "app", "<E>", "<E>.<x>", "<E>.#states", "<E>.list" or "summary.<S>",
  // each once, in the order found.
  std::vector<std::string> conflicts;
};

// The calls that make the model say what the outline says; none when the
// outline has problems.
std::vector<OpCall> outlineDiff(const AppModel& model, const ParsedOutline& outline);

namespace detail {
struct BaseReading;
}

// What the model changed while the person edited: the paths (as
// touchedPaths gives them) of the calls that bring `base`, the model when
// editing began, to `current`. It depends on the two models alone, not on
// the edit: a page makes it once per change of the model and hands it to
// the merge of every keystroke. None when base and current have the same
// JSON text.
//
// Beside the paths it keeps `base` as the reader reads its own outline, so
// that each keystroke's merge passes over the entities the edit left as
// they were without comparing them with the model again. It keeps a view
// of `base`, which must outlive it and stay unchanged while it serves
// merges (a page keeps both, and makes this anew when it takes another
// base); a merge handed another model compares every entity with that
// model. Copies share what they keep; immutable once made, safe to share.
class ModelChanges {
 public:
  // No changes, and nothing of a base kept.
  ModelChanges() = default;
  ModelChanges(const AppModel& base, const AppModel& current);
  // The same, sharing the reading of `sameBase` when that was made of this
  // very `base`, unchanged since (a page whose model changed while its base
  // stayed): only the paths are made again.
  ModelChanges(const AppModel& base, const AppModel& current, const ModelChanges& sameBase);

  // Each once, in the order of the calls.
  const std::vector<std::string>& paths() const { return _paths; }
  // The reading of `base` for the merge; null for no changes made so.
  const detail::BaseReading* baseReading() const { return _base.get(); }

 private:
  std::vector<std::string> _paths;
  std::shared_ptr<const detail::BaseReading> _base;
};

// The diff of the outline against `base` (the model when editing began), with
// the parts that the model changed meanwhile (`theirs`) and the edit both
// touch.
OutlineMerge outlineMerge(const AppModel& base, const ModelChanges& theirs,
                          const ParsedOutline& outline);
// The same with the changes of `current` against `base`.
OutlineMerge outlineMerge(const AppModel& base, const AppModel& current,
                          const ParsedOutline& outline);

// The paths of the model that one call changes ("<E>.<x>", "<E>.*",
// "<name>#note", ...), each once; the op's name for an op the merge does not
// know.
std::vector<std::string> touchedPaths(const OpCall& call);

struct OutlineEdit {
  // The parser's problems, "line <n>: <message>"; when there are any, `merge`
  // is empty and nothing may be applied.
  std::vector<std::string> problems;
  OutlineMerge merge;
};

// Parses an edited outline text and merges it (outlineMerge) when it has no
// problems.
OutlineEdit mergeOutlineText(const AppModel& base, const AppModel& current, std::string_view text);

}  // namespace corvanta
