#pragma once
// The operation set_step: adds a step to an automation, replaces one or
// removes one. Steps update the triggering record, create a record, notify
// the person, ask a question or wait; each may carry a condition. Every
// formula of a step is read over the automation's entity. Runs inside the
// operation framework (see op_context.h) and throws OpError; touches no
// record table.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <string>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// automation or name ("entity.name", or a name with the optional entity);
// n, step, index or position (absent: append); action, do, type or kind
// ("remove"/"delete", or a blank action, removes the step at n); then, as the
// action needs them, the create entity, values, message, choose, expects,
// to, wait or until, and when. What a replaced step had carries over where
// nothing new is given. Answers "<entity>.<automation> step <n>: <step line>"
// or "removed step <n> of <entity>.<automation>".
// Codes: missing_argument, unknown_entity, unknown_automation, ambiguous,
// bad_step, bad_action, line_entity, unknown_field, not_settable, duplicate,
// bad_formula, bad_message, not_choice, not_answerable, bad_answer, bad_wait.
std::string setStep(OpContext& ctx, const Args& args);

}  // namespace corvanta
