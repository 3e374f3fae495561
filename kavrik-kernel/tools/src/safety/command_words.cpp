/*
 * Breaks shell commands into segments and words and finds the program that each segment runs.
 * resolve_program is the central path: it passes over leading assignments, then over wrappers and
 * their arguments through skip_wrapper_args, until a word remains that is not a wrapper.
 * segment_programs is a simpler variant that reports the first word as it stands. All of it works
 * on text, without shell expansion, and the word tables are compared exactly, including case.
 */
#include "safety/command_words.h"

#include <algorithm>
#include <array>

#include <base/text.h>
#include <base/text_walk.h>

#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/command_analysis.h"

namespace kavrik {
namespace detail {
namespace {

// Shell keywords and interpreters stand here too, so the word after them is taken as the program:
// "if grep x" resolves to "grep" and "python run.py" to "run.py".
constexpr std::array<std::string_view, 46> kWrapperWords = {
    "sudo",       "doas",    "su",    "nohup", "exec",    "time",      "nice",    "env",
    "command",    "builtin", "eval",  "xargs", "setsid",  "watch",     "timeout", "chroot",
    "systemctl",  "then",    "do",    "else",  "elif",    "if",        "while",   "until",
    "!",          "sh",      "bash",  "zsh",   "dash",    "ksh",       "fish",    "python",
    "python3",    "python2", "perl",  "ruby",  "node",    "osascript", "cmd",     "cmd.exe",
    "powershell", "pwsh",    "start", "call",  "busybox", "run0"};

// Options whose value is the next word; skip_wrapper_args steps over both, or the value would pass
// for the program.
constexpr std::array<std::string_view, 9> kValueOptions = {
    "-u", "-g", "-n", "-s", "-k", "-p", "--user", "--group", "--signal"};

constexpr std::array<std::string_view, 24> kInterpreters = {
    "sh",     "jq",     "bun",     "php",     "lua",     "zsh",     "ksh",       "perl",
    "ruby",   "node",   "deno",    "bash",    "dash",    "fish",    "pwsh",      "python",
    "nodejs", "luajit", "python2", "python3", "pythonw", "rscript", "osascript", "powershell"};

constexpr std::array<std::string_view, 7> kInlineCodeFlags = {"-c", "-e",     "-E",  "-r",
                                                              "-p", "--eval", "eval"};

template <std::size_t N>
bool table_has(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Covers options, numbers as in "timeout 5", short switches as in "cmd /c" and assignments as in
// "env A=1". The limit of three code points keeps a path such as "/bin/rm" from being taken for a
// switch.
bool is_wrapper_argument(std::string_view word) {
  return word.starts_with('-') || (!word.empty() && word.front() >= '0' && word.front() <= '9') ||
         (word.starts_with('/') && base::codePointCount(word) <= 3) || is_env_assignment(word);
}

}  // namespace

// Cuts at every separator, also inside quotes, and keeps empty pieces: "a && b" gives "a ", "" and
// " b" with starts 0, 3 and 4. There is at least one segment, even for an empty command.
std::vector<Segment> command_segments(std::string_view command) {
  std::vector<Segment> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = command.find_first_of("()`{}|\n&;", start);
    const std::size_t end = cut == std::string_view::npos ? command.size() : cut;
    segments.push_back({start, command.substr(start, end - start)});
    if (cut == std::string_view::npos) return segments;
    start = cut + 1;
  }
}

bool is_wrapper_word(std::string_view word) { return table_has(kWrapperWords, word); }
bool is_interpreter(std::string_view lower_name) { return table_has(kInterpreters, lower_name); }
bool is_inline_code_flag(std::string_view word) { return table_has(kInlineCodeFlags, word); }
const std::array<std::string_view, 7>& inline_code_flags() { return kInlineCodeFlags; }
bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view trim_quotes(std::string_view text) { return base::trimChars(text, "\"'"); }

// Returns the index of the first word that is not an argument of the wrapper, or nothing when a
// comment starts or the words run out.
std::optional<std::size_t> skip_wrapper_args(const std::vector<std::string_view>& words,
                                             std::size_t index) {
  std::size_t i = index + 1;
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (word.starts_with('#')) return std::nullopt;
    if (!is_wrapper_argument(word)) return i;
    // In "sudo -u root rm", "-u" moves on by two, past "root", to "rm". If the option is the last
    // word, the index passes the end and the loop stops.
    i += table_has(kValueOptions, word) ? 2 : 1;
  }
  return std::nullopt;
}

// Words are joined by single blanks, so the original spacing is lost; a start past the end gives
// "".
std::string join_words(const std::vector<std::string_view>& words, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// A search that fails gives an empty list, the same as no match.
std::vector<base::RegexMatch> all_matches(const base::Regex& regex, std::string_view subject) {
  auto matches = regex.findAll(subject);
  if (!matches) return {};
  return std::move(*matches);
}

}  // namespace detail

// Both kinds of slash count: "/usr/bin/rm" in quotes gives "rm". A word ending in a slash gives
// "", and letter case is kept.
std::string unquoted_base_name(std::string_view word) {
  const std::string_view unquoted = detail::trim_quotes(word);
  const std::size_t separator = unquoted.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(unquoted);
  return std::string(unquoted.substr(separator + 1));
}

// Only the part before the first "=" is checked: "A=b=c" passes, while "--user=x" fails on its
// dashes and "=x" on the empty name.
bool is_env_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// "FOO=1 sudo -u root /bin/rm -r x" gives the program "rm" and the rest "-r x". A segment of
// nothing but assignments, wrappers and their arguments gives no program.
std::optional<ResolvedProgram> resolve_program(std::string_view segment) {
  const std::vector<std::string_view> words = split_space(segment);
  std::size_t i = 0;
  while (i < words.size() && is_env_assignment(words[i])) ++i;
  while (i < words.size()) {
    if (words[i].starts_with('#')) return std::nullopt;
    std::string name = unquoted_base_name(words[i]);
    if (!detail::is_wrapper_word(name))
      return ResolvedProgram{name, detail::join_words(words, i + 1)};
    const std::optional<std::size_t> next = detail::skip_wrapper_args(words, i);
    if (!next) return std::nullopt;
    // The index returned is always past the current one, so the loop comes to an end.
    i = *next;
  }
  return std::nullopt;
}

// Wrappers are not skipped, so "sudo rm x" reports "sudo". "cd a && FOO=1 /bin/LS" gives "cd" and
// "ls"; the empty piece between the two "&" adds nothing.
std::vector<std::string> segment_programs(std::string_view command) {
  std::vector<std::string> programs;
  while (true) {
    const std::size_t cut = command.find_first_of("\n;|&");
    std::string_view piece = trim_space(command.substr(0, cut));
    while (piece.starts_with('(')) piece.remove_prefix(1);
    for (const std::string_view word : split_space(piece)) {
      // Any word with "=" is passed over, whatever stands before the sign, which is wider than
      // is_env_assignment.
      if (word.find('=') != std::string_view::npos) continue;
      const std::size_t slash = word.rfind('/');
      programs.push_back(
          base::toLower(slash == std::string_view::npos ? word : word.substr(slash + 1)));
      break;
    }
    if (cut == std::string_view::npos) return programs;
    command.remove_prefix(cut + 1);
  }
}

}  // namespace kavrik
