#include "kavrik_coding/session_replay.h"

#include <deque>
#include <optional>
#include <system_error>
#include <utility>

#include <base/files.h>
#include <base/log.h>
#include <fmt/format.h>

#include "kavrik_coding/session_store.h"
#include "kavrik_coding/tool_presentation.h"
#include "kavrik_conversation/chat/injected_notes.h"
#include "kavrik_conversation/chat/prune_images.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tool_base/tool_result.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  auto text = base::readFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The asked call's place among the message's calls: the last call with the
// tool's name and the same arguments, else the last with the name.
std::optional<std::size_t> asked_call_index(const Message& last, const std::string& tool,
                                            const base::Json& args) {
  std::optional<std::size_t> by_name;
  for (std::size_t i = last.tool_calls.size(); i-- > 0;) {
    const FunctionCall& call = last.tool_calls[i].function;
    if (call.name != tool) continue;
    if (json_values_equal(call.arguments, args)) return i;
    if (!by_name) by_name = i;
  }
  return by_name;
}

// The turn's messages with a result for each call of the last message;
// none when the files do not describe a turn stopped at a question.
std::optional<std::vector<Message>> mended_messages(const std::string& question_text,
                                                    const fs::path& state_path) {
  const std::optional<base::Json> question = base::tryParseJson(question_text);
  if (!question || !question->is_object()) return std::nullopt;
  const auto tool = question->find("tool");
  if (tool == question->end() || !tool->is_string()) return std::nullopt;
  const auto args_at = question->find("args");
  const base::Json args = args_at == question->end() ? base::Json(nullptr) : *args_at;
  const std::optional<std::string> state_text = read_whole_file(state_path);
  if (!state_text) return std::nullopt;
  auto messages = parse_message_list(*state_text);
  if (!messages || messages->empty()) return std::nullopt;
  const Message& last = messages->back();
  if (last.role != Role::Assistant || last.tool_calls.empty()) return std::nullopt;
  const auto asked = asked_call_index(last, tool->get<std::string>(), args);
  if (!asked) return std::nullopt;
  std::vector<Message> results;
  for (std::size_t i = 0; i < last.tool_calls.size(); ++i) {
    const std::string_view text = i < *asked    ? kInterruptedCallText
                                  : i == *asked ? kAskedCallText
                                                : kLaterCallText;
    results.push_back(Message::tool(last.tool_calls[i].function.name, std::string(text)));
  }
  for (Message& result : results) messages->push_back(std::move(result));
  return std::move(*messages);
}

base::Json text_chunk(std::string_view kind, std::string_view text) {
  base::Json update = base::Json::object();
  update["sessionUpdate"] = std::string(kind);
  update["content"] = base::Json::object();
  update["content"]["type"] = "text";
  update["content"]["text"] = std::string(text);
  return update;
}

bool rated_failure(std::string_view result) {
  const std::optional<ToolOutcome> outcome = classify_tool_result(result);
  if (!outcome) return false;
  return outcome->variant() == ToolOutcome::Variant::error || outcome->is_refused();
}

struct PendingCall {
  std::string id;
  FunctionCall call;
};

// The replay of one stored message, appended to `updates`.
class ReplayBuilder {
 public:
  ReplayBuilder(std::vector<base::Json>& updates, std::string_view cwd)
      : updates_(updates), cwd_(cwd) {}

  void add(const Message& message) {
    switch (message.role) {
      case Role::System:
        return;
      case Role::User:
        return add_user(message);
      case Role::Assistant:
        return add_assistant(message);
      case Role::Tool:
        return add_result(message);
    }
  }

  // Calls that never got a result end as failed.
  void finish() {
    for (const PendingCall& pending : pending_) {
      base::Json update = base::Json::object();
      update["sessionUpdate"] = "tool_call_update";
      update["toolCallId"] = pending.id;
      update["status"] = "failed";
      updates_.push_back(std::move(update));
    }
    pending_.clear();
  }

 private:
  void add_user(const Message& message) {
    const std::string_view text = trim_space(message.content);
    if (text.empty() || is_injected_note(text) || text.starts_with("[tool")) return;
    updates_.push_back(text_chunk("user_message_chunk", text));
  }

