/*
 * Turns the settings for sub-agents into concrete limits: a tool list, a narrowed tool face and a
 * path policy. The list from child_allowed_tools is meant to feed the other two, so that what is
 * offered and what is permitted agree.
 */
#include "kavrik_agent/agent/child_restrictions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kavrik_agent/parallel/parallel_config.h"
#include "kavrik_tools/safety/command_rule.h"
#include "kavrik_tools/tool_base/tool_definitions.h"

namespace kavrik {
namespace {

bool child_tool_listed(const std::vector<std::string>& allowed, std::string_view name) {
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

}  // namespace

// An empty configured list means the default tools. Without permission for commands, tools of the
// action set are dropped even when they were configured by name, so the result can be empty.
std::vector<std::string> child_allowed_tools(const std::vector<std::string>& configured,
                                             bool allow_commands) {
  std::vector<std::string> allowed = configured;
  if (allowed.empty()) allowed.assign(kDefaultChildTools.begin(), kDefaultChildTools.end());
  if (allow_commands) return allowed;
  std::erase_if(allowed,
                [](const std::string& name) { return !tool_name_outside_action_set(name); });
  return allowed;
}

// Rebuilds the disabled set from the two tool lists and forgets what it held before. The names are
// only ever removed here, so a tool hidden earlier does not come back into them.
void restrict_face_to_child_tools(ToolFace& face, const std::vector<std::string>& allowed) {
  face.disabled.clear();
  for (std::string_view name : core_tool_names()) {
    if (!child_tool_listed(allowed, name)) face.disabled.emplace(name);
  }
  for (std::string_view name : optional_tool_names()) {
    if (!child_tool_listed(allowed, name)) face.disabled.emplace(name);
  }
  std::erase_if(face.names,
                [&](const std::string& name) { return !child_tool_listed(allowed, name); });
}

// Looks for each pattern anywhere in the root, not just at its start. An empty list selects the
// built-in patterns.
bool root_in_core_system_dir(std::string_view root, const std::vector<std::string>& patterns) {
  const std::string normalised_root = normalize_path_pattern(root);
  auto contains = [&](std::string_view pattern) {
    const std::string normalised = normalize_path_pattern(pattern);
    // An empty pattern would be found in every path and mark every root as a system area, so it
    // never matches.
    return !normalised.empty() && normalised_root.find(normalised) != std::string::npos;
  };
  if (patterns.empty()) {
    return std::any_of(kCoreSystemDirPatterns.begin(), kCoreSystemDirPatterns.end(), contains);
  }
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return contains(pattern); });
}

ChildPathPolicy make_child_path_policy(std::string_view workdir,
                                       const std::vector<std::string>& sensitive_setting,
                                       const std::vector<std::string>& system_setting,
                                       const std::vector<std::string>& read_allow_patterns,
                                       const std::vector<std::string>& allowed_tools) {
  ChildPathPolicy policy;
  std::error_code ec;
  // Resolves symbolic links so that the patterns are tested against the real location. If the
  // folder does not exist or cannot be resolved, the text is used as given.
  const std::filesystem::path canonical = std::filesystem::canonical(std::string(workdir), ec);
  policy.base_dir = ec ? std::string(workdir) : canonical.string();
  policy.audit_log_path = std::filesystem::path(policy.base_dir) / "audit.log";
  policy.sensitive_patterns = patterns_or_default(sensitive_setting, kDefaultSensitiveDirPatterns);
  policy.outside_patterns = patterns_or_default(system_setting, kDefaultSystemDirPatterns);
  policy.read_allow_patterns = read_allow_patterns;
  // The empty list asks for the built-in patterns; a caller with configured ones has to set this
  // field again.
  policy.workdir_in_system_area = root_in_core_system_dir(policy.base_dir, {});
  policy.allowed_tools = allowed_tools;
  policy.tool_face.insert(allowed_tools.begin(), allowed_tools.end());
  return policy;
}

}  // namespace kavrik
