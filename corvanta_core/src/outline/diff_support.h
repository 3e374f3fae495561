#pragma once
// What the outline diff shares between its files: the model's entities by
// name after the entity renames, the model's parts as the outline reads them,
// and the note calls.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta::detail {

// The model's entities by name, built once per diff; a rename makes the new
// name answer with the old entity and the old name answer nothing.
class ModelEntities {
 public:
  explicit ModelEntities(const AppModel& model) {
    for (const Entity& entity : model.entities) _byName.emplace(entity.name, &entity);
  }
  // The entity of that name, or null.
  const Entity* find(std::string_view name) const {
    auto found = _byName.find(std::string(name));
    return found == _byName.end() ? nullptr : found->second;
  }
  void rename(const std::string& from, const std::string& to) {
    const Entity* entity = find(from);
    _byName.erase(from);
    _byName[to] = entity;
  }

 private:
  std::unordered_map<std::string, const Entity*> _byName;
};

// Per entity name, the new name -> old name of each field the diff renames.
using FieldRenames = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// A model field as the outline carries it: what the writer does not write
// (options of a non-choice, the required mark of a formula) is left out.
OutlineField fromModel(const Field& field);

// A list spec of the entity (or none) with a filter, as the outline reads it.
OutlineSpec specFromModel(const Entity& entity, const ListSpec* spec,
                          const std::optional<std::string>& condition);

// A summary of the entity as the outline reads it.
OutlineSummary summaryFromModel(const Entity& entity, const Summary& summary);

// The compact outline text of the app's head and note, the given entities of
// the model (in that order) and every summary.
std::string compactOutlineOf(const AppModel& model,
                             const std::vector<std::reference_wrapper<const Entity>>& entities);

// The calls of outlineDiff. With `partial`, the outline holds only some of
// the model's entities, which must all be in the model under the same name:
// the model's entities it leaves out are taken as unchanged, not removed.
std::vector<OpCall> outlineDiffOf(const AppModel& model, const ParsedOutline& outline,
                                  bool partial);

// The set_note calls that the outline's notes need, in outline order.
std::vector<OpCall> noteCalls(const AppModel& model, const ParsedOutline& outline,
                              const ModelEntities& entities, const FieldRenames& renames);

}  // namespace corvanta::detail
