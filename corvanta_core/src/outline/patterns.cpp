/*
 * Compiles the outline's patterns once, on first use, and wraps searches and group reads in
 * optionals so that a reader tests for absence.
 */
#include "outline/patterns.h"

#include <string>

#include "outline/line_shapes.h"

namespace corvanta::detail {
namespace {

base::Regex exact(std::string_view pattern) {
  return base::Regex::fixed(pattern, base::Regex::Mode::Ascii);
}

OutlinePatterns makeOutlinePatterns() {
  // With dotAll, the message in `problem` can run over line feeds. The tail of `askBody` is
  // optional: "Size?" choose S, M fills three groups, while "Size?" alone leaves groups 2 and 3
  // unmatched.
  return OutlinePatterns{
      .listOrView = exact(R"(^(list\s*:(\s|$)|view\s+[A-Za-z0-9_ ]+(\[([a-z ]*)\])?\s*:))"),
      .summaryLine = exact(lineShape(LineShape::Summary).pattern),
      .measurePart = exact(R"(^(.+?)\s+of\s+([A-Za-z0-9_ ]+)$)"),
      .summaryPart = exact(R"(^(group\s+by|by|when|where)\s+(.+)$)"),
      .fieldNote = exact(R"(^([a-z][a-z0-9_]*):\s?(.*)$)"),
      .problem = base::Regex::fixed(R"(^line (\d+): (.*)$)", base::Regex::Mode::Ascii,
                                    base::RegexOptions{.dotAll = true}),
      .everyTrigger = exact(R"(^every\s+(.+)$)"),
      .askBody = exact(R"re(^"((?:[^"\\]|\\.)*)"\s*(?:(choose|expects)\s+(.+))?$)re"),
      .quotedBody = exact(R"re(^"(.*)"$)re"),
  };
}

}  // namespace

const OutlinePatterns& outlinePatterns() {
  // Concurrent first calls wait for this one construction.
  static const OutlinePatterns patterns = makeOutlinePatterns();
  return patterns;
}

std::optional<base::RegexMatch> matchOf(const base::Regex& pattern, std::string_view text) {
  auto found = pattern.search(text);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<std::string> groupOf(const base::RegexMatch& match, std::size_t group) {
  // A group that matched empty text gives an empty string, not nothing, as group 2 of `fieldNote`
  // does on "total:".
  if (!match.matched(group)) return std::nullopt;
  return std::string(match.str(group));
}

}  // namespace corvanta::detail
