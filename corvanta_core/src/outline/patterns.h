#pragma once
// The compiled line and token patterns of the outline that its readers
// match, made once and shared read-only. The other line shapes are read by
// hand; their patterns stay in the table of line shapes (line_shapes.h).

#include <optional>
#include <string_view>

#include "base/regex.h"

namespace corvanta::detail {

struct OutlinePatterns {
  base::Regex listOrView;
  base::Regex summaryLine;
  base::Regex measurePart;
  base::Regex summaryPart;
  base::Regex fieldNote;
  base::Regex problem;
  // Trigger and step forms the diff's argument builders read.
  base::Regex everyTrigger;
  base::Regex askBody;
  base::Regex quotedBody;
};

const OutlinePatterns& outlinePatterns();

// The match of the pattern in the text, or nothing (also when the matcher
// gives up on a pathological text). The text must outlive the match.
std::optional<base::RegexMatch> matchOf(const base::Regex& pattern, std::string_view text);

// The text of a group that took part, or nothing.
std::optional<std::string> groupOf(const base::RegexMatch& match, std::size_t group);

}  // namespace corvanta::detail
