// edit_file: read, locate the edit with the tolerant matcher (or plainly
// when it is switched off), splice, and hand the new text to the write step.

#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/edit_match/edit_match.h"
#include "kavrik_tools/tools/file_tools.h"
#include "tools/tool_arms.h"

namespace kavrik::detail {
namespace {

// Limits of the texts quoted back in answers. They are passed to truncate_chars as a character
// count, so the byte size of an excerpt can be larger.
constexpr std::size_t kEditExcerptChars = 800;
constexpr std::size_t kRegionChars = 400;
constexpr std::size_t kShownRegions = 4;
constexpr std::size_t kPreviewChars = 200;

// Comparing byte sizes tells whether truncate_chars dropped anything, so the ellipsis appears only
// on shortened text and a complete quote stays exact.
std::string excerpt(std::string_view text, std::size_t limit) {
  std::string cut = truncate_chars(text, limit);
  if (cut.size() < text.size()) {
    cut += "\u2026";
  }
  return cut;
}

std::string several_matches_text(std::string_view text, std::string_view path,
                                 const std::vector<ByteRange>& ranges) {
  std::string answer = fmt::format(
      "[edit failed: old text found {} times in {}; nothing was written.", ranges.size(), path);
  // With six matches, four regions are quoted and the line after them reads "(and 2 more)".
  for (std::size_t i = 0; i < ranges.size() && i < kShownRegions; ++i) {
    const LineExcerpt region = lines_around(text, ranges[i].start, ranges[i].end, 1);
    answer += fmt::format("\nLines {}\u2013{} read:\n{}", region.first, region.last,
                          excerpt(region.text, kRegionChars));
  }
  if (ranges.size() > kShownRegions) {
    answer += fmt::format("\n(and {} more)", ranges.size() - kShownRegions);
  }
  return answer +
         "\nQuote one of these regions as old, exactly as shown, so it matches once; edit each "
         "place separately.]";
}

// Turns the answer of locate_edit into a result. Only the Found case can reach the write;
// AlreadyApplied and Closest return first, which is what makes the plain std::get further down
// valid.
ToolResult tolerant_edit(ToolContext& context, const prepared::EditFile& call,
                         std::string_view text) {
  const EditLocation location = locate_edit(text, call.old_text, call.new_text);
  if (const auto* done = std::get_if<edit_location::AlreadyApplied>(&location)) {
    return ToolResult::nochange(fmt::format(
        "[no change: this edit is already done. {} lines {}\u2013{} now read:\n{}\nThe old text "
        "is not in the file and nothing was written. Do not repeat this edit; go on to the next "
        "step.]",
        call.path, done->lines.first, done->lines.last,
        excerpt(done->lines.text, kEditExcerptChars)));
  }
  if (const auto* closest = std::get_if<edit_location::Closest>(&location)) {
    return ToolResult::error(fmt::format(
        "[edit failed: old text not found. Closest match in {}, lines {}\u2013{}:\n{}\nQuote the "
        "lines exactly as they are in the file, whitespace included, or rewrite the file with "
        "create_file.]",
        call.path, closest->lines.first, closest->lines.last,
        excerpt(closest->lines.text, kEditExcerptChars)));
  }
  const auto& found = std::get<edit_location::Found>(location);
  // Several matches without `all` are ambiguous, so nothing is written and the regions are shown
  // to choose from.
  if (found.ranges.size() >= 2 && !call.all) {
    return ToolResult::error(several_matches_text(text, call.path, found.ranges));
  }
  // When the old text matched only after its escapes were resolved, the new text is read the same
  // way; otherwise a literal backslash sequence would land in the file.
  const std::string replacement =
      found.kind == MatchKind::Unescaped ? unescape_sequences(call.new_text) : call.new_text;
  const std::string edited = splice_ranges(text, found.ranges, replacement, call.all);
  ToolResult answer =
      write_edit(context, resolve_tool_path(context, call.path), call.path, text, edited);
  // Anything but ok goes back untouched, so the notes below never claim replacements that were not
  // written.
  if (answer.outcome != ToolOutcome::ok()) {
    return answer;
  }
  if (call.all && found.ranges.size() >= 2) {
    answer.text += fmt::format(" ({} occurrences replaced)", found.ranges.size());
  }
  if (found.kind != MatchKind::Exact) {
    answer.text += " (old text matched " + std::string(match_kind_note(found.kind)) + ")";
  }
  return answer;
}

// The path without the matcher: escapes are resolved in both texts, and only the first occurrence
// is replaced. Neither `all` nor the number of matches is looked at.
ToolResult plain_edit(ToolContext& context, const prepared::EditFile& call, std::string_view text) {
  const std::string old_text = unescape_sequences(call.old_text);
  const std::size_t at = text.find(old_text);
  if (at == std::string_view::npos) {
    std::string preview = truncate_chars(text, kPreviewChars);
    std::string shown;
    for (char c : preview) {
      // Line breaks become a visible arrow to keep the preview on one line. Going byte by byte is
      // fine, since a line feed byte never occurs inside a multi-byte UTF-8 character.
      shown += c == '\n' ? std::string("\u21b5") : std::string(1, c);
    }
    return ToolResult::error(
        "[edit failed: old text not found. Preview of the file start: " + shown +
        "...] Use read_file to see the whole file and build an exactly matching old text, or "
        "rewrite the file with create_file.");
  }
  // The range runs from the first byte to one past the last: a 4-byte match at 10 gives 10 to 14.
  const std::string edited =
      splice_ranges(text, {{at, at + old_text.size()}}, unescape_sequences(call.new_text), false);
  return write_edit(context, resolve_tool_path(context, call.path), call.path, text, edited);
}

}  // namespace

// A failed read already carries its finished result and is passed on as it is. The edit functions
// take views into `text`, which lives here until they return.
ToolResult run_edit_file(ToolContext& context, const prepared::EditFile& call) {
  auto text = read_for_edit(context, call.path);
  if (!text) {
    return std::move(text).error();
  }
  return context.edit_match ? tolerant_edit(context, call, *text)
                            : plain_edit(context, call, *text);
}

}  // namespace kavrik::detail
