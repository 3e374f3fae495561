/*
 * Holds the setup of a tool run: the bash timeout read from the environment, the context's folders
 * and gate, and a comparison of folders by their written parts.
 */
#include "kavrik_kernel/tools/tool_context.h"

#include <charconv>
#include <cstdint>

namespace kavrik {
namespace {

constexpr std::chrono::seconds kDefaultBashTimeout{120};

// Drops empty and dot parts, so a/./b/ and a/b give the same list.
std::vector<std::filesystem::path> folder_components(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : folder) {
    if (part.empty() || part == ".") {
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::chrono::seconds bash_timeout_setting(const EnvLookup& env) {
  const std::optional<std::string> value = env("AGENT_BASH_TIMEOUT");
  if (!value) {
    return kDefaultBashTimeout;
  }
  std::string_view digits = *value;
  // std::from_chars takes no plus sign, so one is removed first.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return kDefaultBashTimeout;
  }
  // Seconds beyond this would overflow the millisecond durations that run
  // the command.
  constexpr std::uint64_t kMaxSeconds = 9'000'000'000'000'000ULL / 1000;
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // The whole value must be a number: 120s stops before the end and falls back to the default, as
  // does a negative one. Zero is accepted.
  if (error != std::errc() || end != digits.data() + digits.size() || seconds > kMaxSeconds) {
    return kDefaultBashTimeout;
  }
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// launch_dir copies the workdir member because the parameter has already been moved from, so
// workdir must be declared first.
ToolContext::ToolContext(std::filesystem::path workdir_path, SafetyGate safety_gate)
    : workdir(std::move(workdir_path)), launch_dir(workdir), gate(std::move(safety_gate)) {}

// Compares text only, without touching the disk: links and .. parts are not resolved.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return folder_components(a) == folder_components(b);
}

std::filesystem::path sources_folder(const ToolContext& context) {
  return context.launch_dir / "sources";
}

}  // namespace kavrik
