#pragma once
// Reading one hook file into hooks, without deciding whether they are used.
//
// Threading: plain blocking calls; logs nothing itself.

#include <filesystem>
#include <string>
#include <vector>

#include "kavrik_tools/hooks/hook_files.h"

namespace kavrik::detail {

struct HookFileContents {
  std::vector<Hook> hooks;
  // Unknown event names in the order met (repeats possible).
  std::vector<std::string> unknown_events;
  // Warning texts, ready to log.
  std::vector<std::string> warnings;
};

// An unreadable or missing file gives nothing and no warning.
HookFileContents read_hook_file(const std::filesystem::path& path);

}  // namespace kavrik::detail
