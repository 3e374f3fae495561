#pragma once
// Small text operations shared by the tools and the guards: cutting a text
// by characters, one-line log forms, number formatting, reading back the
// path-rebase note of a tool result, artifact names a text mentions, switch
// words, give-up reasons and splitting a command into pieces.
//
// Threading: pure functions, safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/regex.h>

namespace kavrik {

// Longest prefix of at most max_chars characters; never splits a character,
// appends nothing. Bytes of invalid UTF-8 count as one character each.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// CR LF, then each remaining LF or CR, becomes " ⏎ "; each tab one blank.
std::string one_line_text(std::string_view text);

// Integral values below 1e15 in magnitude as integers ("-3", "0" for -0.0);
// everything else in the shortest decimal form that reads back as the same
// value, never with an exponent.
std::string format_number(double value);

// The (from, to) pair of the last "(path rebased: from → to" note.
std::optional<std::pair<std::string, std::string>> parse_path_rebase_note(std::string_view result);

// A file the task names, written somewhere else than the launch folder.
struct MisplacedWrite {
  std::string name;
  std::vector<std::string> places;
};
std::string misplaced_write_text(const MisplacedWrite& finding);

// A file-name-like token such as "report.md"; compiled once, shared.
const base::Regex& file_name_token_pattern();

// The artifact file names a text mentions, lower-cased, in order of
// appearance (duplicates kept).
std::vector<std::string> artifact_filter(std::string_view text);
// The same, sorted in byte order and made distinct.
std::vector<std::string> artifact_names(std::string_view text);

// "1", "on", "yes", "true" give true; "0", "off", "no", "false" false;
// anything else nullopt. Trimmed, ASCII case ignored. Never fails.
std::optional<bool> parse_bool_word(std::string_view text);

// The next piece of text split by the separator pattern, starting at
// `cursor` (which advances), trimmed of white space; empty pieces are
// skipped. nullopt once the text is used up.
std::optional<std::string_view> next_nonempty_split(std::string_view text,
                                                    const base::Regex& separator,
                                                    std::size_t& cursor);
// Every piece next_nonempty_split yields, in order.
std::vector<std::string_view> nonempty_splits(std::string_view text, const base::Regex& separator);

// Every run of backslashes directly followed by letters[i] becomes
// replacements[i] (one pass, left to right; other backslashes stay). The
// two texts have the same length.
std::string replace_backslash_runs(std::string_view text, std::string_view letters,
                                   std::string_view replacements);
// How many runs of backslashes are directly followed by one of the letters.
std::size_t count_backslash_runs(std::string_view text, std::string_view letters);

// The reason part of a "GIVE UP: reason" text: first line, trimmed, at most
// 200 characters.
std::string give_up_reason(std::string_view text);

}  // namespace kavrik
