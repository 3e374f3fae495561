#pragma once
// Texts the turn loop writes in its own words when the model cannot be
// trusted to: the circling report that ends a turn after the model kept
// calling tools past the circling checkpoint, and the notice that sends a
// `finish` back while the plan still has open items.
//
// Threading: pure functions, safe from any thread.
#include <string>
#include <vector>

#include "kavrik_agent/agent/ladders.h"
#include "kavrik_agent/guards/command_record.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik {

// "Stopped after {calls} tool calls ({minutes} min) without a report from
// the model. This turn wrote: {files}. Shell commands: {n}{; longest failing
// run…}. Say how to go on: …". The written files are the targets of the
// successful file writes, most written first (at most five); shell commands
// are the records that are not file writes.
std::string circling_report(const FailureLadder& ladder, const std::vector<CommandRecord>& records,
                            double elapsed_seconds);

// "⚠️ Your plan for this task still has {open} open item(s) ({done}/{total}):
// {first three open items}. …".
std::string open_plan_notice(const std::vector<TodoItem>& items);

}  // namespace kavrik
