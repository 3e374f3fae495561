// Reading one skill document: the frontmatter block, the body and the
// skill record.
#include <base/text.h>

#include "kavrik_conversation/text/file_reading.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/skills/skills.h"
#include "skills/skill_text_file.h"

namespace kavrik {
namespace {

// The three bytes of the UTF-8 byte order mark, which some editors put before the first `---`.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

KernelError skill_format_error(const std::string& path, std::string reason) {
  return KernelError::SkillFormat{path, std::move(reason)};
}

// After one of these marks the value stands on the indented lines below, so the key starts out
// empty.
bool is_block_marker(std::string_view value) {
  return value == "|" || value == ">" || value == "|-" || value == ">-";
}

// Reads the frontmatter lines into the map.
Frontmatter read_frontmatter_lines(std::string_view block) {
  Frontmatter pairs;
  std::optional<std::string> current;
  std::size_t start = 0;
  // `<=` lets the last line pass without a closing newline: its end is the block's size, and start
  // then moves one past it and stops the loop.
  while (start <= block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    const std::string_view trimmed = trim_space(line);
    // A line that isn't indented starts a new key; an indented one belongs to the current key.
    if (line.front() != ' ' && line.front() != '\t') {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string key(trim_space(line.substr(0, colon)));
      std::string_view value = trim_space(line.substr(colon + 1));
      // Assignment lets a repeated key replace the earlier value.
      pairs[key] = is_block_marker(value) ? std::string() : std::string(value);
      current = std::move(key);
      continue;
    }
    // Indented lines before the first key have no owner and are dropped.
    if (!current) continue;
    std::string& value = pairs[*current];
    const std::size_t pair_mark = trimmed.find(": ");
    // An indented `level: 2` under an empty `metadata:` is stored as `metadata.level`. The value
    // must still be empty and the part before the colon free of spaces, so that prose such as `Use
    // when: needed` stays text.
    if (value.empty() && pair_mark != std::string_view::npos &&
        trimmed.substr(0, pair_mark).find(' ') == std::string_view::npos) {
      pairs[*current + "." + std::string(trim_space(trimmed.substr(0, pair_mark)))] =
          std::string(trim_space(trimmed.substr(pair_mark + 2)));
      continue;
    }
    // Continuation lines are joined with one space, whichever block mark was used: `one` and `two`
    // become `one two`.
    if (!value.empty()) value += ' ';
    value += trimmed;
  }
  return pairs;
}

// A key with an empty value is treated like a missing one, so `name:` alone falls through to the
// fallback or the error.
std::optional<std::string> non_empty_value(const Frontmatter& pairs, const std::string& key) {
  auto it = pairs.find(key);
  if (it == pairs.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Splits at commas, trims and lowercases, and drops empty pieces: `Build, ,TEST` gives `build` and
// `test`. The last piece has no comma after it and ends the loop.
std::vector<std::string> trigger_words(const Frontmatter& pairs) {
  std::vector<std::string> words;
  auto it = pairs.find("triggers");
  if (it == pairs.end()) return words;
  std::string_view rest = it->second;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim_space(rest.substr(0, comma));
    if (!piece.empty()) words.push_back(base::toLower(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return words;
}

// Accepts four words in upper or lower case; another value, or none, means off.
bool autoload_word(const Frontmatter& pairs) {
  auto it = pairs.find("autoload");
  if (it == pairs.end()) return false;
  const std::string word = base::toLower(it->second);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

}  // namespace

// The opening marker must be the document's first line, after an optional byte order mark, and may
// end in LF or CRLF. No result means the document has no frontmatter, which the callers treat
// differently: skill_body returns the whole text, parse_skill_document fails.
std::optional<SplitDocument> split_frontmatter(std::string_view document) {
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  std::string_view rest;
  if (document.starts_with("---\n")) {
    rest = document.substr(4);
  } else if (document.starts_with("---\r\n")) {
    rest = document.substr(5);
  } else {
    return std::nullopt;
  }
  // The marker counts only at the start of a line, so a `---` inside a value doesn't close the
  // block.
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  // Skips the four characters of `\n---`; the rest of that line ending, CRLF or LF, is taken off
  // next.
  std::string_view body = rest.substr(close + 4);
  if (body.starts_with('\r')) body.remove_prefix(1);
  if (body.starts_with('\n')) body.remove_prefix(1);
  return SplitDocument{read_frontmatter_lines(rest.substr(0, close)), std::string(body)};
}

std::string skill_body(std::string_view document) {
  auto split = split_frontmatter(document);
  if (!split) return std::string(document);
  return std::string(trim_space_start(split->body));
}

// The path goes into the record and the error messages; nothing is read from it here. The name
// comes from the frontmatter, then from the fallback, while a description has no substitute. The
// body isn't stored, so skill_prompt_text reads the file again when it is needed.
tl::expected<Skill, KernelError> parse_skill_document(std::string_view document,
                                                      const std::string& path,
                                                      const std::optional<std::string>& fallback) {
  auto split = split_frontmatter(document);
  if (!split) return tl::unexpected(skill_format_error(path, "missing `---` frontmatter"));
  const Frontmatter& pairs = split->frontmatter;
  Skill skill;
  if (auto name = non_empty_value(pairs, "name")) {
    skill.name = std::move(*name);
  } else if (fallback) {
    skill.name = *fallback;
  } else {
    return tl::unexpected(skill_format_error(path, "frontmatter lacks `name`"));
  }
  skill.triggers = trigger_words(pairs);
  skill.autoload = autoload_word(pairs);
  auto description = non_empty_value(pairs, "description");
  if (!description)
    return tl::unexpected(skill_format_error(path, "frontmatter lacks `description`"));
  skill.description = std::move(*description);
  skill.path = path;
  return skill;
}

tl::expected<Skill, KernelError> parse_builtin_skill(std::string_view document) {
  auto skill = parse_skill_document(document, "<built-in>", std::nullopt);
  if (!skill) return skill;
  // There is no file behind this path; it is a label made from the name, as in
  // `<built-in>/refactor.md`.
  skill->path = "<built-in>/" + skill->name + ".md";
  // Keeps the whole document, frontmatter included; skill_prompt_text strips that part later. A
  // set body is also what tells it not to open the path.
  skill->body = std::string(document);
  return skill;
}

namespace detail {

tl::expected<std::string, KernelError> read_skill_text(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return tl::unexpected(KernelError::io(path.string(), bytes.error()));
  // Text that isn't valid UTF-8 is refused as an I/O error, so parsing works on valid text.
  if (!base::isValidUtf8(*bytes)) {
    return tl::unexpected(
        KernelError::io(path.string(), std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  return std::move(*bytes);
}

}  // namespace detail

tl::expected<Skill, KernelError> read_skill_file(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "SKILL.md";
  auto text = detail::read_skill_text(file);
  if (!text) return tl::unexpected(text.error());
  std::filesystem::path name = folder.filename();
  // A path ending in a slash, such as `skills/foo/`, has an empty last part; its parent path then
  // gives `foo`.
  if (name.empty()) name = folder.parent_path().filename();
  return parse_skill_document(*text, file.string(), name.string());
}

}  // namespace kavrik
