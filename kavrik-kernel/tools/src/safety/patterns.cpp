#include "kavrik_tools/safety/patterns.h"
#include "kavrik_conversation/text/unicode_regex.h"

#include <array>
#include <vector>

namespace kavrik {
namespace {

using base::Regex;

constexpr std::array<std::string_view, 33> kOutsideReach = {
    R"(cd\s+[a-z]:\\\\)",
    R"(cd\s+/d\s+[a-z]:)",
    R"(del\s+[a-z]:\\)",
    R"(type\s+[a-z]:\\)",
    R"(dir\s+[a-z]:\\)",
    R"(copy\s+[a-z]:\\)",
    R"(move\s+[a-z]:\\)",
    R"(ren\s+[a-z]:\\)",
    R"(echo\s+.*>\\[a-z]:\\)",
    R"(more\s+[a-z]:\\)",
    R"(xcopy\s+[a-z]:\\)",
    R"(rd\s+[a-z]:\\)",
    R"(attrib\s+[a-z]:\\)",
    R"(cacls\s+[a-z]:\\)",
    R"(icacls\s+[a-z]:\\)",
    R"(takeown\s+[a-z]:\\)",
    R"(%userprofile%)",
    R"(%appdata%)",
    R"(%localappdata%)",
    R"(\.ssh)",
    R"(\.aws)",
    R"(\.env\b)",
    R"(mv\s+[^&|;]*\s+~)",
    R"(cp\s+[^&|;]*\s+~)",
    R"(mv\s+[^&|;]*/home/)",
    R"(cp\s+[^&|;]*/home/)",
    R"(mv\s+[^&|;]*/etc/)",
    R"(mv\s+[^&|;]*/usr/)",
    R"(cp\s+[^&|;]*/etc/)",
    R"(cp\s+[^&|;]*/usr/)",
    R"(c:\\users)",
    R"(c:\\program)",
    R"(d:\\)",
};

}  // namespace

const Regex& drive_path_pattern() {
  static const Regex pattern = detail::unicode_regex(R"(^[A-Za-z]:[\\/])");
  return pattern;
}

const Regex& command_path_pattern() {
  static const Regex pattern = detail::unicode_regex(
      R"re((?:^|[\s"'`(=,\[{])((?:[A-Za-z]:[\\/]|/|~[\\/])[^\s"'`(),;\]\[{}<>|&]*))re");
  return pattern;
}

const Regex& shell_word_pattern() {
  static const Regex pattern = detail::unicode_regex(R"re("[^"]*"|'[^']*'|[^\s"'|&;<>()]+)re");
  return pattern;
}

const Regex& inline_code_path_pattern() {
  static const Regex pattern =
      detail::unicode_regex(R"re((?:^|[\s"'`(=,:\[{])((?:~|/)[^\s"'`(),;:\]\[{}<>|&]*))re");
  return pattern;
}

const Regex& redirect_target_pattern() {
  static const Regex pattern =
      detail::unicode_regex(R"re((?:\d|&)?>>?\|?\s*("[^"]*"|'[^']*'|[^\s;&|<>()]+))re");
  return pattern;
}

const Regex& find_delete_pattern() {
  static const Regex pattern = detail::unicode_regex(R"((?i)\bfind\s+(\S+)[^&|;]*-delete\b)");
  return pattern;
}

const Regex& recursive_delete_pattern() {
  static const Regex pattern = detail::unicode_regex(
      R"((?i)\bremove-item\b[^&|;]*-recurse|\brd\s+/s\b|\bdel\s+/s\b|\brmdir\s+/s\b)"
      R"(|\brm\s+(-[a-z]*r[a-z]*|--recursive)\b|\brm\s+-\w+\s+-\w*r\b)");
  return pattern;
}

const Regex& env_change_pattern() {
  static const Regex pattern = detail::unicode_regex(
      R"((?i)\bsetx\b|\bschtasks\s+/(create|delete|change)\b|\bsc\s+delete\b)"
      R"(|\breg\s+(add|delete|import)\b|\bsystemctl\s+(stop|disable|mask)\b|\bcrontab\s+-r\b)"
      R"(|\blaunchctl\s+(remove|disable|unload)\b)");
  return pattern;
}

const Regex& package_uninstall_pattern() {
  static const Regex pattern = detail::unicode_regex(
      R"((?i)\b(pip3?|python\s+-m\s+pip)\s+uninstall\b|\bnpm\s+uninstall\b|\byarn\s+remove\b)"
      R"(|\bwinget\s+uninstall\b|\bchoco\s+(uninstall|remove)\b|\bapt(-get)?\s+(remove|purge)\b)"
      R"(|\byum\s+remove\b|\bdnf\s+remove\b|\bsnap\s+remove\b|\bpacman\s+(-r|--remove)\b)"
      R"(|\bzypper\s+(remove|\brm\b)\b|\bbrew\s+(uninstall|remove)\b|\bflatpak\s+uninstall\b)"
      R"(|\bemerge\s+--unmerge\b|\bwsl\s+--uninstall\b|\bmsiexec\s+/x\b|\bscoop\s+uninstall\b)"
      R"(|\bwinget\s+remove\b|\bdpkg\s+(-r|--remove|--purge)\b|\brpm\s+-e\b)"
      R"(|\bapt(-get)?\s+autoremove\b|\bmake\s+uninstall\b)");
  return pattern;
}

std::span<const Regex> outside_reach_patterns() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> compiled;
    compiled.reserve(kOutsideReach.size());
    for (const std::string_view text : kOutsideReach)
      compiled.push_back(detail::unicode_regex(text));
    return compiled;
  }();
  return patterns;
}

std::optional<std::string> outside_reach_match(std::string_view lower_text) {
  for (const Regex& pattern : outside_reach_patterns()) {
    auto found = pattern.search(lower_text);
    if (found && *found) return std::string((*found)->str());
  }
  return std::nullopt;
}

const Regex& model_size_pattern() {
  static const Regex pattern = detail::unicode_regex(R"((\d+(?:\.\d+)?)b\b)");
  return pattern;
}

const Regex& think_block_pattern() {
  static const Regex pattern = detail::unicode_regex(R"((?is)<think>.*?</think>|</?think>)");
  return pattern;
}

const Regex& think_close_pattern() {
  static const Regex pattern = detail::unicode_regex(R"((?i)</think>)");
  return pattern;
}

std::string_view env_mutation_refusal(EnvMutationKind kind) {
  switch (kind) {
    case EnvMutationKind::package_uninstall:
      return "[safety net: package uninstall/removal detected; refused by default in unattended "
             "mode (stops a small model impulsively removing dependencies). If you really must "
             "uninstall, set AGENT_ALLOW_ENV_MUTATION=1 and retry.]";
    case EnvMutationKind::env_change:
      return "[safety net: system-environment change detected (setx / scheduled task / service "
             "removal / registry write); refused by default in unattended mode. If you really "
             "must, set AGENT_ALLOW_ENV_MUTATION=1 and retry.]";
  }
  return {};
}

std::optional<EnvMutationKind> env_mutation_kind(std::string_view command,
                                                 const SafetyPolicy& policy) {
  if (policy.unsafe || policy.allow_env_mutation) return std::nullopt;
  if (package_uninstall_pattern().matches(command)) return EnvMutationKind::package_uninstall;
  if (env_change_pattern().matches(command)) return EnvMutationKind::env_change;
  return std::nullopt;
}

}  // namespace kavrik
