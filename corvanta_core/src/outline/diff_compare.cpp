#include "outline/diff_compare.h"

#include "corvanta_core/outline/line_writers.h"
#include "outline/readers.h"

namespace corvanta::detail {

// Whether the model's list settings of the entity (null for none) with that
// condition have the key of the outline's: what the outline writes for them
// (their columns' and grouping's field names, their sort) compared as
// OutlineSpec::sameKey compares two, without writing them out.
bool sameSpec(const Entity& entity, const ListSpec* spec,
              const std::optional<std::string>& condition, const OutlineSpec& after) {
  if (!detail::sameBare(detail::textOf(condition), detail::textOf(after.when))) return false;
  static const ListSpec kNoSpec;
  const ListSpec& model = spec ? *spec : kNoSpec;
  const Field* sort = model.sort ? entity.fieldById(*model.sort) : nullptr;
  const std::string_view sortText = detail::textOf(after.sort);
  if (!sort) {
    if (!sortText.empty()) return false;
  } else if (model.descending) {
    if (!sortText.starts_with('-') || sortText.substr(1) != sort->name) {
      return false;
    }
  } else if (sortText != sort->name) {
    return false;
  }
  const Field* groupBy = model.groupBy ? entity.fieldById(*model.groupBy) : nullptr;
  const std::string_view groupByText =
      groupBy ? std::string_view(groupBy->name) : std::string_view();
  if (detail::textOf(after.groupBy) != groupByText) return false;
  // Columns are names: most lists are the outline's one for one; others
  // are compared as the texts they join to.
  std::size_t n = 0;
  bool sameNames = true;
  for (const std::string& id : model.columns) {
    const Field* field = entity.fieldById(id);
    if (!field) continue;
    if (n >= after.columns.size() || after.columns[n] != field->name) {
      sameNames = false;
      break;
    }
    ++n;
  }
  if (sameNames && n == after.columns.size()) return true;
  std::vector<std::string> names;
  for (const std::string& id : model.columns) {
    if (const Field* field = entity.fieldById(id)) names.push_back(field->name);
  }
  return detail::join(names, ",") == detail::join(after.columns, ",");
}

// A missing note and an empty one are the same.
bool sameNote(std::string_view before, std::string_view after) { return before == after; }

bool sameNote(const std::optional<std::string>& before, const std::optional<OutlineText>& after) {
  return sameNote(detail::textOf(before), detail::textOf(after));
}

bool removesNothingInside(const OutlineEntity& entity, const Entity& model) {
  return forMissingInside(entity, model, [](const std::string&) { return false; });
}

// Whether the model entity has the outline's lines field under its name.
bool sameLinesField(const Entity& model, const OutlineField& field) {
  const Field* known = model.field(field.name);
  return known && known->type == FieldType::Lines && known->target == field.target;
}

// Whether the outline names the model's status field anew.
bool renamesStatus(const OutlineStates& states, const Entity& model) {
  return !states.name.empty() && statusName(model) != states.name &&
         model.field(states.name) == nullptr;
}

bool sameStateNames(const StatusFlow& flow, const OutlineStates& states) {
  return flow.order == states.order && flow.side == states.side;
}

// Whether statesCall has nothing to write for the entity.
bool sameStates(const OutlineEntity& entity, const Entity& model) {
  if (!entity.states || !model.states) return !entity.states && !model.states;
  return !renamesStatus(*entity.states, model) && sameStateNames(*model.states, *entity.states);
}

std::string statusName(const Entity& entity) {
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Status) return field.name;
  }
  return "status";
}

// Whether the model entity has the outline's transition as it is.
const Transition* transitionOf(const Entity& model, const OutlineTransition& t) {
  return model.states ? model.states->transition(t.name) : nullptr;
}

bool sameTransition(const Transition* known, const OutlineTransition& t) {
  return known && !known->isAuto && known->from == t.from && known->to == t.to &&
         detail::sameBare(detail::textOf(known->whenText), detail::textOf(t.when)) &&
         known->require == t.require;
}

bool sameRule(const Rule* known, const OutlineRule& rule) {
  return known && detail::sameBare(known->checkText, rule.check) && known->message == rule.message;
}

const OutlineSpec& listOf(const OutlineEntity& entity) {
  static const OutlineSpec kNoSpec;
  return entity.list ? *entity.list : kNoSpec;
}

bool sameList(const OutlineEntity& entity, const Entity* model) {
  const OutlineSpec& after = listOf(entity);
  return model ? sameSpec(*model, model->list ? &*model->list : nullptr, std::nullopt, after)
               : OutlineSpec{}.sameKey(after);
}

bool sameView(const Entity& model, const SavedView* known, const OutlineView& view) {
  return known && known->kind == view.kind && known->home == view.home &&
         sameSpec(model, &known->spec, known->filterText, view.spec);
}

bool sameAutomation(const Automation* known, const OutlineAutomation& automation) {
  return known && detail::sameBare(triggerText(*known), automation.normalTrigger()) &&
         detail::sameBare(detail::textOf(known->whenText), detail::textOf(automation.when)) &&
         known->paused == automation.paused;
}

}  // namespace corvanta::detail
