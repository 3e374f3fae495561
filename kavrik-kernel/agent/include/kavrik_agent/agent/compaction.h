#pragma once
// Context compaction: shrinking a conversation that grows towards the
// model's context size. Level 1 clips old tool output and long call
// arguments in place; levels 2 and 3 have the model summarise the middle of
// the conversation and keep the system prompt and the newest messages (5 at
// level 2, 3 at level 3). The kept tail never begins with tool results
// whose call was summarised away: the cut moves back to the assistant
// message that made the calls, or, when that would leave nothing to
// summarise, forward past the results, which then go into the summary.
//
// Threading: use from the turn's thread. files_ledger reads the
// directory; compact_conversation makes one model request at levels 2 and
// 3 and calls the sink on the calling thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_call_log.h"
#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik {

// The text that begins a compaction summary message.
inline constexpr std::string_view kSummaryPrefix = "[Earlier context summary]";
// The mark that a clipped tool output carries, which keeps it from being
// clipped again.
inline constexpr std::string_view kTruncatedMark = "\u2026 (truncated, originally ";

// Compacts at the given level (0 and 1 mean level 1; 3 and above level 3)
// and returns the conversation to continue with; the same one when nothing
// was done. Never fails: a failed summary request is reported as a trace
// line and leaves the conversation unchanged. The plan snapshot and files
// ledger, when given and not empty, are carried in the summary. A
// successful summary marks the transcript as rewritten. The log's phase is
// "compaction" while the summary request runs and "turn" afterwards. A
// changed message count is reported as a Compacted event.
std::vector<Message> compact_conversation(ModelCallLog& log, std::string_view model,
                                          std::vector<Message> conversation, std::uint8_t level,
                                          const std::optional<std::string>& plan_snapshot,
                                          const std::optional<std::string>& files_ledger,
                                          TranscriptCursor& transcript, const TurnEventSink& sink);

// The names in the directory (files and folders, hidden ones too; not
// recursive), sorted by their bytes, the first 30 joined by line feeds;
// "(empty)" when it cannot be listed or holds nothing. Names that are not
// valid UTF-8 are repaired.
std::string files_ledger(const std::filesystem::path& directory);

// One "[{role}]: {content}" line per message, content cut to 400
// characters; calls, thinking and images left out.
std::string summary_transcript(const std::vector<Message>& messages);

// Every string argument of more than 160 characters becomes its first 80
// characters and "… ({length} chars)". Arguments that are not an object,
// and values that are not strings, are left alone.
void shorten_call_arguments(std::vector<ToolCall>& calls);

}  // namespace kavrik
