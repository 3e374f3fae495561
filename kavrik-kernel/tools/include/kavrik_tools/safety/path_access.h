#pragma once
// The path questions of the safety gate and of a sub-agent's child safety
// gate: where a path really points, whether that lies inside the working
// directory or an allowed directory, whether it names a sensitive or
// secret-like file, what a word with a home-directory variable expands to,
// and which directory a shell command is in at a given point after its own
// `cd` commands. check_path_access is the child gate's complete verdict on a
// path; it never asks anyone.
//
// Paths are text here and are compared byte for byte. Only absolute_path
// (or the PathResolver a caller passes) looks at the file system (to follow
// symbolic links); the home directory comes from the injected environment
// (HOME).
//
// Threading: pure functions, safe from any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_tools/safety/command_rule.h"

namespace kavrik {

// The path policy of a sub-agent, filled by the sub-agent set-up.
struct ChildPathPolicy {
  // The child's working directory; "inside" means inside it.
  std::string base_dir;
  // The child's audit log: base_dir joined with "audit.log".
  std::filesystem::path audit_log_path;
  // Inside the working directory, these make a path sensitive.
  std::vector<std::string> sensitive_patterns;
  // Outside the working directory, these name the reason more precisely.
  std::vector<std::string> outside_patterns;
  // These let a sensitive path inside the working directory be read.
  std::vector<std::string> read_allow_patterns;
  // The working directory itself lies in a system area: every write is severe.
  bool workdir_in_system_area = false;
  // The tools the child may use.
  std::vector<std::string> allowed_tools;
  // The child's tool face: the only tool names its calls may use (sorted).
  std::set<std::string> tool_face;
  // The default command rules followed by the user's.
  std::vector<CompiledCommandRule> command_rules;
};

enum class AuditVerdict : std::uint8_t { allow, deny, severe };
// "allow", "deny", "severe".
std::string_view audit_verdict_word(AuditVerdict verdict);

struct PathAccessResult {
  std::string resolved;
  AuditVerdict verdict = AuditVerdict::allow;
  std::string reason;  // empty for allow
};

struct ResolvedPath {
  std::string resolved;
  bool inside = false;
};

// A Windows drive path ("C:\..." or "C:/...").
bool is_drive_path(std::string_view path);

// The path made absolute from base (symbolic links resolved), and whether it
// lies within the working directory or one of the allowed directories
// (entries used unchanged; a relative entry is taken from the current
// folder). Drive paths come back unchanged and outside.
ResolvedPath resolve_in_allowed_dirs(const std::filesystem::path& base,
                                     const std::filesystem::path& workdir, std::string_view path,
                                     const std::vector<std::string>& allowed);
// The same with the paths made absolute through `paths`, for a check that
// resolves many paths.
ResolvedPath resolve_in_allowed_dirs(PathResolver& paths, const std::filesystem::path& base,
                                     const std::filesystem::path& workdir, std::string_view path,
                                     const std::vector<std::string>& allowed);

// Equal, or longer with the directory followed by "/".
bool path_is_within(std::string_view path, std::string_view dir);
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// Keys, credentials, the agent's own settings and trash, Windows system
// folders, or a secret-like file name.
bool is_sensitive_path(std::string_view path);

// "token", "tokens", "*_token", "*-tokens" and the like, bare or with a
// configuration-like extension (api_token.json yes, api_token.json.bak no).
bool is_secret_like_name(std::string_view name);

// The HOME variable; nullopt when unset or empty.
std::optional<std::string> home_dir_text(const EnvLookup& env = process_env());

// "~", "~/x", "$HOME/x", "${HOME}", "%USERPROFILE%\x" and friends expanded;
// other words unchanged. nullopt when the word cannot be evaluated (another
// user's home, other variables, command substitution, unknown home).
std::optional<std::string> expand_home_path(std::string_view word,
                                            const EnvLookup& env = process_env());

// The directory a shell command is in at byte `position`, after the cd,
// chdir and pushd segments before it. nullopt when that cannot be
// evaluated ("cd -", unknown variables, unknown home).
std::optional<std::filesystem::path> effective_dir_at(std::string_view command,
                                                      std::size_t position,
                                                      const std::filesystem::path& workdir,
                                                      const EnvLookup& env = process_env());
std::optional<std::filesystem::path> effective_dir_at(PathResolver& paths, std::string_view command,
                                                      std::size_t position,
                                                      const std::filesystem::path& workdir,
                                                      const EnvLookup& env);

// An absolute or home-relative word that resolves inside the working or an
// allowed directory and is not sensitive.
bool is_in_bounds_path_token(std::string_view word, const std::filesystem::path& workdir,
                             const std::vector<std::string>& allowed,
                             const EnvLookup& env = process_env());
bool is_in_bounds_path_token(PathResolver& paths, std::string_view word,
                             const std::filesystem::path& workdir,
                             const std::vector<std::string>& allowed, const EnvLookup& env);

// The child safety gate's verdict on reading or writing a path.
PathAccessResult check_path_access(const ChildPathPolicy& policy, std::string_view path,
                                   bool write);

}  // namespace kavrik
