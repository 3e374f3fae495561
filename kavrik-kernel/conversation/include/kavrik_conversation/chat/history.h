#pragma once
// Conversation upkeep that the turn loop runs around every model request:
// the request size estimate, the repair of a conversation that ends in
// several assistant messages, where the user's turns begin, and the small
// readings of texts that the loop and its hosts share (the task text, the
// argument a failed call lacked, whether a tool result reports a failure,
// a model error named after its engine).
//
// Threading: pure functions, safe from any thread;
// merge_trailing_assistants changes the conversation it is given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_error.h"

namespace kavrik {

// The rough token count of a request: a third of the characters (plus one)
// of every content text, call name and compact argument text, a quarter of
// the bytes of every image, and the same third of each tool definition's
// name, description and parameters. Thinking and tool names do not count.
std::uint64_t estimate_tokens(const std::vector<Message>& messages,
                              const std::vector<base::Json>& tool_definitions);

// While the last two messages are both assistant messages: drops the later
// one when it is blank and calls nothing, else the earlier one when that is
// blank and calls nothing, else joins them into the earlier one (contents
// joined by "\n"; the later one's calls when it has any, else the earlier
// one's).
void merge_trailing_assistants(std::vector<Message>& conversation);

// True for a message that begins a turn of the user: role user, not blank,
// and, once trimmed, neither an injected note nor beginning with "[tool".
bool is_user_turn_start(const Message& message);

// The indices of the user-turn starts, ascending.
std::vector<std::size_t> user_turn_starts(const std::vector<Message>& messages);

// The content of the first user message; empty when there is none.
std::string first_user_text(const std::vector<Message>& messages);

// The argument a "[tool error: … is missing argument 'x'…" result names,
// read within its first 200 characters; none for any other text.
std::optional<std::string> missing_argument_name(std::string_view result);

// True when the first 200 characters of a tool result, lower-cased, hold
// one of the failure markers (tool and guard tags, shell and system
// wording). The shell tool's reading of a command's answer, for a command
// that fails with status 0; every other tool says how its call ended in
// its outcome.
bool result_reports_failure(std::string_view result);

// "{engine}: {error}" with the engine label cut before " (from "; the error
// text alone when nothing of the label is left.
std::string engine_error_text(std::string_view engine_label, const ModelError& error);

}  // namespace kavrik
