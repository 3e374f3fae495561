#pragma once
// TakenAlong: what the engine takes out by itself while the outline diff's
// removes run, so that no later call of the diff names it again. It follows
// remove on its own copy of the model: an entity goes with its line entities
// and the fields of other entities that point into them; a lines field with
// its line entity and the links into that; any other field alone. Then, as
// the engine's clean-up after a removal does, formula fields, rules, saved
// views, summaries and automations that no longer work go too.
//
// The removals are carried out only when a question needs them: a diff
// whose last removal is followed by no question never copies the model or
// looks for what broke.
//
// Threading: use from one thread; it reads the model given, which must
// outlive it, and copies it at the first removal carried out.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvanta_core/model.h"

namespace corvanta::detail {

class TakenAlong {
 public:
  explicit TakenAlong(const AppModel& model) : _model(model) {}

  // The diff renames the entity before any removal: paths name it anew.
  void renameEntity(const std::string& from, const std::string& to) { _newNames[from] = to; }
  // The diff removes the entity or the field, named as in the model.
  void removeEntity(const std::string& name) { _removals.push_back(Removal{name, std::nullopt}); }
  void removeField(const std::string& entity, const std::string& field) {
    _removals.push_back(Removal{entity, field});
  }
  // Whether a removal so far took the part along: "<entity>",
  // "<entity>.<part>" with the entity's new name, or "summary.<name>".
  bool contains(const std::string& path) {
    carryOut();
    return _paths.count(path) > 0;
  }

 private:
  struct Removal {
    std::string entity;
    // None for the whole entity.
    std::optional<std::string> field;
  };

  // The removals asked for since the last question, in their order.
  void carryOut();
  void takeOutEntity(const std::string& name);
  void takeOutField(const std::string& entity, const std::string& field);
  AppModel& left();
  void take(const std::string& entity, const std::string& part = "");
  // Takes out the entities and the fields of others that point into them
  // (with `linksOnly`, links only).
  void takeEntities(const std::unordered_set<std::string>& names, bool linksOnly);
  void dropBroken();

  const AppModel& _model;
  // The model as the removes so far leave it.
  std::optional<AppModel> _left;
  std::unordered_map<std::string, std::string> _newNames;
  std::unordered_set<std::string> _paths;
  std::vector<Removal> _removals;
};

}  // namespace corvanta::detail
