#include <algorithm>
#include <array>

#include <base/regex.h>
#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/patterns.h"

namespace kavrik {
namespace {

// Matched against the lower-cased path with every "/" turned into "\".
// Both spellings of the agent's trash folder are protected: the file tools
// move deleted files into ".pellimar_trash", and ".kavrik_trash" is the
// other name the folder goes by.
constexpr std::array<std::string_view, 20> kSensitiveNeedles = {
    ".ssh\\",      ".aws\\",       ".gnupg\\",        ".env",
    ".pem",        "id_rsa",       "id_ed25519",      "credentials\\",
    "secrets",     ".wav",         "gui_prefs.json",  "mcp.json",
    "config.json", "memory.json",  "app_lang.txt",    "\\program files\\",
    "\\windows\\", "\\system32\\", ".kavrik_trash\\", ".pellimar_trash\\",
};

constexpr std::array<std::string_view, 11> kSecretExtensions = {
    "txt", "yml", "ini", "cfg", "env", "key", "json", "yaml", "toml", "conf", "secret"};

bool ends_with_stem(std::string_view stem, std::string_view suffix, std::size_t min_length) {
  return stem.size() >= min_length && stem.ends_with(suffix);
}

}  // namespace

bool is_drive_path(std::string_view path) {
  return drive_path_pattern().matches(base::repairUtf8(path.substr(0, 3)));
}

bool path_is_within(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const std::string path_string = path_text(path);
  const std::string dir_string = path_text(dir);
  return path_is_within(std::string_view(path_string), std::string_view(dir_string));
}

ResolvedPath resolve_in_allowed_dirs(const std::filesystem::path& base,
                                     const std::filesystem::path& workdir, std::string_view path,
                                     const std::vector<std::string>& allowed) {
  PathResolver paths;
  return resolve_in_allowed_dirs(paths, base, workdir, path, allowed);
}

ResolvedPath resolve_in_allowed_dirs(PathResolver& paths, const std::filesystem::path& base,
                                     const std::filesystem::path& workdir, std::string_view path,
                                     const std::vector<std::string>& allowed) {
  if (is_drive_path(path)) return {std::string(path), false};
  const std::filesystem::path& resolved = paths.absolute(base / std::filesystem::path(path));
  bool inside = path_is_within(resolved, paths.absolute(workdir));
  for (std::size_t i = 0; !inside && i < allowed.size(); ++i) {
    inside = path_is_within(resolved, paths.absolute(std::filesystem::path(allowed[i])));
  }
  return {path_text(resolved), inside};
}

bool is_sensitive_path(std::string_view path) {
  std::string folded = base::toLower(path);
  std::replace(folded.begin(), folded.end(), '/', '\\');
  const bool has_needle = std::any_of(
      kSensitiveNeedles.begin(), kSensitiveNeedles.end(),
      [&folded](std::string_view needle) { return folded.find(needle) != std::string::npos; });
  if (has_needle) return true;
  const std::optional<std::string_view> name = path_file_name(path);
  return name && is_secret_like_name(*name);
}

bool is_secret_like_name(std::string_view name) {
  const std::string lower = base::toLower(name);
  std::string_view rest = lower;
  while (rest.starts_with('.')) rest.remove_prefix(1);
  const std::size_t dot = rest.find('.');
  const std::string_view stem = rest.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  const bool token_stem = stem == "token" || stem == "tokens" ||
                          ends_with_stem(stem, "_token", 6) || ends_with_stem(stem, "-token", 6) ||
                          ends_with_stem(stem, "_tokens", 7) || ends_with_stem(stem, "-tokens", 7);
  if (!token_stem) return false;
  return extension.empty() || std::find(kSecretExtensions.begin(), kSecretExtensions.end(),
                                        extension) != kSecretExtensions.end();
}

std::string_view audit_verdict_word(AuditVerdict verdict) {
  switch (verdict) {
    case AuditVerdict::allow:
      return "allow";
    case AuditVerdict::deny:
      return "deny";
    case AuditVerdict::severe:
      return "severe";
  }
  return "severe";
}

}  // namespace kavrik
