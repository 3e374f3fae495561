/*
 * Judges shell commands by their text alone, answering two questions: is this a test or check, and
 * does it leave files untouched? For the first, a line is split into parts, wrappers and launchers
 * are peeled off, and the program name and its arguments are looked up in tables. For the second,
 * harmless redirections are removed and all segments must be known readers, so an unknown program
 * counts as a possible change. Words are passed around as views, so the command text has to
 * outlive them.
 */
#include "kavrik_agent/guards/command_classifiers.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/regex.h"
#include "base/text.h"
#include "kavrik_agent/guards/command_record.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

using Words = std::vector<std::string_view>;
using Table = std::span<const std::string_view>;

// Programs that start another program. is_test_invocation skips them together with their options,
// numbers and assignments.
constexpr std::array<std::string_view, 9> kWrappers = {"sudo", "time", "nice", "nohup",   "timeout",
                                                       "env",  "npx",  "bunx", "xvfb-run"};
// Both words must match and stand side by side, so "poetry run" is peeled off but "poetry install"
// is not.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLaunchers = {{
    {"uv", "run"},
    {"pdm", "run"},
    {"hatch", "run"},
    {"poetry", "run"},
    {"pipenv", "run"},
    {"bundle", "exec"},
}};
// Running one of these counts as a check whatever its arguments are.
constexpr std::array<std::string_view, 20> kDirectRunners = {
    "pytest", "py.test", "vitest",    "jest",  "mocha",   "ava",       "tox",
    "nox",    "nose2",   "nosetests", "rspec", "phpunit", "ctest",     "gotestsum",
    "eslint", "flake8",  "pylint",    "mypy",  "pyright", "shellcheck"};
// Compared as prefixes of the lower-cased script name, so "test:unit" and "lint-staged" match as
// well.
constexpr std::array<std::string_view, 7> kScriptPrefixes = {
    "test", "lint", "check", "typecheck", "verify", "validate", "ci"};
constexpr std::array<std::string_view, 13> kClassifiedInterpreters = {
    "python", "python2", "python3", "py",  "node", "ruby", "perl",
    "sh",     "bash",    "zsh",     "php", "dart", "deno"};
constexpr std::array<std::string_view, 11> kTestModules = {"pytest", "unittest", "nose",   "nose2",
                                                           "tox",    "mypy",     "ruff",   "flake8",
                                                           "pylint", "doctest",  "pyright"};
// Compared with the directories of a path, never with its last component.
constexpr std::array<std::string_view, 5> kTestDirectories = {"__tests__", "tests", "specs", "test",
                                                              "spec"};

struct SubcommandTool {
  std::string_view tool;
  // Unused slots are filled with empty names, so a lookup must rule out an empty subcommand first,
  // as classify_program does.
  std::array<std::string_view, 5> subcommands;
};
// Whole words are compared here, unlike the script prefixes. Names are lower-case base names, so
// "./gradlew test" finds its row.
constexpr std::array<SubcommandTool, 18> kSubcommandTools = {{
    {"cargo", {"test", "check", "clippy", "nextest"}},
    {"go", {"test", "vet"}},
    {"npm", {"test", "t"}},
    {"yarn", {"test"}},
    {"pnpm", {"test"}},
    {"bun", {"test"}},
    {"deno", {"test", "lint", "check"}},
    {"make", {"test", "check", "lint", "verify", "validate"}},
    {"dart", {"test", "analyze"}},
    {"flutter", {"test", "analyze"}},
    {"mvn", {"test", "verify"}},
    {"gradle", {"test", "check"}},
    {"gradlew", {"test", "check"}},
    {"dotnet", {"test"}},
    {"swift", {"test"}},
    {"mix", {"test"}},
    {"rake", {"test", "spec"}},
    {"ruff", {"check"}},
}};

// Programs taken as readers by name; find, sed, sort, awk and gawk still have their arguments
// examined. Keep the array size equal to the number of entries: a spare slot would hold an empty
// name, and a segment without a program name would then match it.
constexpr std::array<std::string_view, 55> kReadingCommands = {
    "cat",   "ls",     "head",     "tail",    "grep",     "rg",      "wc",       "find",
    "echo",  "printf", "pwd",      "stat",    "diff",     "which",   "type",     "file",
    "du",    "df",     "tree",     "sort",    "uniq",     "cut",     "md5sum",   "shasum",
    "sed",   "awk",    "gawk",     "jq",      "cd",       "less",    "more",     "nl",
    "tr",    "column", "comm",     "cmp",     "basename", "dirname", "realpath", "readlink",
    "date",  "whoami", "hostname", "uname",   "id",       "test",    "[",        "true",
    "false", "xxd",    "od",       "hexdump", "strings",  "env",     "printenv"};
