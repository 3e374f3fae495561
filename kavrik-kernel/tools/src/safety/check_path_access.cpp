/*
 * Decides whether a path may be read or written under a child's policy, and gives the resolved
 * path, a verdict and a reason. The checks run in a fixed order and the first that applies
 * decides: outside the base directory, a write with the workdir in a system area, then the
 * sensitive patterns, which a read allow-list can lift. Path and patterns both pass through
 * normalize_path_pattern, so letter case and slash direction do not matter.
 */
#include <algorithm>

#include "kavrik_tools/safety/path_access.h"

namespace kavrik {
namespace {

// The first pattern whose normal form is a non-empty substring of the
// normalized path, as configured.
const std::string* first_matching_pattern(const std::vector<std::string>& patterns,
                                          std::string_view normalized_path) {
  for (const std::string& pattern : patterns) {
    const std::string needle = normalize_path_pattern(pattern);
    // An empty needle is found in every path, so a blank pattern would match them all. "/.ssh/"
    // becomes "\.ssh\" and matches "\home\me\.ssh\id". The pointer returned leads into the
    // caller's vector.
    if (!needle.empty() && normalized_path.find(needle) != std::string_view::npos) return &pattern;
  }
  return nullptr;
}

// A matching pattern only adds to the reason; the verdict depends on the access alone, severe for
// a write and deny for a read.
PathAccessResult outside_result(const ChildPathPolicy& policy, std::string resolved,
                                const std::string& normalized, bool write) {
  std::string reason;
  if (const std::string* pattern = first_matching_pattern(policy.outside_patterns, normalized)) {
    reason = "sensitive_path(" + *pattern + ") ";
  }
  reason += "outside_workdir(anything outside the workdir is refused for ";
  reason += write ? "write" : "read";
  reason += ")";
  return {std::move(resolved), write ? AuditVerdict::severe : AuditVerdict::deny,
          std::move(reason)};
}

}  // namespace

PathAccessResult check_path_access(const ChildPathPolicy& policy, std::string_view path,
                                   bool write) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  ResolvedPath resolved{std::string(path), false};
  // Drive paths and paths with two leading slashes, which include "\\host\share" after the
  // replacement above, are not resolved. They keep inside == false and the text as given, and so
  // end in outside_result.
  const bool foreign_root =
      is_drive_path(slashed) || (slashed.size() > 1 && slashed.starts_with("//"));
  if (!foreign_root) {
    resolved = resolve_in_allowed_dirs(policy.base_dir, policy.base_dir, slashed, {});
  }
  const std::string normalized = normalize_path_pattern(resolved.resolved);
  if (!resolved.inside)
    return outside_result(policy, std::move(resolved.resolved), normalized, write);
  // Stands before the pattern checks so that it covers every write inside the base directory;
  // reads go on to the patterns.
  if (write && policy.workdir_in_system_area) {
    return {std::move(resolved.resolved), AuditVerdict::severe,
            "workdir_misconfigured_into_system_area(write refused)"};
  }
  const std::string* sensitive = first_matching_pattern(policy.sensitive_patterns, normalized);
  if (sensitive == nullptr) return {std::move(resolved.resolved), AuditVerdict::allow, ""};
  if (write) {
    return {std::move(resolved.resolved), AuditVerdict::severe,
            "sensitive_path(" + *sensitive + ") write to a sensitive path"};
  }
  // Reached by reads alone, as writes to a sensitive path have returned above; the allow-list
  // therefore cannot permit a write.
  if (first_matching_pattern(policy.read_allow_patterns, normalized) != nullptr) {
    return {std::move(resolved.resolved), AuditVerdict::allow, ""};
  }
  return {std::move(resolved.resolved), AuditVerdict::deny,
          "sensitive_path(" + *sensitive + ") read of a sensitive path (no allow-list)"};
}

}  // namespace kavrik
