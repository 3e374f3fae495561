#pragma once
// The status flow of an entity: set_states gives it its path of states, side
// states and final states, makes the status field when there is none and puts
// every stored record on the new path (values that fall off it are kept in an
// archive column first); set_transition adds or changes one named move
// between states with the fields it requires and its condition. Both run
// inside the operation framework (see op_context.h) and throw OpError.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// entity (required); states (list, path order); final (list). Answers the
// status field's description ("order.status: new > open > closed | lost").
// Codes: missing_argument, unknown_entity, needs_states, name_taken.
std::string setStates(OpContext& ctx, const Args& args);

// entity and name (required); from, to (taken from the existing transition
// when absent); require (list of fields; items that read as conditions join
// the condition); the condition under when, condition, guard, if, only_if or
// check ("always", "none", "true", "null" or blank clear it). Answers the
// transition's description. Codes: missing_argument, unknown_entity,
// bad_name, no_states, unknown_state, unknown_field, bad_formula.
std::string setTransition(OpContext& ctx, const Args& args);

// The transitions a flow makes by itself: "mark_<b>" from a to b for each
// consecutive pair of the path, then "mark_<s>" from "*" to each side state;
// none require fields or have a condition, and all are automatic.
std::vector<Transition> autoTransitions(const StatusFlow& flow);

// Whether the flow holds the name on its path or as a side state.
bool isFlowState(const StatusFlow& flow, std::string_view name);
// Whether the entity has states and the name is one of them.
bool isStateOf(const Entity& entity, std::string_view name);

// The entity's status field (its first field of type status), or null.
Field* statusField(Entity& entity);

}  // namespace corvanta