  void add_assistant(const Message& message) {
    const std::string_view text = trim_space(message.content);
    if (!text.empty()) updates_.push_back(text_chunk("agent_message_chunk", text));
    for (const ToolCall& call : message.tool_calls) {
      if (call.function.name == "finish") {
        add_finish_summary(text.empty(), call.function.arguments);
        continue;
      }
      PendingCall pending{fmt::format("hist_{}", ++counter_), call.function};
      updates_.push_back(tool_call_record(pending.id, pending.call.name, pending.call.arguments,
                                          cwd_, "in_progress"));
      pending_.push_back(std::move(pending));
    }
  }

  void add_finish_summary(bool content_empty, const base::Json& args) {
    if (!content_empty || !args.is_object()) return;
    const auto summary = args.find("summary");
    if (summary == args.end() || !summary->is_string()) return;
    const std::string_view text = trim_space(summary->get_ref<const std::string&>());
    if (!text.empty()) updates_.push_back(text_chunk("agent_message_chunk", text));
  }

  void add_result(const Message& message) {
    if (pending_.empty()) return;
    const PendingCall pending = std::move(pending_.front());
    pending_.pop_front();
    const bool failed = rated_failure(message.content);
    base::Json content = base::Json::array();
    if (!failed) {
      if (auto diff = tool_call_diff(pending.call.name, pending.call.arguments, cwd_)) {
        content.push_back(std::move(*diff));
      }
    }
    if (!trim_space(message.content).empty()) {
      base::Json block = base::Json::object();
      block["type"] = "content";
      block["content"] = base::Json::object();
      block["content"]["type"] = "text";
      block["content"]["text"] = message.content;
      content.push_back(std::move(block));
    }
    base::Json update = base::Json::object();
    update["sessionUpdate"] = "tool_call_update";
    update["toolCallId"] = pending.id;
    update["status"] = failed ? "failed" : "completed";
    update["content"] = std::move(content);
    update["rawOutput"] = message.content;
    updates_.push_back(std::move(update));
  }

  std::vector<base::Json>& updates_;
  std::string_view cwd_;
  std::deque<PendingCall> pending_;
  std::uint64_t counter_ = 0;
};

}  // namespace

bool is_kavrik_session_id(std::string_view id) {
  constexpr std::size_t kLongestId = 128;
  if (id.empty() || id.size() > kLongestId) return false;
  for (const char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_') return false;
  }
  return true;
}

bool repair_turn_stopped_at_question(const fs::path& sessions_dir, const std::string& id) {
  const fs::path question_path = session_file(sessions_dir, id, ".asking.json");
  const std::optional<std::string> question = read_whole_file(question_path);
  if (!question) return false;
  const auto remove_question = [&] {
    std::error_code ignored;
    fs::remove(question_path, ignored);
  };
  std::optional<std::vector<Message>> messages =
      mended_messages(*question, session_file(sessions_dir, id, ".state.json"));
  if (!messages) {
    remove_question();
    return false;
  }
  (void)save_messages_file(session_file(sessions_dir, id, ".json"), prune_old_images(*messages));
  base::Json fields = base::Json::object();
  fields["status"] = "interrupted";
  fields["msgs"] = messages->size();
  update_session_meta(sessions_dir, id, fields);
  base::logger("kavrik_coding")
      ->info("session/load recovered a turn stopped at a permission question session={}", id);
  remove_question();
  return true;
}

std::vector<base::Json> replay_updates(const std::vector<Message>& conversation,
                                       const fs::path& state_dir, std::string_view cwd) {
  std::vector<base::Json> updates;
  ReplayBuilder builder(updates, cwd);
  for (const Message& message : conversation) builder.add(message);
  builder.finish();
  const std::vector<TodoItem> items = load_todo(state_dir);
  if (!items.empty()) {
    base::Json plan = base::Json::object();
    plan["sessionUpdate"] = "plan";
    plan["entries"] = plan_entries_from_todo(items);
    updates.push_back(std::move(plan));
  }
  return updates;
}

}  // namespace kavrik::coding
