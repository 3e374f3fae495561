#pragma once
// Small helpers the turn loop calls around tool calls: reading a call's
// arguments as an object, finding the required arguments a call of a
// built-in tool lacks, removing earlier failed retries of such a call from
// the history, a pause scaled for tests, a one-line excerpt, and the
// network destinations of the session in one list. None keeps state.
//
// Threading: pure functions, safe from any thread, except that
// collapse_missing_argument_retries changes the list it is given,
// scaled_sleep blocks the calling thread, and merge_new_entries locks each
// log while it copies it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {

// The user note that follows a call the loop answered with a missing
// argument error.
inline constexpr std::string_view kMissingArgumentNote = "\u26A0\uFE0F [missing argument] ";

// An object is returned as it is; a text holding a JSON object gives that
// object; anything else gives an empty object.
base::Json arguments_as_json(const base::Json& arguments);

// The required parameters of a built-in tool's definition, in their order,
// that are not keys of `arguments`. Empty for a tool of an MCP server (a
// name with "."), an unknown tool, or a complete call.
std::vector<std::string> missing_required_arguments(std::string_view tool,
                                                    const base::Json& arguments);

// Removes earlier failed retries of a call to `tool` that lacked
// `argument`: an assistant message with that single call answered by a
// tool result naming the argument as missing, together with the
// missing-argument note that follows it. The first two messages and the
// newest one are never removed. Returns the number of call/result pairs
// removed.
std::size_t collapse_missing_argument_retries(std::vector<Message>& messages, std::string_view tool,
                                              std::string_view argument);

// seconds × max(scale, 0); a scale that is not a number counts as 0, and
// the pause is capped at one day.
std::chrono::nanoseconds scaled_sleep_duration(std::uint64_t seconds, float scale);

// Sleeps scaled_sleep_duration(seconds, scale) on the calling thread,
// resuming after signals; returns at once for a zero pause.
void scaled_sleep(std::uint64_t seconds, float scale);

// The work folder's plan, one "[ ]" or "[x]" line per item (render_todo);
// none without a folder or when the plan has no items.
std::optional<std::string> todo_snapshot(const std::optional<std::filesystem::path>& workdir);

// The words of the text joined by single blanks; above 60 characters its
// first 60 and "…".
std::string short_excerpt(std::string_view text);

// The first log's entries in order, then those of the second that the first
// does not hold.
std::vector<EgressEntry> merge_new_entries(const EgressLog& first, const EgressLog& second);

}  // namespace kavrik
