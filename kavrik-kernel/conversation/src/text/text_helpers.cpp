/*
 * Small text helpers: shortening and flattening text, printing numbers, reading markers out of
 * tool results and model replies, finding file names, splitting by a pattern and undoing doubled
 * escapes. Most work on views and allocate only for the result; the split functions return views
 * into their input, which must outlive them. The two backslash functions share one walk, so they
 * agree on what a run is.
 */
#include "kavrik_conversation/text/text_helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <base/text.h>
#include <base/text_walk.h>

#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::string_view kLineMark = " \u23CE ";
constexpr std::string_view kRebaseMarker = "(path rebased: ";
constexpr std::string_view kRebaseArrow = " \u2192 ";

constexpr std::array<std::string_view, 17> kArtifactExtensions = {
    "md",   "py",   "txt",  "csv",  "json", "png", "jpg", "jpeg", "pdf",
    "docx", "xlsx", "html", "yaml", "yml",  "svg", "tsv", "log"};

bool is_artifact_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::find(kArtifactExtensions.begin(), kArtifactExtensions.end(), extension) !=
         kArtifactExtensions.end();
}

}  // namespace

// Steps by character, not by byte, so a multi-byte character isn't cut in half: the first
// character of "éa" is two bytes.
std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    pos += base::utf8CharAt(text, pos).length;
  }
  return std::string(text.substr(0, pos));
}

