#pragma once
// One-line and multi-line descriptions of an entity's parts, as the
// operations answer them to the person and the agent: a field with its type
// and flags, a status flow, a transition, a whole entity, and the list of an
// entity's field names used in messages.
//
// Threading: pure functions of their arguments, safe from any thread.

#include <string>

#include "corvanta_core/model.h"

namespace corvanta {

// "<entity>.<field>: <type text>" followed by ", required", ", unique" and
// ", default <value>" where they apply.
std::string describeField(const Entity& entity, const Field& field);

// "a > b > c", then " | x | y" for the side states.
std::string describeStates(const StatusFlow& states);

// "<entity>.<transition>: <from> -> <to>", the condition after " when " and
// the required fields after ", requires ".
std::string describeTransition(const Transition& transition, const Entity& entity);

// Several lines: the entity's kind and title, its fields, transitions (the
// automatic ones too), rules, list, views and automations with numbered steps.
std::string entityDetail(const Entity& entity, const AppModel& model);

// The names of the entity's fields in order, joined with ", ".
std::string fieldNames(const Entity& entity);

}  // namespace corvanta
