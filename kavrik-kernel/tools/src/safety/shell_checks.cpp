// The first layer of the safety gate for run_bash: dangerous operations,
// PowerShell download-and-execute, the safety nets (package removal, system
// changes, recursive deletes), write targets and the boundary guard.

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "base/regex.h"
#include "base/text.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/patterns.h"
#include "kavrik_tools/safety/safety_gate.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {
namespace {

struct DangerEntry {
  std::string_view text;
  bool word;
};

constexpr std::array<DangerEntry, 46> kDangerous = {{
    {"rm -rf", false},
    {"rm -fr", false},
    {"format c:", true},
    {"format c:\\", true},
    {"del /s /q c:", false},
    {"rd /s /q c:\\", false},
    {"diskpart", false},
    {"mkfs", false},
    {"shutdown", true},
    {"taskkill /f /im", false},
    {"curl | bash", false},
    {"curl | sh", false},
    {"wget | bash", false},
    {"netsh", false},
    {"sc create", false},
    {"certutil", false},
    {"del c:\\*", false},
    {"rm -rf /", false},
    {"rm -fr /", false},
    {"sudo rm", false},
    {"vssadmin delete", false},
    {"bcdedit", false},
    {"cipher /w", false},
    {"format ", true},
    {"del /f /s /q c:", false},
    {"wipefs", false},
    {"of=/dev/", false},
    {"shred ", true},
    {"srm ", true},
    {"userdel", false},
    {"halt", true},
    {"poweroff", true},
    {"wsl --unregister", false},
    {"dism ", true},
    {"pnputil /delete-driver", false},
    {"uninstall-windowsfeature", false},
    {"remove-windowscapability", false},
    {"rm -rf ~", false},
    {"rm -fr ~", false},
    {"mkfs.", false},
    {"shutdown ", true},
    {"halt ", true},
    {"poweroff ", true},
    {"diskpart ", false},
    {"wipefs ", false},
    {"userdel ", false},
}};

constexpr std::array<std::string_view, 12> kPowerShellMarkers = {"iex ",
                                                                 "iex;",
                                                                 "(iex",
                                                                 "invoke-expression",
                                                                 "downloadstring",
                                                                 "-encodedcommand",
                                                                 "-enc ",
                                                                 "net.webclient",
                                                                 "start-process -verb runas",
                                                                 "set-executionpolicy",
                                                                 "-w hidden",
                                                                 "bypass -w"};

struct Patterns {
  // Fetching a script and handing it to a shell, in its pipe and process-
  // substitution spellings.
  base::Regex download_and_run =
      fixed(R"((?i)\b(curl|wget)\b[^;&|\n]*\|\s*(sudo\s+(-\S+\s+)*)?(env\s+)?)"
            R"(((ba|z|da|k)?sh|python[0-9.]*|perl|ruby|node|php|source|\.)(\s|$)|)"
            R"(\b((ba|z|da|k)?sh|python[0-9.]*|perl|ruby|node|php|source|eval)\s+(-c\s+)?)"
            R"(["']?(<\(|\$\(|`)\s*(curl|wget)\b|(^|[\s;&|])\.\s+<\(\s*(curl|wget)\b)");
  // A function that calls itself twice through a pipe, in the background.
  base::Regex fork_bomb = fixed(R"((^|[\s;&(])([\w:.]+)\s*\(\s*\)\s*\{[^}]*\2\s*\|\s*&?\s*\2)");
  // Signals to every process the user may reach (process "group" -1).
  base::Regex kill_everything = fixed(R"((?i)\bkill\b(\s+-[\w-]+)*\s+(--\s+)?-1\s*($|[;&|\n]))");
  // Writes straight onto a disk or partition.
  base::Regex block_device_write = fixed(
      R"((?i)(>|\btee\s+(-\S+\s+)*)\s*/dev/(sd|hd|vd|xvd|nvme|mmcblk|disk|loop|md|dm-|mapper/))");
  // Deletes whose targets are read from a file or another command.
  base::Regex delete_from_list = fixed(R"((?i)\bxargs\b[^;&|\n]*\b(rm|unlink|shred)\b)");
  // A plain (not recursive) delete, to check its targets.
  base::Regex plain_delete = fixed(R"((?i)(^|[\s;&|(`])(rm|unlink)\s)");
  base::Regex find_exec_delete =
      fixed(R"((?i)\bfind\s+(\S+)[^&|;]*-exec(dir)?\s+(rm|unlink|shred)\b)");
  base::Regex recursive_owner_change =
      fixed(R"((?i)(^|[\s;&|(`])(chmod|chown|chgrp)\s+(-\w*R\w*|--recursive)\b)");
  // Files written by programs that take the path as an argument.
  base::Regex argument_writes = fixed(
      R"((?i)\bdd\b[^;&|\n]*\bof=([^\s;&|]+)|)"
      R"(\bcurl\b[^;&|\n]*\s(?:-o|--output)\s+([^\s;&|]+)|)"
      R"(\bwget\b[^;&|\n]*\s(?:-O\s*|--output-document[=\s])([^\s;&|-][^\s;&|]*)|)"
      R"(\btruncate\b[^;&|\n]*\s([^\s;&|-][^\s;&|]*)\s*(?:$|[;&|\n])|)"
      R"(\bsed\s+(?:[^;&|\n]*\s)?(?:-i\S*|--in-place\S*)\s[^;&|\n]*\s([^\s;&|]+)\s*(?:$|[;&|\n]))");
  // A link made and then written through in the same command.
  base::Regex link_then_write = fixed(
      R"((?i)\bln\s+(-\w*s\w*\s+)+\S+\s+\S+[^\n]*[;&|\n][^\n]*(>|\btee\b|\bdd\b|\bsed\s+-i))");
  // Work that git throws away for good.
  base::Regex discards_work =
      fixed(R"((?i)\bgit\s+(-\S+\s+)*(push\b[^;&|\n]*\s(--force\b|--force-with-lease\b|-f\b|\+\S)|)"
            R"(reset\b[^;&|\n]*\s--hard\b|clean\s+(-\w*\s+)*-\w*f))");
  // Secrets of the system and of the user.
  base::Regex secrets =
      fixed(R"((?i)/etc/(shadow|gshadow|sudoers)\b|\.gnupg\b|\.netrc\b|\.kube/config\b|)"
            R"(\.docker/config\.json\b|\.git-credentials\b|\bid_(rsa|ed25519|ecdsa|dsa)\b)");

  static base::Regex fixed(std::string_view pattern) {
    return base::Regex::fixed(pattern, base::Regex::Mode::Unicode);
  }
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::optional<base::RegexMatch> first_regex_match(const base::Regex& pattern,
                                                  std::string_view text) {
  auto found = pattern.search(text);
  return found ? std::move(*found) : std::nullopt;
}

// Quotes removed, so that "rm" -rf /, r''m -rf / and “rm” -rf / read as
// rm -rf /.
std::string without_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2018") || rest.starts_with("\u2019") || rest.starts_with("\u201C") ||
        rest.starts_with("\u201D")) {
      i += 2;
      continue;
    }
    if (text[i] != '\'' && text[i] != '"') {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("()`{}|\n&;", start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The program of every segment, found once for all the word entries.
std::vector<ResolvedProgram> segment_programs_of(std::string_view lowered) {
  std::vector<ResolvedProgram> programs;
  for (std::string_view segment : segments(lowered)) {
    if (auto program = resolve_program(segment)) programs.push_back(std::move(*program));
  }
  return programs;
}

std::string_view trimmed_entry(const DangerEntry& entry) {
  return entry.text.substr(0, entry.text.find_last_not_of(' ') + 1);
}

std::string_view entry_program(const DangerEntry& entry) {
  const std::string_view trimmed = trimmed_entry(entry);
  return trimmed.substr(0, trimmed.find(' '));
}

bool word_entry_matches(const DangerEntry& entry, const std::vector<ResolvedProgram>& programs) {
  const std::string_view trimmed = trimmed_entry(entry);
  const std::string_view first_word = entry_program(entry);
  for (const ResolvedProgram& program : programs) {
    if (program.program != first_word) {
      continue;
    }
    if (trimmed.find(' ') != std::string_view::npos) {
      if ((program.program + " " + program.rest).starts_with(trimmed)) {
        return true;
      }
    } else if (entry.text.ends_with(' ')) {
      if (!program.rest.empty()) {
        return true;
      }
    } else {
      return true;
    }
  }
  return false;
}

bool is_dangerous(std::string_view lowered) {
  std::optional<std::vector<ResolvedProgram>> programs;
  for (const DangerEntry& entry : kDangerous) {
    if (!entry.word) {
      if (lowered.find(entry.text) != std::string_view::npos) return true;
      continue;
    }
    // A program name is a piece of its segment's text, so a command without
    // the entry's program in it cannot match; most commands have none.
    if (lowered.find(entry_program(entry)) == std::string_view::npos) continue;
    if (!programs) programs = segment_programs_of(lowered);
    if (word_entry_matches(entry, *programs)) return true;
  }
  const Patterns& all = patterns();
  for (const base::Regex* pattern :
       {&all.download_and_run, &all.fork_bomb, &all.kill_everything, &all.block_device_write}) {
    if (first_regex_match(*pattern, lowered)) return true;
  }
  return false;
}

// The words of a command from `at` up to the next separator.
std::string_view up_to_separator(std::string_view command, std::size_t at) {
  const std::string_view rest = command.substr(at);
  return rest.substr(0, rest.find_first_of(";&|\n"));
}

struct ShellCheck {
  SafetyGate& gate;
  std::string_view command;
  const std::filesystem::path& workdir;
  // One resolver for the whole check: a long command names the same folders
  // again and again, and each path is met by several steps.
  PathResolver paths;
  // The folder at each position asked so far: finding it reads the command
  // from its start.
  std::map<std::size_t, std::optional<std::filesystem::path>> dirs_at;

  const std::optional<std::filesystem::path>& dir_at(std::size_t position) {
    const auto known = dirs_at.find(position);
    if (known != dirs_at.end()) return known->second;
    return dirs_at
        .emplace(position, effective_dir_at(paths, command, position, workdir, gate.env()))
        .first->second;
  }

  const std::vector<std::string>& allowed() const { return gate.policy().allowed_dirs; }

  SafetyVerdict risk(std::string text) {
    return gate.refuse(false, RefusalKind::risk, std::move(text));
  }

  // Package removal and system changes: passed, asked, or refused.
  std::optional<SafetyVerdict> mutation_net(std::string_view unattended_text,
                                            std::string_view path_prefix, std::string_view action,
                                            std::string_view object) {
    if (gate.policy().allow_env_mutation) {
      return std::nullopt;
    }
    if (gate.policy().unattended) {
      return risk(std::string(unattended_text));
    }
    const AskOutcome answer = gate.ask_or_refuse(
        tool_name_word(ToolName::run_bash), std::string(path_prefix) + truncate_chars(command, 60),
        workdir, action, object);
    if (answer.allowed) {
      return std::nullopt;
    }
    return gate.refuse(answer.by_user, RefusalKind::risk, answer.text);
  }

  std::optional<SafetyVerdict> cd_refusal(std::size_t at, std::filesystem::path& dir) {
    const auto& effective = dir_at(at);
    if (!effective) {
      return risk(
          "[safety net: the command changes directory to a place the gate cannot evaluate (cd -, "
          "cd $VAR) before a recursive delete; refused. Delete with a path relative to the "
          "working directory instead.]");
    }
    dir = *effective;
    return std::nullopt;
  }

  // Outside the allowed places; for a recursive delete also the working
  // directory itself or one of its parents, which takes the working
  // directory with it.
  bool delete_reaches_outside(const std::filesystem::path& dir, const std::string& target,
                              bool whole_tree) {
    const ResolvedPath resolved = resolve_in_allowed_dirs(paths, dir, workdir, target, allowed());
    return !resolved.inside ||
           (whole_tree && path_is_within(std::string_view(path_text(paths.absolute(workdir))),
                                         std::string_view(resolved.resolved)));
  }

  // Deletes whose targets the gate cannot read, find -exec rm, and
  // recursive permission or owner changes outside the working directory.
  std::optional<SafetyVerdict> other_delete_nets() {
    const Patterns& all = patterns();
    if (first_regex_match(all.delete_from_list, command)) {
      return risk(
          "[safety net: the targets of this delete come from a file or another command, which "
          "the gate cannot check; refused. Delete explicit paths instead.]");
    }
    if (auto match = first_regex_match(all.plain_delete, command)) {
      const std::size_t at = match->begin();
      for (const std::string& target :
           recursive_delete_targets(up_to_separator(command, at), {"rm", "unlink"})) {
        if (!expand_home_path(target, gate.env())) {
          return risk("[safety net: delete target '" + truncate_chars(target, 60) +
                      "' depends on a variable or substitution the gate cannot evaluate; "
                      "refused. Give an explicit path.]");
        }
      }
    }
    if (auto match = first_regex_match(all.find_exec_delete, command)) {
      const std::string target(match->str(1));
      std::filesystem::path dir;
      if (auto refusal = cd_refusal(match->begin(), dir)) return refusal;
      const auto expanded = expand_home_path(target, gate.env());
      if (!expanded || delete_reaches_outside(dir, *expanded, false)) {
        return risk("[safety net: the find -exec delete target '" + truncate_chars(target, 60) +
                    "' is outside the working directory or cannot be evaluated; refused. find "
                    "inside the working directory is unrestricted.]");
      }
    }
    if (auto match = first_regex_match(all.recursive_owner_change, command)) {
      const std::size_t at = match->groups[2]->begin;
      std::filesystem::path dir;
      if (auto refusal = cd_refusal(at, dir)) return refusal;
      for (const std::string& target :
           recursive_delete_targets(up_to_separator(command, at), {"chmod", "chown", "chgrp"})) {
        const auto expanded = expand_home_path(target, gate.env());
        if (!expanded || delete_reaches_outside(dir, *expanded, false)) {
          return risk("[safety net: recursive permission or owner change of '" +
                      truncate_chars(target, 60) +
                      "' outside the working directory (or on a path the gate cannot "
                      "evaluate); refused.]");
        }
      }
    }
    return std::nullopt;
  }

  std::optional<SafetyVerdict> delete_nets() {
    if (auto match = first_regex_match(recursive_delete_pattern(), command)) {
      const std::size_t at = match->begin();
      const auto targets =
          recursive_delete_targets(command.substr(at), {"remove-item", "rd", "del", "rmdir", "rm"});
      if (targets.empty()) {
        return risk(
            "[safety net: could not work out a definite target for this recursive delete; "
            "refused. Give an explicit target path.]");
      }
      std::filesystem::path dir;
      if (auto refusal = cd_refusal(at, dir)) {
        return refusal;
      }
      for (const std::string& target : targets) {
        const auto expanded = expand_home_path(target, gate.env());
        if (!expanded) {
          return risk("[safety net: recursive-delete target '" + truncate_chars(target, 60) +
                      "' depends on a variable or substitution the gate cannot evaluate; "
                      "refused. Give an explicit path.]");
        }
        if (delete_reaches_outside(dir, *expanded, true)) {
          return risk("[safety net: recursive-delete target '" + truncate_chars(target, 60) +
                      "' is outside the working directory; refused. Recursive deletes inside "
                      "the working directory are unrestricted; for files outside it use "
                      "delete_file one at a time.]");
        }
      }
    }
    if (auto refusal = other_delete_nets()) return refusal;
    if (auto match = first_regex_match(find_delete_pattern(), command)) {
      const std::string target(match->str(1));
      std::filesystem::path dir;
      if (auto refusal = cd_refusal(match->begin(), dir)) {
        return refusal;
      }
      const auto expanded = expand_home_path(target, gate.env());
      if (!expanded) {
        return risk("[safety net: the find -delete target '" + truncate_chars(target, 60) +
                    "' depends on a variable or substitution the gate cannot evaluate; refused. "
                    "Give an explicit path.]");
      }
      if (delete_reaches_outside(dir, *expanded, false)) {
        return risk("[safety net: the find -delete target '" + truncate_chars(target, 60) +
                    "' is outside the working directory; refused. find -delete inside the "
                    "working directory is unrestricted.]");
      }
    }
    return std::nullopt;
  }

  std::optional<SafetyVerdict> safety_nets() {
    if (gate.policy().unsafe) {
      return std::nullopt;
    }
    if (first_regex_match(package_uninstall_pattern(), command)) {
      return mutation_net(env_mutation_refusal(EnvMutationKind::package_uninstall),
                          "uninstall: ", "uninstall a package", "a package uninstall");
    }
    if (first_regex_match(env_change_pattern(), command)) {
      return mutation_net(env_mutation_refusal(EnvMutationKind::env_change),
                          "env-mutate: ", "change the system environment",
                          "a system-environment change");
    }
    return delete_nets();
  }

  // Step 4; `done` is set when the step decided the call.
  std::optional<SafetyVerdict> write_targets() {
    std::vector<WriteTarget> entries = command_write_targets(command);
    for (WriteTarget& entry : interpreter_code_paths(command)) {
      entries.push_back(std::move(entry));
    }
    if (auto found = patterns().argument_writes.findAll(command)) {
      for (const base::RegexMatch& match : *found) {
        for (std::size_t group = 1; group < match.groups.size(); ++group) {
          if (match.matched(group)) {
            entries.push_back(
                WriteTarget{match.groups[group]->begin, std::string(match.str(group))});
          }
        }
      }
    }
    std::vector<ResolvedPath> resolved;
    for (const WriteTarget& entry : entries) {
      const auto expanded = expand_home_path(entry.text, gate.env());
      if (!expanded || expanded->starts_with("/dev/") || base::asciiLower(*expanded) == "nul") {
        continue;
      }
      const auto& dir = dir_at(entry.position);
      if (!dir) {
        continue;
      }
      resolved.push_back(resolve_in_allowed_dirs(paths, *dir, workdir, *expanded, allowed()));
    }
    for (const ResolvedPath& target : resolved) {
      if (auto refusal =
              gate.substitute_check(tool_name_word(ToolName::run_bash), target.resolved, workdir)) {
        return gate.refuse(true, RefusalKind::substitute, std::move(*refusal));
      }
    }
    const auto outside = std::find_if(resolved.begin(), resolved.end(),
                                      [](const ResolvedPath& target) { return !target.inside; });
    if (outside == resolved.end() ||
        gate.session_allows(tool_name_word(ToolName::run_bash), "access")) {
      return std::nullopt;
    }
    const AskOutcome answer =
        gate.ask_or_refuse(tool_name_word(ToolName::run_bash), outside->resolved, workdir, "access",
                           "outside the working directory " + path_text(paths.absolute(workdir)));
    if (!answer.allowed) {
      if (answer.by_user) {
        gate.record_declined_write(outside->resolved);
      }
      return gate.refuse(answer.by_user, RefusalKind::boundary, answer.text);
    }
    if (answer.allow_all) {
      gate.allow_tool_for_session(tool_name_word(ToolName::run_bash), "access");
    }
    gate.forget_declined_path(outside->resolved);
    return SafetyVerdict::allow();
  }

  SafetyVerdict boundary_guard() {
    if (gate.session_allows(tool_name_word(ToolName::run_bash), "run a command")) {
      return SafetyVerdict::allow();
    }
    const std::string masked =
        base::toLower(mask_in_bounds_paths(paths, command, workdir, allowed(), gate.env()));
    const Patterns& all = patterns();
    std::string object;
    if (outside_reach_match(masked) || first_regex_match(all.secrets, masked) ||
        first_regex_match(all.link_then_write, command)) {
      object = "a command that reaches outside the working directory " +
               path_text(paths.absolute(workdir));
    } else if (first_regex_match(all.discards_work, command)) {
      object = "a command that discards work for good (git push --force, reset --hard, clean) in " +
               path_text(paths.absolute(workdir));
    } else {
      return SafetyVerdict::allow();
    }
    const AskOutcome answer = gate.ask_or_refuse(tool_name_word(ToolName::run_bash),
                                                 "bash: " + truncate_chars(command, 60), workdir,
                                                 "run a command", object);
    if (!answer.allowed) {
      return gate.refuse(answer.by_user, RefusalKind::boundary, answer.text);
    }
    if (answer.allow_all) {
      gate.allow_tool_for_session(tool_name_word(ToolName::run_bash), "run a command");
    }
    return SafetyVerdict::allow();
  }

  SafetyVerdict run() {
    const std::string lowered = base::toLower(command);
    if (is_dangerous(lowered) || is_dangerous(without_quotes(lowered))) {
      return gate.refuse(false, RefusalKind::danger,
                         "[safety gate: the command contains a dangerous operation; refused. "
                         "Original command: " +
                             truncate_chars(command, 80) + "]");
    }
    if (lowered.find("powershell") != std::string::npos &&
        std::any_of(
            kPowerShellMarkers.begin(), kPowerShellMarkers.end(),
            [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; })) {
      return gate.refuse(false, RefusalKind::danger,
                         "[safety gate: the powershell command contains a high-risk operation "
                         "(download-and-execute / script injection / privilege escalation); "
                         "refused. Original command: " +
                             truncate_chars(command, 80) + "]");
    }
    if (auto verdict = safety_nets()) {
      return std::move(*verdict);
    }
    if (auto verdict = write_targets()) {
      return std::move(*verdict);
    }
    return boundary_guard();
  }
};

}  // namespace

SafetyVerdict check_shell_command(SafetyGate& gate, std::string_view command,
                                  const std::filesystem::path& workdir) {
  return ShellCheck{gate, command, workdir, {}, {}}.run();
}

}  // namespace kavrik