std::string one_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before the lone '\r' branch, or "\r\n" would give two marks for one line break.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += kLineMark;
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += kLineMark;
    } else if (c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Whole numbers below this bound fit an int64_t exactly and print without a fraction: 3.0 gives
  // "3", and -0.0 gives "0".
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Fixed notation spells out every digit, and the largest double has 309 before the point.
  // to_chars writes no terminator, so result.ptr marks the end.
  std::array<char, 512> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

// "(path rebased: a.txt → src/a.txt; note)" gives {"a.txt", "src/a.txt"}. The search runs from the
// back, so the last note in the result counts. Without a ';' the second path runs to the end of
// the result.
std::optional<std::pair<std::string, std::string>> parse_path_rebase_note(std::string_view result) {
  const std::size_t marker = result.rfind(kRebaseMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view note = result.substr(marker + kRebaseMarker.size());
  note = note.substr(0, note.find(';'));
  const std::size_t arrow = note.find(kRebaseArrow);
  if (arrow == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(trim_space(note.substr(0, arrow))),
                   std::string(trim_space(note.substr(arrow + kRebaseArrow.size())))};
}

// For "a.md" with places "x/a.md" and "y/a.md" this reads "a.md is ./a.md; the write went to
// x/a.md, y/a.md".
std::string misplaced_write_text(const MisplacedWrite& finding) {
  if (finding.places.empty()) return finding.name;
  std::string text = finding.name + " is ./" + finding.name + "; the write went to ";
  for (std::size_t i = 0; i < finding.places.size(); ++i) {
    if (i > 0) text += ", ";
    text += finding.places[i];
  }
  return text;
}

const base::Regex& file_name_token_pattern() {
  static const base::Regex pattern = detail::unicode_regex(R"([A-Za-z0-9_\-]+\.[A-Za-z0-9]{2,5})");
  return pattern;
}

// Keeps text order and duplicates. A '/' can't be part of a token, so "src/Notes.MD" gives
// "notes.md"; "a.jsonl" matches the pattern but is dropped, as its extension isn't listed.
std::vector<std::string> artifact_filter(std::string_view text) {
  std::vector<std::string> names;
  const std::string subject = base::repairUtf8(text);
  auto matches = file_name_token_pattern().findAll(subject);
  if (!matches) return names;
  for (const base::RegexMatch& match : *matches) {
    // Lowercased before the check because the extension list is lowercase.
    std::string name = base::asciiLower(trim_space(match.str()));
    if (is_artifact_extension(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> artifact_names(std::string_view text) {
  std::vector<std::string> names = artifact_filter(text);
  // std::unique drops only neighbouring duplicates, so the names must be sorted first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<bool> parse_bool_word(std::string_view text) {
  const std::string word = base::asciiLower(trim_space(text));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "off" || word == "no" || word == "false") return false;
  return std::nullopt;
}

// The cursor carries the position between calls; start it at 0 and don't change it. With "a,,b"
// and "," the first call returns "a" and leaves it at 2; the second skips the empty piece at 2 and
// returns "b", leaving it at 4.
std::optional<std::string_view> next_nonempty_split(std::string_view text,
                                                    const base::Regex& separator,
                                                    std::size_t& cursor) {
  while (cursor < text.size()) {
    const std::size_t start = cursor;
    auto found = separator.search(text, start);
    std::size_t piece_end = text.size();
    // Stands when nothing matches or the search fails: the rest of the text is then the last
    // piece.
    cursor = text.size();
    if (found && *found) {
      const base::RegexMatch& match = **found;
      piece_end = match.begin();
      // An empty separator match must still move the cursor on.
      cursor = match.end() > start ? match.end() : start + base::utf8CharAt(text, start).length;
      piece_end = std::max(piece_end, start);
    }
    const std::string_view piece = trim_space(text.substr(start, piece_end - start));
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

std::vector<std::string_view> nonempty_splits(std::string_view text, const base::Regex& separator) {
  std::vector<std::string_view> pieces;
  std::size_t cursor = 0;
  while (auto piece = next_nonempty_split(text, separator, cursor)) pieces.push_back(*piece);
  return pieces;
}

// "GIVE UP: - no network\nmore" gives "no network". The prefix is optional, and the reason may
// start on a later line, since leading space, dashes and colons are all skipped before the line is
// cut.
std::string give_up_reason(std::string_view text) {
  std::string_view rest = trim_space(text);
  if (rest.starts_with("GIVE UP:")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("GIVE UP")) {
    rest.remove_prefix(7);
  }
  for (;;) {
    rest = trim_space_start(rest);
    if (rest.empty() || (rest.front() != '-' && rest.front() != ':')) break;
    rest.remove_prefix(1);
  }
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return truncate_chars(trim_space(line), 200);
}

namespace {

// Calls visit(run_start, run_end, letter_index) for each backslash run;
// letter_index is npos when the run is not followed by one of the letters.
template <typename Visit>
void for_each_backslash_run(std::string_view text, std::string_view letters, Visit visit) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;) {
    std::size_t end = at;
    while (end < text.size() && text[end] == '\\') {
      ++end;
    }
    const std::size_t letter = end < text.size() ? letters.find(text[end]) : std::string_view::npos;
    visit(at, end, letter);
    // A matched letter belongs to the run, so the search resumes after it; otherwise it resumes at
    // the character that ended the run.
    at = text.find('\\', letter == std::string_view::npos ? end : end + 1);
  }
}

}  // namespace

// A whole run and its letter become one replacement, picked by the letter's index, so replacements
// must be at least as long as letters. With "nt" and newline and tab, an "a", two backslashes, "n"
// and "b" become "a", a newline and "b".
std::string replace_backslash_runs(std::string_view text, std::string_view letters,
                                   std::string_view replacements) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for_each_backslash_run(text, letters,
                         [&](std::size_t start, std::size_t end, std::size_t letter) {
                           if (letter == std::string_view::npos) {
                             return;
                           }
                           out.append(text.substr(copied, start - copied));
                           out += replacements[letter];
                           // Runs that were passed over lie between copied and the next start, so
                           // they are copied unchanged.
                           copied = end + 1;
                         });
  out.append(text.substr(copied));
  return out;
}

std::size_t count_backslash_runs(std::string_view text, std::string_view letters) {
  std::size_t count = 0;
  for_each_backslash_run(text, letters, [&](std::size_t, std::size_t, std::size_t letter) {
    count += letter == std::string_view::npos ? 0 : 1;
  });
  return count;
}

}  // namespace kavrik
