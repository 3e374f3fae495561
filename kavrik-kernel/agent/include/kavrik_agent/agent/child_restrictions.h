#pragma once
// What a sub-agent may use: its allowed tool names, the tool face narrowed
// to them, and whether its folder lies in a core system folder. A sub-agent
// runs one simple item of a plan unattended in a folder of its own, so it
// gets a small, read-mostly tool set unless the parallel settings allow it
// to run commands.
//
// Threading: pure functions, safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/parallel/parallel_lists.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tool_base/tool_face.h"

namespace kavrik {

// A sub-agent's path policy: the working folder made canonical (as written
// when that fails), the sensitive and system-folder patterns from the
// settings or their defaults, the read-allow patterns as given, whether
// the root lies in a core system folder, and the allowed tools (also as
// the sorted tool face). The command rules are left for the caller.
ChildPathPolicy make_child_path_policy(std::string_view workdir,
                                       const std::vector<std::string>& sensitive_setting,
                                       const std::vector<std::string>& system_setting,
                                       const std::vector<std::string>& read_allow_patterns,
                                       const std::vector<std::string>& allowed_tools);

// The configured names (the defaults when none are configured); unless
// `allow_commands`, the names of acting tools are dropped. Order is kept.
std::vector<std::string> child_allowed_tools(const std::vector<std::string>& configured,
                                             bool allow_commands);

// Narrows a face to the allowed tools: every built-in name that is not
// allowed becomes disabled (earlier disabled names that are allowed are
// enabled again), and the base names keep only allowed tools, in order.
void restrict_face_to_child_tools(ToolFace& face, const std::vector<std::string>& allowed);

// True when the normalised root contains one of the non-empty normalised
// patterns (the defaults above when `patterns` is empty).
bool root_in_core_system_dir(std::string_view root, const std::vector<std::string>& patterns);

}  // namespace kavrik