// "branch" is here only as a candidate, since it can also create or delete; its arguments get a
// check of their own.
constexpr std::array<std::string_view, 9> kGitReading = {
    "status", "log", "diff", "show", "branch", "blame", "ls-files", "rev-parse", "describe"};
constexpr std::array<std::string_view, 11> kBdReading = {"show",    "list",   "ready",    "blocked",
                                                         "stats",   "search", "memories", "stale",
                                                         "orphans", "dep",    "doctor"};

// Exact and case-sensitive, so callers that want to ignore case lower the word first.
bool in(Table table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Words split at white space, quotes trimmed from both ends, empty ones gone.
Words command_words(std::string_view command) {
  Words words;
  for (std::string_view word : split_space(command)) {
    const std::size_t start = word.find_first_not_of("'\"");
    // A word made of nothing but quotes is dropped, so words are never empty and callers may read
    // their first character. Quotes don't group: 'a b' still gives two words.
    if (start == std::string_view::npos) {
      continue;
    }
    const std::size_t end = word.find_last_not_of("'\"");
    words.push_back(word.substr(start, end - start + 1));
  }
  return words;
}

// The last path component (after "/" or "\"), trailing "/" removed.
std::string_view last_component(std::string_view word) {
  // The size test keeps a lone "/" from being trimmed to nothing here; the split below then yields
  // an empty name for it.
  while (word.size() > 1 && word.ends_with('/')) {
    word.remove_suffix(1);
  }
  const std::size_t slash = word.find_last_of("/\\");
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_option(std::string_view word) { return word.starts_with('-'); }

std::string_view first_non_option(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (!is_option(arg)) {
      return arg;
    }
  }
  // An empty view means there was no such argument; callers have to allow for it.
  return {};
}

bool is_interpreter(std::string_view name) {
  return name.starts_with("python") || in(kClassifiedInterpreters, name);
}

// For package managers: "npm run test:unit" looks past "run" and finds a script starting with
// "test", while "yarn lint" uses the first word directly. A bare "run" leaves an empty script,
// which starts with none of the prefixes and gives false.
bool runs_package_check(std::span<const std::string_view> args) {
  const auto sub_it = std::find_if(args.begin(), args.end(), [](auto a) { return !is_option(a); });
  if (sub_it == args.end()) {
    return false;
  }
  std::string_view script = *sub_it;
  if (script == "run" || script == "run-script") {
    script = first_non_option({sub_it + 1, args.end()});
  }
  const std::string lower = base::asciiLower(script);
  return std::any_of(kScriptPrefixes.begin(), kScriptPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool interpreter_runs_tests(std::span<const std::string_view> args) {
  const auto module = std::find(args.begin(), args.end(), "-m");
  // With -m the module alone decides: "python -m pytest" is a check, and an unlisted module is
  // not, whatever follows it.
  if (module != args.end()) {
    return module + 1 != args.end() && in(kTestModules, base::asciiLower(*(module + 1)));
  }
  // Inline code names no script that could be recognised, so it is not a check.
  if (std::find(args.begin(), args.end(), "-c") != args.end() ||
      std::find(args.begin(), args.end(), "-e") != args.end()) {
    return false;
  }
  const std::string_view script = first_non_option(args);
  return !script.empty() && is_test_script_path(script);
}

// Takes the program in two forms: name is the lower-case base name for the tables, program the
// word as typed, whose directories matter in the final path test. The table comes before the
// package scripts, so "npm test" ends there, while "npm run lint" finds no "run" in its row and
// goes on to runs_package_check.
bool classify_program(const std::string& name, std::string_view program,
                      std::span<const std::string_view> args) {
  if (in(kDirectRunners, name)) {
    return true;
  }
  const std::string_view sub = first_non_option(args);
  for (const SubcommandTool& tool : kSubcommandTools) {
    if (tool.tool == name && !sub.empty() && in(tool.subcommands, sub)) {
      return true;
    }
  }
  if (name == "npm" || name == "yarn" || name == "pnpm" || name == "bun") {
    return runs_package_check(args);
  }
  // The compiler serves as a pure check with --noEmit; otherwise it may write output files.
  if (name == "tsc") {
    return std::any_of(args.begin(), args.end(),
                       [](std::string_view a) { return base::asciiLower(a) == "--noemit"; });
  }
  if (is_interpreter(name)) {
    return interpreter_runs_tests(args);
  }
  return is_test_script_path(program);
}

// "CI=1" is an assignment, "--depth=1" is an option and not one.
bool has_assignment(std::string_view word) {
  return word.find('=') != std::string_view::npos && !is_option(word);
}

// Pieces of a line split at any of the separators, trimmed, empty ones gone.
Words pieces(std::string_view text, std::string_view separators) {
  Words out;
  std::size_t start = 0;
  // The bound includes the size so that text ending in a separator gets one last, empty piece,
  // which is dropped. "a && b" splits at both ampersands and gives "a" and "b". Quoting is not
  // considered.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    const std::string_view piece = base::trim(text.substr(start, end - start));
    if (!piece.empty()) {
      out.push_back(piece);
    }
    start = end + 1;
  }
  return out;
}

std::string joined(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// Second look at programs that normally read but can write through an option. It assumes the name
// is already in the reading table, which is why the fallthrough is true.
bool reading_arguments_allowed(std::string_view name, std::span<const std::string_view> args) {
  const auto any = [&](auto predicate) { return std::any_of(args.begin(), args.end(), predicate); };
  if (name == "find") {
    return !any([](std::string_view a) {
      return a == "-exec" || a == "-execdir" || a == "-ok" || a == "-okdir" || a == "-delete";
    });
  }
  if (name == "sed") {
    return !any([](std::string_view a) {
      // Short options may be bundled, so an "i" anywhere after the dash counts: "-ni" is refused
      // just like "-i.bak".
      return a.starts_with("--in-place") || (a.size() >= 2 && a[0] == '-' && a[1] != '-' &&
                                             a.find('i', 1) != std::string_view::npos);
    });
  }
  if (name == "sort") {
    return !any([](std::string_view a) { return a == "-o" || a.starts_with("--output"); });
  }
  // gawk edits files in place through "-i inplace", so an option starting with -i is refused.
  if (name == "awk" || name == "gawk") {
    return !any([](std::string_view a) {
      return (a.size() >= 2 && a.starts_with("-i")) || a.starts_with("--in-place");
    });
  }
  return true;
}

bool subcommand_reads(std::string_view name, std::span<const std::string_view> args) {
  std::size_t i = 0;
  while (i < args.size() && is_option(args[i])) {
    // These two take a separate value, so "git -C repo status" skips two words and finds "status".
    // A missing value can push the index past the end, which the test below covers with an empty
    // subcommand that no table holds.
    i += args[i] == "-C" || args[i] == "-c" ? 2 : 1;
  }
  const std::string_view sub = i < args.size() ? args[i] : std::string_view();
  if (name == "bd") {
    return in(kBdReading, sub);
  }
  if (!in(kGitReading, sub)) {
    return false;
  }
  if (sub != "branch") {
    return true;
  }
  return git_branch_args_read_only(Words(args.begin() + i + 1, args.end()));
}

}  // namespace

// Expects one command, not a whole line. For "CI=1 sudo timeout 60 poetry run pytest -q" it drops
// the assignment, sudo, timeout with its 60 and the launcher pair, then classifies pytest with the
// remaining arguments. If nothing is left after peeling, the answer is false.
bool is_test_invocation(std::string_view command) {
  const Words words = command_words(command);
  std::size_t i = 0;
  while (i < words.size() && has_assignment(words[i])) {
    ++i;
  }
  while (i < words.size()) {
    const std::string name = base_name_lower(words[i]);
    if (in(kWrappers, name)) {
      ++i;
      while (i < words.size() &&
             (is_option(words[i]) || (words[i][0] >= '0' && words[i][0] <= '9') ||
              words[i].find('=') != std::string_view::npos)) {
        ++i;
      }
      // Back to the outer loop, since wrappers and launchers may be stacked in any order.
      continue;
    }
    const bool launcher = i + 1 < words.size() &&
                          std::any_of(kLaunchers.begin(), kLaunchers.end(), [&](const auto& pair) {
                            return pair.first == name && pair.second == words[i + 1];
                          });
    if (launcher) {
      i += 2;
      continue;
    }
    return classify_program(name, words[i], std::span(words).subspan(i + 1));
  }
  return false;
}

std::string base_name_lower(std::string_view path) {
  return base::asciiLower(last_component(path));
}

// The shared split of a line into commands, also used by the claim checks; the parts are views
// into the command.
std::vector<std::string_view> command_line_parts(std::string_view command) {
  return pieces(command, "\n&;|");
}

// One checking part is enough, so "cd app && pytest" counts as a test as a whole.
bool is_test_command_line(std::string_view command) {
  for (std::string_view piece : command_line_parts(command)) {
    if (is_test_invocation(piece)) {
      return true;
    }
  }
  return false;
}

// A write record is never a check, whatever its command text looks like.
bool is_test_command(const CommandRecord& record) {
  return !record.is_write && is_test_command_line(record.command);
}

bool call_may_change_files(const CommandRecord& record) {
  return may_change_files(record, is_read_only_command);
}

bool is_test_script_path(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  // The file name is tried first; a failed search counts as no match and leaves the decision to
  // the directories.
  auto matched = check_script_name_pattern().search(base_name_lower(path));
  if (matched && *matched) {
    return true;
  }
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view rest = slashed;
  // Compares each component that is followed by a slash, ignoring case. "Tests/run.py" matches
  // through its directory, while a plain "tests" has no slash and doesn't.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
       slash = rest.find('/')) {
    if (in(kTestDirectories, base::asciiLower(rest.substr(0, slash)))) {
      return true;
    }
    rest.remove_prefix(slash + 1);
  }
  return false;
}

// The whole line reads only if all its segments do: "ls 2>/dev/null | wc -l" loses its redirection
// and passes on ls and wc, whereas "ls && rm x" fails on the second segment.
bool is_read_only_command(std::string_view command) {
  std::string text(command);
  for (std::string_view noise :
       {"2>/dev/null", "2> /dev/null", "2>&1", ">/dev/null", "> /dev/null"}) {
    for (std::size_t at = text.find(noise); at != std::string::npos; at = text.find(noise, at)) {
      text.erase(at, noise.size());
    }
  }
  const std::string_view trimmed = base::trim(text);
  // A command that is empty, or consisted of nothing but the removed redirections, is not counted
  // as reading.
  if (trimmed.empty()) {
    return false;
  }
  // A remaining redirection may create a file, and a command substitution hides a command that the
  // segment test would not see, so both refuse the line.
  if (trimmed.find('>') != std::string_view::npos || trimmed.find("$(") != std::string_view::npos ||
      trimmed.find('`') != std::string_view::npos) {
    return false;
  }
  for (std::string_view piece : pieces(trimmed, ";&|\n")) {
    if (!is_read_only_segment(piece)) {
      return false;
    }
  }
  return true;
}

// Expects a trimmed segment without separators. A path in front of the program is ignored, so
// "/bin/cat" is looked up as "cat".
bool is_read_only_segment(std::string_view segment) {
  if (segment.starts_with("sudo ")) {
    segment.remove_prefix(5);
  }
  const Words words = split_space(segment);
  const std::string_view first = words.empty() ? std::string_view() : words[0];
  const std::size_t slash = first.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? first : first.substr(slash + 1);
  const std::span<const std::string_view> args =
      words.empty() ? std::span<const std::string_view>() : std::span(words).subspan(1);
  // Both run the command given after their options, so that command is what has to be judged: "env
  // A=1 cat f" becomes "cat f". Alone, env prints the environment and reads, while a bare xargs is
  // refused. The recursion ends because each round drops at least the first word.
  if (name == "xargs" || name == "env") {
    std::size_t i = 0;
    while (i < args.size() &&
           (is_option(args[i]) || (name == "env" && args[i].find('=') != std::string_view::npos))) {
      ++i;
    }
    if (i == args.size()) {
      return name == "env";
    }
    return is_read_only_segment(joined(args.subspan(i)));
  }
  if (in(kReadingCommands, name)) {
    return reading_arguments_allowed(name, args);
  }
  if (name == "git" || name == "bd") {
    return subcommand_reads(name, args);
  }
  return false;
}

// An allow-list for the arguments after "git branch": no arguments means a listing, and anything
// not recognised, such as "-d" or a new branch name, makes it a change.
bool git_branch_args_read_only(const std::vector<std::string_view>& args) {
  static constexpr std::array<std::string_view, 11> kFine = {
      "-a",        "-r",      "-v",         "-vv",         "--all",         "--remotes",
      "--verbose", "--color", "--no-color", "--no-abbrev", "--show-current"};
  static constexpr std::array<std::string_view, 6> kWithValue = {
      "--sort", "--merged", "--no-merged", "--contains", "--no-contains", "--points-at"};
  bool skip_next = false;
  bool list_mode = false;
  for (std::string_view arg : args) {
    // The word after an option with a value is skipped unseen, so the branch in "--contains main"
    // isn't taken for a new one.
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (in(kFine, arg)) {
      continue;
    }
    if (arg == "-l" || arg == "--list") {
      // From here on plain words are patterns, not names to create: "--list feat" reads, but a
      // word placed before --list is still refused.
      list_mode = true;
      continue;
    }
    if (in(kWithValue, arg)) {
      skip_next = true;
      continue;
    }
    const bool inline_value =
        std::any_of(kWithValue.begin(), kWithValue.end(),
                    [&](std::string_view option) {
                      // The equals sign must follow the option name directly, so "--sort=name"
                      // passes and a longer, unknown option with the same beginning does not.
                      return arg.starts_with(option) && arg.substr(option.size()).starts_with('=');
                    }) ||
        arg.starts_with("--format=") || arg.starts_with("--color=");
    if (inline_value || (list_mode && !is_option(arg))) {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace kavrik
