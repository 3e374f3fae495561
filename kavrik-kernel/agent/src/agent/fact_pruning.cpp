/*
 * Replaces older tool results in a conversation with one-line facts, so that the newest ones keep
 * their full text. Each result is paired with the call it answers, and the line is made from the
 * tool name, one telling argument and the outer lines of the output. Command output is first split
 * by parse_exec_result, so that the exit line and the more useful stream are shown. No message is
 * added or removed, which keeps indices and pairs valid throughout.
 */
#include "kavrik_agent/agent/fact_pruning.h"

#include <array>

#include "kavrik_agent/agent/compaction.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::size_t kFactLineChars = 120;
constexpr std::size_t kFactArgumentChars = 60;
// The order is the priority: for a call with both path and pattern, the path is shown.
constexpr std::array<const char*, 7> kFactArgumentKeys = {"path", "command", "pattern", "query",
                                                          "url",  "action",  "name"};

// Where the call a tool message answers sits: message index and call index.
struct AnsweredCall {
  std::size_t message = 0;
  std::size_t call = 0;
};

// For each message, the call it answers when it is a tool message that
// answers one.
std::vector<std::optional<AnsweredCall>> pair_tool_results(const std::vector<Message>& messages) {
  // Pairs by position, not by an id: after an assistant message with two calls, the first tool
  // message answers call 0 and the second call 1. A surplus result stays unpaired.
  std::vector<std::optional<AnsweredCall>> answers(messages.size());
  std::optional<AnsweredCall> next;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::Assistant) {
      // A message without calls clears the pairing, so stray results after it are not credited to
      // an older call.
      next = message.tool_calls.empty() ? std::nullopt : std::optional(AnsweredCall{i, 0});
    } else if (message.role == Role::Tool && next &&
               next->call < messages[next->message].tool_calls.size()) {
      answers[i] = next;
      ++next->call;
    }
  }
  return answers;
}

std::string_view first_line_of(std::string_view text) { return text.substr(0, text.find('\n')); }

// The first and last lines that are not blank, trimmed.
std::pair<std::string_view, std::string_view> outer_lines(std::string_view text) {
  std::string_view first;
  std::string_view last;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last line has no newline, so the search result is capped at the text size; start then
    // passes the size and ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_space(text.substr(start, end - start));
    if (!line.empty()) {
      if (first.empty()) first = line;
      last = line;
    }
    start = end + 1;
  }
  return {first, last};
}

std::string argument_part(const ToolCall* call) {
  if (call == nullptr || !call->function.arguments.is_object()) return {};
  const base::Json& arguments = call->function.arguments;
  for (const char* key : kFactArgumentKeys) {
    const auto value = arguments.find(key);
    if (value == arguments.end() || !value->is_string()) continue;
    const std::string_view line = trim_space(first_line_of(value->get_ref<const std::string&>()));
    std::string shown = truncate_chars(line, kFactArgumentChars);
    // Compared in bytes, which is enough to tell whether anything was cut from the line.
    if (shown.size() < line.size()) shown += "\u2026";
    return "(" + shown + ")";
  }
  return {};
}

std::pair<std::string, std::string> result_lines(std::string_view content) {
  const std::optional<ExecResult> exec = parse_exec_result(content);
  if (!exec) {
    const auto [first, last] = outer_lines(content);
    return {std::string(first), std::string(last)};
  }
  // Success or a blank error stream points to the standard output, a failure with error text to
  // the error stream. With "[exit 1]", output "3 passed" and error "no such file", the last line
  // shown is "no such file".
  const bool quiet = exec->exit_line == "[exit 0]" || is_blank(exec->err);
  std::string_view last;
  if (quiet && !is_blank(exec->out)) {
    last = outer_lines(exec->out).second;
  } else {
    last = outer_lines(exec->err).second;
  }
  return {exec->exit_line, std::string(last)};
}

