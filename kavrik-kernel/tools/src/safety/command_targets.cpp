/*
 * Finds the paths a shell command would write to or delete, from its text alone.
 * command_write_targets joins redirections with the arguments of tee and of copy-like programs,
 * using the segments and program names worked out by the command word helpers. redirect_targets is
 * a narrower pass with its own pattern, and recursive_delete_targets picks the operands out of a
 * delete command. Targets are returned as written, not resolved against a directory. is_code_file
 * judges a path by its extension.
 */
#include <algorithm>
#include <array>

#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "kavrik_tools/safety/patterns.h"
#include "safety/command_words.h"

namespace kavrik {
namespace {

using detail::trim_quotes;

constexpr std::array<std::string_view, 5> kCopyPrograms = {"cp", "mv", "ln", "rsync", "install"};
constexpr std::string_view kTargetDirectoryOption = "--target-directory=";

// Lower case and without the dot, the form in which is_code_file looks an extension up.
constexpr std::array<std::string_view, 39> kCodeExtensions = {
    "rs",   "py", "dart", "js",    "jsx",  "ts",  "tsx", "mjs",   "cjs",   "go",
    "java", "kt", "kts",  "swift", "c",    "cc",  "cpp", "cxx",   "h",     "hpp",
    "cs",   "rb", "php",  "sh",    "bash", "zsh", "sql", "scala", "ex",    "exs",
    "erl",  "hs", "lua",  "pl",    "r",    "m",   "mm",  "vue",   "svelte"};

// Group 1 holds the target of a redirection and group 2 that of out-file or tee; a match sets one
// of them. "2>>log.txt" gives "log.txt", while "2>&1" does not match, since a target cannot start
// with "&".
const base::Regex& child_redirection() {
  static const base::Regex pattern =
      base::Regex::fixed(R"re((?:\d)?>{1,2}\s*([^\s&|;]+)|\b(?:out-file|tee)\s+([^\s&|;]+))re",
                         base::Regex::Mode::Unicode);
  return pattern;
}

// A word holding "<" or ">" is a redirection, perhaps with its file attached, and not an operand.
bool is_plain_argument(std::string_view word) {
  return !word.starts_with('-') && word.find_first_of("<>") == std::string_view::npos;
}

// The destination of a copy-like command, if it names one.
std::optional<std::string_view> copy_destination(const std::vector<std::string_view>& args) {
  // An explicit option is looked for before the last operand is taken: "cp -t /dst a b" gives
  // "/dst", not "b". The loop stops one word early because an option at the very end has no value.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--target-directory" || args[i] == "-t") return args[i + 1];
  }
  for (const std::string_view arg : args) {
    // The size must be strictly greater, so an option with nothing after "=" is passed over and
    // the plain operands decide.
    if (arg.size() > kTargetDirectoryOption.size() && arg.starts_with(kTargetDirectoryOption)) {
      return arg.substr(kTargetDirectoryOption.size());
    }
  }
  std::vector<std::string_view> plain;
  std::copy_if(args.begin(), args.end(), std::back_inserter(plain), is_plain_argument);
  // A destination needs a source beside it: "cp a" names none, "cp a b c" gives "c".
  if (plain.size() < 2) return std::nullopt;
  return plain.back();
}

void add_segment_targets(const detail::Segment& segment, std::vector<WriteTarget>& targets) {
  // Wrappers are already stripped here: "sudo tee -a /etc/x" resolves to "tee" with the rest "-a
  // /etc/x", and the target is "/etc/x". The words below are views into resolved->rest, so targets
  // are copied into strings before it goes away.
  const std::optional<ResolvedProgram> resolved = resolve_program(segment.text);
  if (!resolved) return;
  const std::vector<std::string_view> args = split_space(resolved->rest);
  if (resolved->program == "tee") {
    // tee writes to every file it is given, so each operand counts, all with the offset of the
    // segment.
    for (const std::string_view arg : args) {
      if (is_plain_argument(arg)) targets.push_back({segment.start, std::string(trim_quotes(arg))});
    }
    return;
  }
  if (std::find(kCopyPrograms.begin(), kCopyPrograms.end(), resolved->program) ==
      kCopyPrograms.end()) {
    return;
  }
  if (const auto destination = copy_destination(args)) {
    targets.push_back({segment.start, std::string(trim_quotes(*destination))});
  }
}

// Matches exactly two characters, such as "/s" or "c:"; a longer path like "c:\tmp" is not caught.
bool is_drive_or_switch(std::string_view word) {
  if (word.size() != 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return (word[0] == '/' && letter(word[1])) || (letter(word[0]) && word[1] == ':');
}

}  // namespace

// Offsets refer to the repaired text, whose length may differ from that of the command.
// Redirections come first and program targets after them, so the list is not sorted by offset.
std::vector<WriteTarget> command_write_targets(std::string_view command) {
  const std::string subject = base::repairUtf8(command);
  std::vector<WriteTarget> targets;
  for (const base::RegexMatch& match : detail::all_matches(redirect_target_pattern(), subject)) {
    targets.push_back({match.groups[1]->begin, std::string(trim_quotes(match.str(1)))});
  }
  for (const detail::Segment& segment : detail::command_segments(subject)) {
    add_segment_targets(segment, targets);
  }
  return targets;
}

// With the names {"rm"}, "rm -rf /s build" gives only "build". Words are lower-cased before the
// comparison, so the names must be given in lower case.
std::vector<std::string> recursive_delete_targets(std::string_view text,
                                                  const std::vector<std::string>& names) {
  std::vector<std::string> targets;
  for (const std::string_view raw : split_space(text)) {
    const std::string_view word = trim_quotes(raw);
    if (word.empty() || word.starts_with('-') || is_drive_or_switch(word)) continue;
    if (std::find(names.begin(), names.end(), base::toLower(word)) != names.end()) continue;
    targets.emplace_back(word);
  }
  return targets;
}

// Expects lower-case text: "Out-File a" already fails the plain searches below and gives nothing.
std::vector<std::string> redirect_targets(std::string_view command) {
  std::vector<std::string> targets;
  // Every match holds a '>', "tee" or "out-file": most commands have none,
  // and need no pass of the pattern.
  if (command.find('>') == std::string_view::npos &&
      command.find("tee") == std::string_view::npos &&
      command.find("out-file") == std::string_view::npos) {
    return targets;
  }
  const std::string subject = base::repairUtf8(command);
  for (const base::RegexMatch& match : detail::all_matches(child_redirection(), subject)) {
    const std::string_view target = trim_space(match.matched(1) ? match.str(1) : match.str(2));
    // Output sent to a null device writes no file, so "2>/dev/null" adds no target. Quotes are
    // still in place here, unlike in command_write_targets.
    if (target.empty() || target == "nul" || target == "null" || target == "/dev/null") continue;
    targets.emplace_back(target);
  }
  return targets;
}

bool is_code_file(std::string_view path) {
  const std::optional<std::string_view> name = path_file_name(trim_space(path));
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".py" is no code file, while
  // "app.test.ts" is judged by "ts".
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = base::toLower(name->substr(dot + 1));
  return std::find(kCodeExtensions.begin(), kCodeExtensions.end(), extension) !=
         kCodeExtensions.end();
}

}  // namespace kavrik
