/*
 * Turns a stored conversation into the session updates a client needs to show it again, and mends
 * a session whose turn stopped while a permission question was open. For the replay, a planner
 * walks the messages once and lays down light steps that point into them; the JSON for a step is
 * built later, when it is asked for by index. The mend reads the question and state files, gives
 * each call of the last assistant message a result, saves that as the session and then deletes the
 * question file. It belongs before a replay, which works from whatever messages it is given.
 */
#include "kavrik_coding/session_replay.h"

#include <deque>
#include <optional>
#include <system_error>
#include <utility>

#include <base/files.h>
#include <base/log.h>
#include <fmt/format.h>

#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_coding/tool_presentation.h"
#include "kavrik_conversation/chat/injected_notes.h"
#include "kavrik_conversation/chat/prune_images.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tool_base/tool_result.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;

// Empty when the file can't be read, which callers treat the same as a missing file.
std::optional<std::string> read_whole_file(const fs::path& path) {
  auto text = base::readFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The asked call's place among the message's calls: the last call with the
// tool's name and the same arguments, else the last with the name.
std::optional<std::size_t> asked_call_index(const Message& last, const std::string& tool,
                                            const base::Json& args) {
  // Searching from the end makes the newest match win. With calls read(a), read(b), read(a), a
  // question about read(a) gives index 2 at once; one about read(c) finds no equal arguments and
  // falls back to the last call named read, also 2.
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
  // Absent arguments become null, so such a question can still find its call by name.
  const base::Json args = args_at == question->end() ? base::Json(nullptr) : *args_at;
  const std::optional<std::string> state_text = read_whole_file(state_path);
  if (!state_text) return std::nullopt;
  auto messages = parse_message_list(*state_text);
  if (!messages || messages->empty()) return std::nullopt;
  const Message& last = messages->back();
  // A turn that stopped at a question ends with an assistant message whose calls have no results
  // yet. Any other ending means there is nothing to mend here.
  if (last.role != Role::Assistant || last.tool_calls.empty()) return std::nullopt;
  const auto asked = asked_call_index(last, tool->get<std::string>(), args);
  if (!asked) return std::nullopt;
  // Results are gathered apart because last refers into the messages vector, and appending to that
  // vector while reading last could move its storage away.
  std::vector<Message> results;
  for (std::size_t i = 0; i < last.tool_calls.size(); ++i) {
    // Calls before the asked one get the interrupted text, the asked one its own text, and those
    // after it the later text. With three calls and asked at 1, the order is interrupted, asked,
    // later.
    const std::string_view text = i < *asked    ? kInterruptedCallText
                                  : i == *asked ? kAskedCallText
                                                : kLaterCallText;
    results.push_back(Message::tool(last.tool_calls[i].function.name, std::string(text)));
  }
  for (Message& result : results) messages->push_back(std::move(result));
  return std::move(*messages);
}

// The shape shared by user and agent messages; kind is what tells them apart.
base::Json text_chunk(std::string_view kind, std::string_view text) {
  base::Json update = base::Json::object();
  update["sessionUpdate"] = std::string(kind);
  update["content"] = base::Json::object();
  update["content"]["type"] = "text";
  update["content"]["text"] = std::string(text);
  return update;
}

// A stored result keeps only its text: the outcome its leading tag stands
// for, rated as the turn loop rates a call's.
bool rated_failure(std::string_view result) {
  // A result without a recognised tag has no outcome and so counts as not failed.
  const std::optional<ToolOutcome> outcome = classify_tool_result(result);
  return outcome && tool_call_failed(*outcome);
}

// Decides the replay of each stored message, in order.
class ReplayPlanner {
 public:
  explicit ReplayPlanner(std::vector<ReplayList::Step>& steps) : steps_(steps) {}

  void add(const Message& message) {
    switch (message.role) {
      case Role::System:
        // System messages are left out of the replay.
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
    for (const ReplayList::Step& pending : pending_) {
      // The copy keeps the call's number, so the failure is reported under the id that the call
      // was announced with.
      ReplayList::Step step = pending;
      step.kind = ReplayList::StepKind::unanswered;
      steps_.push_back(step);
    }
    pending_.clear();
  }

 private:
  void add_text(ReplayList::StepKind kind, std::string_view text) {
    ReplayList::Step step;
    step.kind = kind;
    step.text = text;
    steps_.push_back(step);
  }

  void add_user(const Message& message) {
    const std::string_view text = trim_space(message.content);
    // User-role messages also carry text the user did not type: injected notes and text that
    // begins with "[tool". These are skipped, as are blank messages.
    if (text.empty() || is_injected_note(text) || text.starts_with("[tool")) return;
    add_text(ReplayList::StepKind::user_text, text);
  }

  void add_assistant(const Message& message) {
    const std::string_view text = trim_space(message.content);
    if (!text.empty()) add_text(ReplayList::StepKind::agent_text, text);
    for (const ToolCall& call : message.tool_calls) {
      // A finish call is shown as agent text and not as a tool call. It takes no number and does
      // not wait for a result.
      if (is_tool(call.function.name, ToolName::finish)) {
        add_finish_summary(text.empty(), call.function.arguments);
        continue;
      }
      ReplayList::Step step;
      step.kind = ReplayList::StepKind::call;
      // The number is raised before use, so the first call is 1. The same step goes into the
      // output and the waiting queue, which ties the later result to it.
      step.number = ++counter_;
      step.call = &call.function;
      steps_.push_back(step);
      pending_.push_back(step);
    }
  }

  void add_finish_summary(bool content_empty, const base::Json& args) {
    // The summary is used just when the message had no text of its own, so the agent's closing
    // words are not shown twice.
    if (!content_empty || !args.is_object()) return;
    const auto summary = args.find("summary");
    if (summary == args.end() || !summary->is_string()) return;
    // The string is taken by reference because the trimmed view points into it; a copy would be
    // gone by the end of this statement.
    const std::string_view text = trim_space(summary->get_ref<const std::string&>());
    if (!text.empty()) add_text(ReplayList::StepKind::agent_text, text);
  }

  void add_result(const Message& message) {
    // Results are paired with calls by order, not by id: after calls A and B, the first result
    // goes to A and the second to B. A result that finds no call waiting, such as the one after a
    // lone finish call, is dropped.
    if (pending_.empty()) return;
    ReplayList::Step step = pending_.front();
    pending_.pop_front();
    step.kind = ReplayList::StepKind::result;
    step.result = &message;
    steps_.push_back(step);
  }

  std::vector<ReplayList::Step>& steps_;
  // Calls still waiting for a result, oldest first.
  std::deque<ReplayList::Step> pending_;
  std::uint64_t counter_ = 0;
};

base::Json result_update(const ReplayList::Step& step, const std::string& id,
                         std::string_view cwd) {
  // The stored text serves both as the output shown and as the source of the failed flag. The
  // empty egress list keeps the _meta field out of the update.
  const std::string& output = step.result->content;
  return tool_result_update(step.call->name, step.call->arguments, id, output,
                            rated_failure(output), {}, cwd);
}

}  // namespace

// Accepts 1 to 128 ASCII letters, digits, hyphens and underscores. Ids become part of file names,
// so dots and slashes are refused: "a-1_b" passes, "../a" does not.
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

// True when a turn was mended and saved. False covers both no question file and files that don't
// fit together; in the second case the question file is removed, so the next load doesn't try
// again.
bool repair_turn_stopped_at_question(const fs::path& sessions_dir, const std::string& id) {
  const fs::path question_path = session_file(sessions_dir, id, ".asking.json");
  const std::optional<std::string> question = read_whole_file(question_path);
  if (!question) return false;
  const auto remove_question = [&] {
    // The error code form keeps a failed removal from throwing.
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
  // The count includes the results just added, so it is larger than the count in the state file.
  base::Json fields = base::Json::object();
  fields["status"] = "interrupted";
  fields["msgs"] = messages->size();
  update_session_meta(sessions_dir, id, fields);
  base::logger("kavrik_coding")
      ->info("session/load recovered a turn stopped at a permission question session={}", id);
  // Removed last: if the process stops before this point, the question file is still there and the
  // next load repeats the mend from the state file, which is not changed here.
  remove_question();
  return true;
}

ReplayList::ReplayList(const std::vector<Message>& conversation, const fs::path& state_dir,
                       std::string cwd)
    : todo_(load_todo(state_dir)), cwd_(std::move(cwd)) {
  ReplayPlanner planner(steps_);
  for (const Message& message : conversation) planner.add(message);
  planner.finish();
  if (!todo_.empty()) {
    Step plan;
    plan.kind = StepKind::plan;
    steps_.push_back(plan);
  }
}

// Builds one update on demand and changes nothing, so an index can be asked for again. An index
// past the end throws from at().
base::Json ReplayList::update(std::size_t index) const {
  const Step& step = steps_.at(index);
  // A call and its result or failure share a number and so an id: call 1 is announced as "hist_1"
  // and its outcome refers to "hist_1". Text and plan steps ignore the id.
  const std::string id = fmt::format("hist_{}", step.number);
  switch (step.kind) {
    case StepKind::user_text:
      return text_chunk("user_message_chunk", step.text);
    case StepKind::agent_text:
      return text_chunk("agent_message_chunk", step.text);
    case StepKind::call:
      return tool_call_record(id, step.call->name, step.call->arguments, cwd_, "in_progress");
    case StepKind::result:
      return result_update(step, id, cwd_);
    case StepKind::unanswered: {
      base::Json update = base::Json::object();
      update["sessionUpdate"] = "tool_call_update";
      update["toolCallId"] = id;
      update["status"] = "failed";
      return update;
    }
    case StepKind::plan: {
      base::Json plan = base::Json::object();
      plan["sessionUpdate"] = "plan";
      plan["entries"] = plan_entries_from_todo(todo_);
      return plan;
    }
  }
  return base::Json::object();
}

// Builds the whole replay at once. The list borrows the conversation just for the length of this
// call, and the returned JSON stands on its own.
std::vector<base::Json> replay_updates(const std::vector<Message>& conversation,
                                       const fs::path& state_dir, std::string_view cwd) {
  const ReplayList list(conversation, state_dir, std::string(cwd));
  std::vector<base::Json> updates;
  updates.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) updates.push_back(list.update(i));
  return updates;
}

}  // namespace kavrik::coding
