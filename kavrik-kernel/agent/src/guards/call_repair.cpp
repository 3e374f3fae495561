/*
 * Small, independent helpers around tool calls: they find missing arguments, drop failed retries
 * from the message history, compute and take scaled pauses, and build short texts and merged logs.
 * They share no state. The history collapse is the one that edits its input in place, and it reads
 * call arguments through the same normalising function that other callers can use.
 */
#include "kavrik_agent/guards/call_repair.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

constexpr std::size_t kShortExcerptChars = 60;
constexpr double kLongestPauseSeconds = 24.0 * 60 * 60;

// An assistant message with exactly one call of `tool` that lacks `argument`,
// answered by a result that names `argument` as missing.
bool is_failed_retry(const Message& call, const Message& result, std::string_view tool,
                     std::string_view argument) {
  if (call.role != Role::Assistant || call.tool_calls.size() != 1) return false;
  const FunctionCall& function = call.tool_calls.front().function;
  if (function.name != tool) return false;
  // Presence of the key is what counts: an argument sent as null is not missing here.
  if (arguments_as_json(function.arguments).contains(std::string(argument))) return false;
  if (result.role != Role::Tool) return false;
  const std::optional<std::string> missing = missing_argument_name(result.content);
  return missing && *missing == argument;
}

}  // namespace

// Arguments may arrive as an object or as a string holding one. Everything else, including a
// string that doesn't parse, becomes an empty object, so lookups on the result need no type check.
base::Json arguments_as_json(const base::Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    std::optional<base::Json> parsed = base::tryParseJson(arguments.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return base::Json::object();
}

std::vector<std::string> missing_required_arguments(std::string_view tool,
                                                    const base::Json& arguments) {
  // A tool name with a dot is never reported as lacking anything.
  if (tool.find('.') != std::string_view::npos) return {};
  std::vector<std::string> missing;
  for (std::string& name : required_argument_names(tool)) {
    // A string holding JSON is not parsed here and counts as lacking every required name, so pass
    // it through arguments_as_json first.
    if (!arguments.is_object() || !arguments.contains(name)) missing.push_back(std::move(name));
  }
  return missing;
}

// Marks failed call and result pairs first and erases them in one pass, so indices stay valid
// during the scan. The return value counts pairs, not messages; notes removed along with a pair
// don't add to it.
std::size_t collapse_missing_argument_retries(std::vector<Message>& messages, std::string_view tool,
                                              std::string_view argument) {
  const std::size_t count = messages.size();
  if (count < 2) return 0;
  std::vector<bool> removed(count, false);
  std::size_t pairs = 0;
  // Starting at index 2 keeps the first two messages out of reach.
  std::size_t k = std::min<std::size_t>(count - 1, 2);
  // The pair must end before the newest message. With seven messages and failed pairs at 2-3 and
  // 4-5, both go, messages 0, 1 and 6 remain, and the result is 2.
  while (k + 1 < count - 1) {
    if (!is_failed_retry(messages[k], messages[k + 1], tool, argument)) {
      ++k;
      continue;
    }
    removed[k] = removed[k + 1] = true;
    ++pairs;
    k += 2;
    // The newest message stays even when it is the note.
    if (k < count - 1 && messages[k].role == Role::User &&
        messages[k].content.starts_with(kMissingArgumentNote)) {
      removed[k] = true;
      ++k;
    }
  }
  if (pairs == 0) return 0;
  std::size_t index = 0;
  // The predicate ignores the message and looks up its position, so it relies on being asked once
  // per message from front to back; index is captured by reference so that copies of the lambda
  // share it.
  std::erase_if(messages, [&](const Message&) { return removed[index++]; });
  return pairs;
}

std::chrono::nanoseconds scaled_sleep_duration(std::uint64_t seconds, float scale) {
  const double factor = std::isnan(scale) ? 0.0 : std::max(static_cast<double>(scale), 0.0);
  const double pause = std::min(static_cast<double>(seconds) * factor, kLongestPauseSeconds);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(pause * 1e9));
}

void scaled_sleep(std::uint64_t seconds, float scale) {
  const std::chrono::nanoseconds pause = scaled_sleep_duration(seconds, scale);
  // sleep_for resumes after a signal for the time that is left.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

// Without a working directory or with an empty plan the result is nothing rather than an empty
// text, so a caller can leave the section out.
std::optional<std::string> todo_snapshot(const std::optional<std::filesystem::path>& workdir) {
  if (!workdir) return std::nullopt;
  const std::vector<TodoItem> plan = load_todo(*workdir);
  if (plan.empty()) return std::nullopt;
  return render_todo(plan);
}

// Runs of white space, line breaks included, shrink to one space before the cut, so the limit
// counts visible text. The ellipsis comes on top of the limit and is added when something was
// really cut off.
std::string short_excerpt(std::string_view text) {
  std::string joined;
  for (const std::string_view word : split_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::string cut = truncate_chars(joined, kShortExcerptChars);
  if (cut.size() == joined.size()) return joined;
  return cut + "\u2026";
}

std::vector<EgressEntry> merge_new_entries(const EgressLog& first, const EgressLog& second) {
  std::vector<EgressEntry> merged = first.entries();
  // Comparison stops at the entries that came from the first log, so repeats inside the second
  // survive: A merged with A, B, B gives A, B, B. The bounds are recomputed on each round because
  // push_back may move the storage.
  const std::size_t own = merged.size();
  for (EgressEntry& entry : second.entries()) {
    if (std::find(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(own), entry) ==
        merged.begin() + static_cast<std::ptrdiff_t>(own)) {
      merged.push_back(std::move(entry));
    }
  }
  return merged;
}

}  // namespace kavrik
