#include <algorithm>
#include <array>

#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/path_access.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 6> kHomeVariables = {
    "${home}", "$home", "${userprofile}", "$userprofile", "%userprofile%", "%home%"};

std::string_view trim_path_quotes(std::string_view text) {
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// The cd target of one segment: empty optional = no cd at all; "" = cd
// without target (home); nullopt inside = cannot be evaluated.
struct CdStep {
  bool is_cd = false;
  bool evaluable = true;
  std::optional<std::string_view> target;
};

CdStep read_cd(std::string_view segment) {
  const std::vector<std::string_view> words = split_space(segment);
  if (words.empty()) return {};
  const std::string first = base::asciiLower(words.front());
  if (first != "cd" && first != "chdir" && first != "pushd") return {};
  CdStep step{true, true, std::nullopt};
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "-") return {true, false, std::nullopt};
    if (base::asciiLower(word) == "/d" || word.starts_with('-')) continue;
    step.target = word;
    break;
  }
  return step;
}

bool looks_like_home_or_absolute(std::string_view word) {
  return is_drive_path(word) || word.starts_with('/') || word.starts_with('\\') || word == "$" ||
         word == "%" || word == "~" || word.starts_with("~/") || word.starts_with("~\\") ||
         word.starts_with('$') || word.starts_with('%');
}

}  // namespace

std::optional<std::string> home_dir_text(const EnvLookup& env) {
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

std::optional<std::string> expand_home_path(std::string_view word, const EnvLookup& env) {
  const std::string_view t = trim_path_quotes(word);
  if (t == "~" || t.starts_with("~/") || t.starts_with("~\\")) {
    const auto home = home_dir_text(env);
    if (!home) return std::nullopt;
    return *home + std::string(t.substr(1));
  }
  if (t.starts_with('~')) return std::nullopt;
  // The prefixes are ASCII, so an ASCII lower-case copy finds them at the
  // same byte offsets as in t.
  const std::string lower = base::asciiLower(t);
  for (const std::string_view prefix : kHomeVariables) {
    if (!lower.starts_with(prefix)) continue;
    if (lower.size() > prefix.size() && lower[prefix.size()] != '/' &&
        lower[prefix.size()] != '\\') {
      continue;
    }
    const auto home = home_dir_text(env);
    if (!home) return std::nullopt;
    return *home + std::string(t.substr(prefix.size()));
  }
  const bool has_variable = t.find('$') != std::string_view::npos ||
                            t.find('`') != std::string_view::npos ||
                            std::count(t.begin(), t.end(), '%') >= 2;
  if (has_variable) return std::nullopt;
  return std::string(t);
}

std::optional<std::filesystem::path> effective_dir_at(std::string_view command,
                                                      std::size_t position,
                                                      const std::filesystem::path& workdir,
                                                      const EnvLookup& env) {
  PathResolver paths;
  return effective_dir_at(paths, command, position, workdir, env);
}

std::optional<std::filesystem::path> effective_dir_at(PathResolver& paths, std::string_view command,
                                                      std::size_t position,
                                                      const std::filesystem::path& workdir,
                                                      const EnvLookup& env) {
  std::filesystem::path dir = workdir;
  std::string_view before = command.substr(0, std::min(position, command.size()));
  while (true) {
    const std::size_t cut = before.find_first_of("\n&;|");
    const CdStep step = read_cd(before.substr(0, cut));
    if (step.is_cd && !step.evaluable) return std::nullopt;
    if (step.is_cd && !step.target) {
      const auto home = home_dir_text(env);
      if (!home) return std::nullopt;
      dir = *home;
    } else if (step.is_cd) {
      const auto expanded = expand_home_path(*step.target, env);
      if (!expanded) return std::nullopt;
      dir = paths.absolute(dir / *expanded);
    }
    if (cut == std::string_view::npos) return dir;
    before.remove_prefix(cut + 1);
  }
}

bool is_in_bounds_path_token(std::string_view word, const std::filesystem::path& workdir,
                             const std::vector<std::string>& allowed, const EnvLookup& env) {
  PathResolver paths;
  return is_in_bounds_path_token(paths, word, workdir, allowed, env);
}

bool is_in_bounds_path_token(PathResolver& paths, std::string_view word,
                             const std::filesystem::path& workdir,
                             const std::vector<std::string>& allowed, const EnvLookup& env) {
  if (!looks_like_home_or_absolute(word)) return false;
  const auto expanded = expand_home_path(word, env);
  if (!expanded) return false;
  const ResolvedPath resolved =
      resolve_in_allowed_dirs(paths, workdir, workdir, *expanded, allowed);
  return resolved.inside && !is_sensitive_path(resolved.resolved);
}

}  // namespace kavrik
