/*
 * Sets up a tool context and compares or derives folder paths by their text alone, without
 * touching the disk.
 */
#include "kavrik_tools/tool_base/tool_context.h"

namespace kavrik {
namespace {

std::vector<std::filesystem::path> folder_components(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : folder) {
    // This makes a/./b/ equal to a/b; ".." and symbolic links are not resolved.
    if (part.empty() || part == ".") {
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

// launch_dir copies the member because the parameter is already moved from, so workdir must be
// declared first.
ToolContext::ToolContext(std::filesystem::path workdir_path, SafetyGate safety_gate)
    : workdir(std::move(workdir_path)), launch_dir(workdir), gate(std::move(safety_gate)) {}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return folder_components(a) == folder_components(b);
}

std::filesystem::path sources_folder(const ToolContext& context) {
  return context.launch_dir / "sources";
}

}  // namespace kavrik
