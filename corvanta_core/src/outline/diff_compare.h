#pragma once
// The outline diff's comparisons of an outline entity's parts with the
// model's: each tells whether the outline says of a part just what the
// model says, so that the diff has no call to write for it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "outline/diff_support.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {

// A field of the fields compared with the outline's: a model field as
// modelFields gives it, or a field as the outline reads it.
inline bool carried(const Field& field) {
  return field.type != FieldType::Status && field.type != FieldType::Lines;
}

inline bool carried(const OutlineField&) { return true; }

inline bool sameField(const Field& old, const OutlineField& field) {
  return field.name == old.name && detail::requiredInOutline(old) == field.required &&
         detail::sameKeyAsModel(old, field);
}

inline bool sameField(const OutlineField& old, const OutlineField& field) {
  return old.name == field.name && old.required == field.required && old.sameKey(field);
}

// Whether the outline's fields other than lines fields are those of
// `before` (model fields or as the outline reads them), one for one in the
// same order with the same names, keys and required marks. The outline
// names each field once.
template <typename Before>
bool sameFields(const std::vector<Before>& before, std::span<const OutlineField> fields) {
  auto old = before.begin();
  auto next = [&] {
    while (old != before.end() && !carried(*old)) ++old;
  };
  for (const OutlineField& field : fields) {
    if (field.type == FieldType::Lines) continue;
    next();
    if (old == before.end()) return false;
    if (!sameField(*old, field)) return false;
    ++old;
  }
  next();
  return old == before.end();
}

// Calls `missing` with the name of each transition, rule, view and
// automation of the model entity that the outline's entity leaves out,
// until it answers false; answers whether it went through all of them.
template <typename Missing>
bool forMissingInside(const OutlineEntity& entity, const Entity& model, const Missing& missing) {
  // An entity has few of each; the outline's are searched in turn.
  auto each = [&](const auto& modelItems, const auto& outlineItems, auto keep) {
    for (const auto& item : modelItems) {
      if (keep(item) || detail::named(outlineItems, item.name)) continue;
      if (!missing(item.name)) return false;
    }
    return true;
  };
  auto never = [](const auto&) { return false; };
  return (!model.states || each(model.states->transitions, entity.transitions,
                                [](const Transition& t) { return t.isAuto; })) &&
         each(model.rules, entity.rules, never) && each(model.views, entity.views, never) &&
         each(model.automations, entity.automations, never);
}

// Whether the model's list settings of the entity (null for none) with that
// condition have the key of the outline's: what the outline writes for them
// (their columns' and grouping's field names, their sort) compared as
// OutlineSpec::sameKey compares two, without writing them out.
bool sameSpec(const Entity& entity, const ListSpec* spec,
              const std::optional<std::string>& condition, const OutlineSpec& after);

// A missing note and an empty one are the same.
bool sameNote(std::string_view before, std::string_view after);

bool sameNote(const std::optional<std::string>& before, const std::optional<OutlineText>& after);

bool removesNothingInside(const OutlineEntity& entity, const Entity& model);

// Whether the model entity has the outline's lines field under its name.
bool sameLinesField(const Entity& model, const OutlineField& field);

// Whether the outline names the model's status field anew.
bool renamesStatus(const OutlineStates& states, const Entity& model);

bool sameStateNames(const StatusFlow& flow, const OutlineStates& states);

// Whether statesCall has nothing to write for the entity.
bool sameStates(const OutlineEntity& entity, const Entity& model);

std::string statusName(const Entity& entity);

// Whether the model entity has the outline's transition as it is.
const Transition* transitionOf(const Entity& model, const OutlineTransition& t);

bool sameTransition(const Transition* known, const OutlineTransition& t);

bool sameRule(const Rule* known, const OutlineRule& rule);

const OutlineSpec& listOf(const OutlineEntity& entity);

bool sameList(const OutlineEntity& entity, const Entity* model);

bool sameView(const Entity& model, const SavedView* known, const OutlineView& view);

bool sameAutomation(const Automation* known, const OutlineAutomation& automation);

}  // namespace corvanta::detail
