/*
 * Replays the queued removals on a clone of the model and records as paths what goes along with
 * them. carryOut works through the queue in order: each removal erases its entity or field from
 * the clone, then dropBroken clears what that left broken, before the next one starts. Renames
 * don't touch the clone, which is searched by the old names; take puts the new name into a path.
 * Erasing entities moves others, so names are copied and entities looked up again afterwards.
 */
#include "outline/taken_along.h"

#include <algorithm>
#include <vector>

#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/consistency.h"

namespace corvanta::detail {
namespace {

// The names are copied because the pointers lead into the model, and callers erase from it while
// they go through the result.
template <typename Part>
std::vector<std::pair<std::string, std::string>> namesOf(
    const std::vector<std::pair<const Entity*, const Part*>>& parts) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& [entity, part] : parts) names.emplace_back(entity->name, part->name);
  return names;
}

template <typename Part>
void eraseNamed(std::vector<Part>& parts, const std::string& name) {
  std::erase_if(parts, [&](const Part& part) { return part.name == name; });
}

// Each entity's names of the parts `partsOf` gives, as "<entity>.<part>".
template <typename PartsOf>
std::unordered_set<std::string> partPaths(const AppModel& model, PartsOf partsOf) {
  std::unordered_set<std::string> paths;
  for (const Entity& entity : model.entities) {
    for (const auto& part : partsOf(entity)) paths.insert(entity.name + "." + part.name);
  }
  return paths;
}

}  // namespace

AppModel& TakenAlong::left() {
  if (!_left) _left = _model.clone();
  return *_left;
}

// The new name is looked up only here: with "order" renamed to "sale", the part "total" gives
// "sale.total", and an empty part gives "sale".
void TakenAlong::take(const std::string& entity, const std::string& part) {
  const auto renamed = _newNames.find(entity);
  const std::string& name = renamed == _newNames.end() ? entity : renamed->second;
  _paths.insert(part.empty() ? name : name + "." + part);
}

void TakenAlong::carryOut() {
  // Each removal is carried out as it would have been when asked for: the
  // renames all come before the first one.
  for (const Removal& removal : _removals) {
    if (removal.field) {
      takeOutField(removal.entity, *removal.field);
    } else {
      takeOutEntity(removal.entity);
    }
  }
  _removals.clear();
}

void TakenAlong::takeOutEntity(const std::string& name) {
  std::unordered_set<std::string> names{name};
  for (const Entity* line : left().linesOf(name)) names.insert(line->name);
  takeEntities(names, false);
  dropBroken();
}

void TakenAlong::takeOutField(const std::string& entityName, const std::string& fieldName) {
  const Entity* owner = left().entity(entityName);
  const Field* field = owner != nullptr ? owner->field(fieldName) : nullptr;
  // An earlier removal may have taken the owner or the field already; nothing is left to do then.
  if (field == nullptr) return;
  // Copied, since `field` may dangle once takeEntities has run.
  const TypeWord type = field->type;
  if (type == FieldType::Lines && field->target) takeEntities({*field->target}, true);
  // Taking entities out moves the others.
  Entity& entity = *left().entity(entityName);
  if (type == FieldType::Status) entity.states.reset();
  // Erased without take: the field was asked for by name, and what goes beyond it is recorded.
  eraseNamed(entity.fields, fieldName);
  dropBroken();
}

void TakenAlong::takeEntities(const std::unordered_set<std::string>& names, bool linksOnly) {
  AppModel& model = left();
  for (Entity& other : model.entities) {
    if (names.count(other.name)) continue;
    std::erase_if(other.fields, [&](const Field& field) {
      const bool into = field.target && names.count(*field.target) &&
                        (!linksOnly || field.type == FieldType::Ref);
      if (into) take(other.name, field.name);
      return into;
    });
  }
  std::erase_if(model.entities, [&](const Entity& entity) {
    if (!names.count(entity.name)) return false;
    take(entity.name);
    return true;
  });
}

// As the engine's clean-up after a removal: formula fields until none is
// broken, broken conditions of transitions, rules, then views, summaries
// and automations.
void TakenAlong::dropBroken() {
  AppModel& model = left();
  // Asked again after each round, since a formula field erased now can break another that reads
  // it: if c reads b and b reads a lost field, c may turn up only after b has gone.
  for (auto broken = namesOf(brokenFormulas(model)); !broken.empty();
       broken = namesOf(brokenFormulas(model))) {
    for (const auto& [entity, field] : broken) {
      eraseNamed(model.entity(entity)->fields, field);
      take(entity, field);
    }
  }
  // The transition itself stays and merely loses its condition, so no path is recorded.
  for (const auto& [entity, name] : namesOf(brokenGuards(model))) {
    Transition* transition = model.entity(entity)->states->transition(name);
    transition->when = nullptr;
    transition->whenText.reset();
  }
  for (const auto& [entity, rule] : namesOf(brokenRules(model))) {
    eraseNamed(model.entity(entity)->rules, rule);
    take(entity, rule);
  }
  auto views = [](const Entity& entity) -> const auto& { return entity.views; };
  auto automations = [](const Entity& entity) -> const auto& { return entity.automations; };
  // The prune calls change the model in place, so what went is found by comparing the paths before
  // and after.
  const std::unordered_set<std::string> viewsBefore = partPaths(model, views);
  const std::unordered_set<std::string> automationsBefore = partPaths(model, automations);
  std::vector<std::string> summariesBefore;
  for (const Summary& summary : model.summaries) summariesBefore.push_back(summary.name);
  std::vector<std::string> labels;
  try {
    pruneViews(model, labels);
    pruneSummaries(model, labels);
    pruneAutomations(model, labels);
  } catch (const FormulaError&) {
    // What the engine would refuse is the engine's to say.
  }
  auto takeGone = [&](const std::unordered_set<std::string>& before,
                      const std::unordered_set<std::string>& after) {
    for (const std::string& path : before) {
      if (after.count(path)) continue;
      // Split again so that take can put in the new entity name: "order.open" becomes "order" and
      // "open".
      const std::size_t dot = path.find('.');
      take(path.substr(0, dot), path.substr(dot + 1));
    }
  };
  takeGone(viewsBefore, partPaths(model, views));
  takeGone(automationsBefore, partPaths(model, automations));
  for (const std::string& name : summariesBefore) {
    if (model.summary(name) == nullptr) _paths.insert("summary." + name);
  }
}

}  // namespace corvanta::detail
