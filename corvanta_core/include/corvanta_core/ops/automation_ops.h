#pragma once
// The operation set_automation: creates an automation on an entity or
// changes its head (trigger, state or schedule, condition, paused); its steps
// are set_step's. Also how an operation finds the automation an argument
// names. Runs inside the operation framework (see op_context.h) and throws
// OpError; touches no record table.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// entity and name (required); the trigger under on, event or trigger (a word
// or a phrase such as "entered paid" or "every monday"); state, status or to;
// every, schedule, cron_text or at; the condition under the first present of
// when, condition, filter, where, if (blank removes it); paused, else enabled
// or active. Answers "<entity>.<automation line>" and the step count.
// Codes: missing_argument, unknown_entity, line_entity, bad_name, name_taken,
// bad_event, no_states, unknown_state, bad_schedule, bad_formula.
std::string setAutomation(OpContext& ctx, const Args& args);

// The one automation the arguments name: automation or name, as
// "entity.name" or a name with the optional entity argument. Throws
// missing_argument, unknown_entity, unknown_automation or ambiguous.
std::pair<Entity*, Automation*> automationOf(OpContext& ctx, const Args& args);

// A yes/no value read loosely: booleans, numbers (yes unless 0), the words
// true/yes/y/1/on and false/no/n/0/off; a blank text is no. Anything else
// gives no answer.
std::optional<bool> yesNo(const base::Json& value);

}  // namespace corvanta
