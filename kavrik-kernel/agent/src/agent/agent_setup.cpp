/*
 * Works out single facts for an agent's start from the environment, the work folder and the
 * running program: the shell time limit, the git branch, the programs found, the output style and
 * the words that describe the engine. The functions share no state and can be called in any order.
 * Missing or unusable input leads to a default or an empty result, not to an error.
 */
#include "kavrik_agent/agent/agent_setup.h"

#include <base/text.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "kavrik_conversation/text/path_helpers.h"

namespace kavrik {
namespace {

// Digits only, at least one, fitting 64 bits.
std::optional<std::uint64_t> parse_timeout_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before the multiplication, because unsigned arithmetic would wrap
    // silently. With 1844674407370955161 so far, a digit 5 still fits, while a digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::chrono::seconds bash_timeout_from_env(const EnvLookup& env) {
  const std::optional<std::string> raw = env("AGENT_BASH_TIMEOUT");
  if (!raw) return kDefaultBashTimeout;
  std::string_view text = *raw;
  // One plus sign is accepted, so "+90" means 90 seconds; "++90" and "-5" fail the digit test and
  // give the default.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::optional<std::uint64_t> value = parse_timeout_digits(text);
  if (!value) return kDefaultBashTimeout;
  // Deadlines are taken on a nanosecond clock; a larger count would wrap.
  constexpr auto kLargest =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
  // Compared as unsigned before the cast, since a value above the signed range would turn
  // negative. The limit is 9223372036 seconds.
  if (*value > static_cast<std::uint64_t>(kLargest.count())) return kLargest;
  return std::chrono::seconds(static_cast<std::int64_t>(*value));
}

// No value means there is no .git entry or it could not be examined; an empty string means it
// exists but yields no branch name, as when .git is a plain file.
std::optional<std::string> git_branch_of(const std::filesystem::path& workdir) {
  std::error_code ec;
  const std::filesystem::path git = workdir / ".git";
  const auto status = std::filesystem::status(git, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  if (!std::filesystem::is_directory(status)) return std::string();
  std::ifstream head(git / "HEAD", std::ios::binary);
  if (!head) return std::string();
  std::ostringstream contents;
  contents << head.rdbuf();
  if (head.bad()) return std::string();
  const std::string text = contents.str();
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  const std::string_view trimmed = base::trim(text);
  // A detached HEAD holds a commit id without this prefix. Slashes in the branch survive: "ref:
  // refs/heads/fix/io" gives "fix/io".
  if (trimmed.substr(0, kPrefix.size()) != kPrefix) return std::string();
  return std::string(trimmed.substr(kPrefix.size()));
}

std::vector<std::string> detect_developer_programs(const EnvLookup& env) {
  std::vector<std::string> found;
  for (std::string_view program : kDeveloperPrograms) {
    if (find_on_path(program, env)) found.emplace_back(program);
  }
  return found;
}

bool effective_slim_output(std::optional<bool> explicit_switch, SlimOutput mode,
                           std::uint64_t context_tokens) {
  if (explicit_switch) return *explicit_switch;
  switch (mode) {
    case SlimOutput::On:
      return true;
    case SlimOutput::Off:
      return false;
    case SlimOutput::Auto:
      break;
  }
  // The bound is inclusive: a context of 32768 tokens is slim, 32769 is not.
  return context_tokens <= 32768;
}

// The order of the tests is the precedence. Several flags can be set together, and the first one
// found names the source.
std::string_view engine_source_word(const EngineChoice& choice) {
  if (choice.backend_override) return "--backend";
  if (choice.config_backend) return "config.json backend";
  if (choice.cloud) return "config.json cloud";
  if (choice.local) return "config.json local_backend";
  return "default";
}

std::string engine_line(std::string_view engine_text, const EngineChoice& choice) {
  std::string line(engine_text);
  line += " (from ";
  line += engine_source_word(choice);
  line += ')';
  return line;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.has_parent_path()) return ".";
  return program.parent_path();
}

}  // namespace kavrik