std::string fact_line(std::string_view name, const ToolCall* call, std::string_view content) {
  const auto [first, last] = result_lines(content);
  std::string line = std::string(kEarlierMark) + " " + std::string(name) + argument_part(call) +
                     " \u2192 " + truncate_chars(first, kFactLineChars);
  // A result of one line has the same first and last line and is shown once.
  if (!last.empty() && last != first) line += " \u2026 " + truncate_chars(last, kFactLineChars);
  return line;
}

}  // namespace

// Accepts an exit line followed directly by a standard output heading. For anything else it gives
// no value, and result_lines falls back to the plain outer lines.
std::optional<ExecResult> parse_exec_result(std::string_view text) {
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, line_end);
  if (head.ends_with('\r')) head.remove_suffix(1);
  head = trim_space(head);
  if (!head.starts_with("[exit ")) return std::nullopt;

  std::string_view rest = text.substr(line_end + 1);
  std::string_view marker;
  if (rest.starts_with("STDOUT (tail):\n")) {
    rest.remove_prefix(std::string_view("STDOUT (tail):\n").size());
    // Both headings must be of the same kind, so a tail heading for the output looks for a tail
    // heading for the errors.
    marker = "\nSTDERR (tail):\n";
  } else if (rest.starts_with("STDOUT:\n")) {
    rest.remove_prefix(std::string_view("STDOUT:\n").size());
    marker = "\nSTDERR:\n";
  } else {
    return std::nullopt;
  }
  const std::size_t split = rest.find(marker);
  // Without a marker the split is npos, so everything left counts as output and the error part is
  // empty.
  std::string_view out = rest.substr(0, split);
  std::string_view err =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + marker.size());

  // Drops a closing note in brackets after the error text: "warning\n[note]" becomes "warning".
  // Otherwise the note would be taken for the last error line.
  if (const std::size_t note = err.rfind("\n["); note != std::string_view::npos) {
    if (trim_space_end(err.substr(note + 1)).ends_with(']')) err = err.substr(0, note);
  }
  // An error part that is nothing but a bracketed note counts as empty, so the output stream is
  // used instead.
  if (const std::string_view trimmed = trim_space(err);
      trimmed.starts_with('[') && trimmed.ends_with(']')) {
    err = {};
  }
  return ExecResult{std::string(head), std::string(out), std::string(err)};
}

// Here keep counts tool messages, not all messages. Returns how many were rewritten by this call.
std::size_t prune_tool_results(std::vector<Message>& conversation, std::size_t keep) {
  std::vector<std::size_t> results;
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    if (conversation[i].role == Role::Tool) results.push_back(i);
  }
  if (results.size() <= keep) return 0;
  const std::vector<std::optional<AnsweredCall>> answers = pair_tool_results(conversation);
  std::size_t pruned = 0;
  // With ten results and a keep of 4, the oldest six are visited.
  for (std::size_t n = 0; n + keep < results.size(); ++n) {
    const std::size_t index = results[n];
    Message& result = conversation[index];
    // Already reduced by an earlier call; making a fact of a fact would lose its content.
    if (result.content.starts_with(kEarlierMark)) continue;
    const std::optional<AnsweredCall>& answered = answers[index];
    const ToolCall* call =
        answered ? &conversation[answered->message].tool_calls[answered->call] : nullptr;
    const std::string name = call != nullptr    ? call->function.name
                             : result.tool_name ? *result.tool_name
                                                : std::string("tool");
    // Must come before the caller's arguments are shortened below, as the call pointer refers to
    // that same message.
    result.content = fact_line(name, call, result.content);
    result.images.clear();
    if (answered) {
      Message& caller = conversation[answered->message];
      // The reasoning of the calling message goes as soon as one of its results is pruned, even if
      // another result is still kept in full.
      caller.thinking.reset();
      shorten_call_arguments(caller.tool_calls);
    }
    ++pruned;
  }
  return pruned;
}

}  // namespace kavrik
