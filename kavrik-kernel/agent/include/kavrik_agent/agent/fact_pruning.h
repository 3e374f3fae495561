#pragma once
// Pruning older tool results into fact lines: a lighter measure than
// compaction that keeps the newest results whole and turns each older one
// into a single "[earlier] tool(argument) → first line … last line" line,
// and reading back the parts of a shell command's result.
//
// Threading: parse_exec_result is a pure function; prune_tool_results
// changes the conversation it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// The mark that begins a pruned tool result.
inline constexpr std::string_view kEarlierMark = "[earlier]";

// The parts of a run_bash result.
struct ExecResult {
  // "[exit {code}]", trimmed.
  std::string exit_line;
  std::string out;
  // Without a trailing bracketed note; empty when it was only a note.
  std::string err;
  friend bool operator==(const ExecResult&, const ExecResult&) = default;
};

// The parts of "[exit N]\nSTDOUT:\n…\nSTDERR:\n…" (or its "(tail)" form);
// none for any other text.
std::optional<ExecResult> parse_exec_result(std::string_view text);

// Replaces every tool result older than the newest `keep` ones by its fact
// line (results pruned before are left alone), removes its images, and
// strips the thinking and shortens the long arguments of the assistant
// message whose call it answered. Returns the number of results replaced
// by this call.
std::size_t prune_tool_results(std::vector<Message>& conversation, std::size_t keep);

}  // namespace kavrik
