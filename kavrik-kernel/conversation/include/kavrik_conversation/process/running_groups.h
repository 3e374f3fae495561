#pragma once
// RunningGroups: the process groups of the children the agent has started
// (shell commands, MCP servers), so that the command line can kill every one
// still running when a run ends, also an interrupted one.
//
// Threading: safe for concurrent use (one lock inside, held only for one
// list change; signals are sent after it is released).

#include <sys/types.h>

namespace kavrik {

// Adds a process-group id.
void register_running_group(pid_t group);
// Removes every entry equal to the id.
void unregister_running_group(pid_t group);
// Takes every id out of the list and sends SIGKILL to each group; ids of 0
// or 1 and below are skipped (0 would signal our own group). Errors are
// ignored. Returns how many groups were signalled.
int kill_running_command_groups();

}  // namespace kavrik
