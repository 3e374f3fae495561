// The merge of an outline edit with the changes made to the model meanwhile.

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>

#include "corvanta_core/ops/operations.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "outline/diff_support.h"
#include "outline/text_helpers.h"
#include "outline/touched_paths.h"

namespace corvanta {
namespace {

using detail::touched::Paths;

// An argument as text; a missing one is the empty text.
std::string argText(const base::Json& args, const char* key) {
  if (!args.is_object()) return "";
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return base::dumpCompact(*found);
}

void addOnce(Paths& paths, std::string path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

// Whether two paths name overlapping parts: "E.*" overlaps "E.x", "E.#states"
// and "E.list", but not "E" or "E#note".
bool overlap(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.ends_with(".*") && b.starts_with(std::string_view(a).substr(0, a.size() - 1))) {
    return true;
  }
  return b.ends_with(".*") && a.starts_with(std::string_view(b).substr(0, b.size() - 1));
}

// The conflict name of a path: without a final "#note" or ".*".
std::string partOf(std::string path) {
  if (path.ends_with("#note")) {
    path.resize(path.size() - 5);
  } else if (path.ends_with(".*")) {
    path.resize(path.size() - 2);
  }
  return path;
}

// Whether the field kept its name wherever both entities have it.
bool sameFieldNames(const Entity& before, const Entity& after) {
  for (const Field& field : after.fields) {
    const Field* old = before.fieldById(field.id);
    if (old && old->name != field.name) return false;
  }
  return true;
}

// Whether the models agree in everything but their entities. A part left out
// here only costs the merge the diff of the head and summaries.
bool sameOutsideEntities(const AppModel& base, const AppModel& current) {
  return base.name == current.name && base.label == current.label &&
         base.currency == current.currency && base.note == current.note &&
         base.nextId == current.nextId && base.summaries == current.summaries &&
         base.archived == current.archived;
}

// How the entities of `current` differ from those of `base`.
struct EntityChanges {
  // The same entities in the same order with the same names, kinds and
  // parents, and no field renamed: an entity's outline then depends only on
  // itself, so the others write the same text in both models.
  bool inPlace = false;
  // When in place, the entities that differ, each with its line entities.
  std::vector<std::reference_wrapper<const Entity>> changed;
};

// Whether the entity of current at the place of one of base is the same
// entity under the same name, kind and parent.
bool samePlace(const Entity& before, const Entity& after) {
  return before.id == after.id && before.name == after.name && before.kind == after.kind &&
         before.parent == after.parent;
}

// Each pair of entities is compared once; the models are equal when the
// changes are in place, none is changed and the rest is the same.
EntityChanges entityChanges(const AppModel& base, const AppModel& current) {
  EntityChanges changes;
  if (base.entities.size() != current.entities.size()) return changes;
  std::vector<bool> changed(current.entities.size(), false);
  std::unordered_set<std::string_view> changedNames;
  for (std::size_t i = 0; i < current.entities.size(); ++i) {
    const Entity& before = base.entities[i];
    const Entity& after = current.entities[i];
    if (!samePlace(before, after)) return changes;
    if (before == after) continue;
    if (!sameFieldNames(before, after)) return changes;
    changed[i] = true;
    changedNames.insert(after.name);
  }
  changes.inPlace = true;
  for (std::size_t i = 0; i < current.entities.size(); ++i) {
    const Entity& entity = current.entities[i];
    // A lines field reads as one only beside its line entity.
    if (changed[i] || (entity.parent && changedNames.count(*entity.parent))) {
      changes.changed.emplace_back(entity);
    }
  }
  return changes;
}

// The calls that bring `base` to `current`, as diffing the outline of
// `current` against `base` makes them: from the outline of the changed
// entities alone when the models differ only inside them.
std::vector<OpCall> changesBetween(const AppModel& base, const AppModel& current,
                                   const EntityChanges& changes) {
  if (changes.inPlace) {
    const ParsedOutline part = parseOutline(detail::compactOutlineOf(current, changes.changed));
    if (part.errors.empty()) return detail::outlineDiffOf(base, part, true);
  }
  return outlineDiff(base, parseOutline(corvanta::outline(current)));
}

// The touched paths of the calls, each once, in the order first met.
Paths allTouched(const std::vector<OpCall>& calls) {
  std::vector<Paths> each;
  each.reserve(calls.size());
  std::size_t count = 0;
  for (const OpCall& call : calls) {
    each.push_back(touchedPaths(call));
    count += each.back().size();
  }
  Paths paths;
  paths.reserve(count);
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  for (Paths& some : each) {
    for (std::string& path : some) {
      // The set views the texts in `paths`, which has room for all and so
      // never moves them.
      paths.push_back(std::move(path));
      if (!seen.insert(paths.back()).second) paths.pop_back();
    }
  }
  return paths;
}

// The touched paths of the calls that bring `base` to `current`.
Paths changedPaths(const AppModel& base, const AppModel& current) {
  // Equal models write the same JSON text; models that differ only in how
  // their JSON would spell a value render the same outline, which then
  // diffs to nothing, so the JSON texts need not be made.
  const EntityChanges changes = entityChanges(base, current);
  if (changes.inPlace && changes.changed.empty() && sameOutsideEntities(base, current)) return {};
  return allTouched(changesBetween(base, current, changes));
}

// outlineMerge with the paths the model changed and a reading of `base`
// (may be null).
OutlineMerge mergeWith(const AppModel& base, const Paths& theirs,
                       const detail::BaseReading* reading, const ParsedOutline& outline) {
  OutlineMerge merge;
  merge.ops = detail::outlineDiffOf(base, outline, false, reading);
  // A conflict needs a part that the edit touches.
  if (merge.ops.empty() || theirs.empty()) return merge;
  const Paths mine = allTouched(merge.ops);
  for (const std::string& a : mine) {
    for (const std::string& b : theirs) {
      if (!overlap(a, b)) continue;
      std::string conflict = partOf(a.ends_with(".*") ? b : a);
      if (std::find(merge.conflicts.begin(), merge.conflicts.end(), conflict) ==
          merge.conflicts.end()) {
        merge.conflicts.push_back(std::move(conflict));
      }
    }
  }
  return merge;
}

}  // namespace

namespace detail::touched {

Paths entity(const base::Json& args) { return {argText(args, "name")}; }

Paths entityPart(const base::Json& args) {
  return {argText(args, "entity") + "." + argText(args, "name")};
}

Paths link(const base::Json& args) { return {argText(args, "from") + "." + argText(args, "name")}; }

Paths lines(const base::Json& args) {
  Paths paths{argText(args, "entity") + "." + argText(args, "name")};
  addOnce(paths, argText(args, "child"));
  return paths;
}

Paths states(const base::Json& args) { return {argText(args, "entity") + ".#states"}; }

Paths list(const base::Json& args) { return {argText(args, "entity") + ".list"}; }

Paths step(const base::Json& args) { return {argText(args, "automation")}; }

Paths summary(const base::Json& args) { return {"summary." + argText(args, "name")}; }

Paths note(const base::Json& args) { return {argText(args, "name") + "#note"}; }

Paths remove(const base::Json& args) {
  const std::string name = argText(args, "name");
  return {name, name + "#note", name + ".*"};
}

Paths rename(const base::Json& args) {
  Paths paths = remove(args);
  const std::string name = argText(args, "name");
  const std::size_t dot = name.find('.');
  const std::string newName = argText(args, "new_name");
  addOnce(paths, dot == std::string::npos ? newName : name.substr(0, dot) + "." + newName);
  return paths;
}

}  // namespace detail::touched

std::vector<std::string> touchedPaths(const OpCall& call) {
  const OpName name = call.name();
  const MergeRule::Function touched =
      name.isKnown() ? operation(name.id()).merge.function() : nullptr;
  if (touched == nullptr) return {call.op};
  return touched(call.args);
}

ModelChanges::ModelChanges(const AppModel& base, const AppModel& current)
    : _paths(changedPaths(base, current)), _base(std::make_shared<detail::BaseReading>(base)) {}

ModelChanges::ModelChanges(const AppModel& base, const AppModel& current,
                           const ModelChanges& sameBase)
    : _paths(changedPaths(base, current)),
      _base(sameBase._base != nullptr && &sameBase._base->model == &base
                ? sameBase._base
                : std::make_shared<detail::BaseReading>(base)) {}

OutlineMerge outlineMerge(const AppModel& base, const ModelChanges& theirs,
                          const ParsedOutline& outline) {
  return mergeWith(base, theirs.paths(), theirs.baseReading(), outline);
}

OutlineMerge outlineMerge(const AppModel& base, const AppModel& current,
                          const ParsedOutline& outline) {
  if (!outline.errors.empty()) return {};
  // Made for one merge: a reading of the base would not pay for itself.
  return mergeWith(base, changedPaths(base, current), nullptr, outline);
}

OutlineEdit mergeOutlineText(const AppModel& base, const AppModel& current, std::string_view text) {
  OutlineEdit edit;
  ParsedOutline parsed = parseOutline(text);
  if (!parsed.errors.empty()) {
    edit.problems = std::move(parsed.errors);
    return edit;
  }
  edit.merge = outlineMerge(base, current, parsed);
  return edit;
}

}  // namespace corvanta
