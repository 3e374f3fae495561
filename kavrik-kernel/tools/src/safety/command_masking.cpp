#include <algorithm>

#include <base/text.h>

#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/patterns.h"
#include "safety/command_words.h"

namespace kavrik {
namespace {

const base::Regex& space_run() {
  static const base::Regex pattern = base::Regex::fixed(R"re(\s+)re", base::Regex::Mode::Unicode);
  return pattern;
}

std::string replace_all_masked(const base::Regex& regex, const std::string& text,
                               const char* with) {
  auto replaced =
      regex.replaceAll(text, [with](const base::RegexMatch&) { return std::string(with); });
  return replaced ? std::move(*replaced) : text;
}

// Each escaped quote (\" or \') as one space. No byte of a multi-byte UTF-8
// sequence is ASCII, so a scan of the bytes finds the same pairs as the
// pattern \\["'] would, left to right.
std::string space_escaped_quotes(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && detail::is_quote(text[i + 1])) {
      spaced += ' ';
      ++i;
      continue;
    }
    spaced += text[i];
  }
  return spaced;
}

// What \s matches among ASCII characters: tab, line feed, vertical tab,
// form feed, carriage return and space.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Each run of white space as one space. A command is nearly always ASCII,
// which is done by hand; other text keeps the Unicode pattern, whose white
// space is wider.
std::string collapse_space_runs(const std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return replace_all_masked(space_run(), text, " ");
  std::string collapsed;
  collapsed.reserve(text.size());
  bool in_run = false;
  for (const char c : text) {
    const bool space = is_ascii_space(c);
    if (!space || !in_run) collapsed += space ? ' ' : c;
    in_run = space;
  }
  return collapsed;
}

}  // namespace

std::string mask_in_bounds_paths(std::string_view command, const std::filesystem::path& workdir,
                                 const std::vector<std::string>& allowed, const EnvLookup& env) {
  PathResolver paths;
  return mask_in_bounds_paths(paths, command, workdir, allowed, env);
}

std::string mask_in_bounds_paths(PathResolver& paths, std::string_view command,
                                 const std::filesystem::path& workdir,
                                 const std::vector<std::string>& allowed, const EnvLookup& env) {
  auto in_bounds = [&](std::string_view word) {
    return is_in_bounds_path_token(paths, word, workdir, allowed, env);
  };
  const std::string subject = base::repairUtf8(command);
  std::string first;
  std::size_t copied = 0;
  for (const base::RegexMatch& token : detail::all_matches(shell_word_pattern(), subject)) {
    const std::string_view text = token.str();
    const std::size_t equals = text.find('=');
    const std::size_t value_offset =
        equals != std::string_view::npos && !detail::is_quote(text.front()) ? equals + 1 : 0;
    if (!in_bounds(detail::trim_quotes(text.substr(value_offset)))) continue;
    first.append(subject, copied, token.begin() + value_offset - copied);
    first += '.';
    copied = token.end();
  }
  first.append(subject, copied);

  std::string second;
  copied = 0;
  for (const base::RegexMatch& match : detail::all_matches(command_path_pattern(), first)) {
    const base::RegexMatch::Group& path = *match.groups[1];
    if (!in_bounds(match.str(1))) continue;
    second.append(first, copied, path.begin - copied);
    second += '.';
    copied = path.end;
  }
  second.append(first, copied);
  return second;
}

std::string normalize_quotes(std::string_view command) {
  std::string text = base::repairUtf8(command);
  for (const std::string_view typographic : {"\u201C", "\u201D", "\u2018", "\u2019"}) {
    for (std::size_t pos = text.find(typographic); pos != std::string::npos;
         pos = text.find(typographic, pos + 1)) {
      text.replace(pos, typographic.size(), " ");
    }
  }
  std::erase_if(text, [](char c) { return c == '^' || c == '`'; });
  text = space_escaped_quotes(text);
  for (char& c : text) {
    if (detail::is_quote(c)) c = ' ';
  }
  text = collapse_space_runs(text);
  return base::toLower(trim_space(text));
}

}  // namespace kavrik
