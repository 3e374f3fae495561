/*
 * Feeds replies to handle_reply without a model, a shell or a clock. A test adjusts the public
 * fields first, then calls reply() or call(), which advance one persistent turn state, and
 * afterwards inspects the conversation, the events and what the services recorded. Settings that
 * shape the turn state must be in place before its first use, because the state is built once.
 * Scripted tool and Stop hook results repeat their last entry, while model answers are used up.
 */
#pragma once
// A harness for reply handling: fake turn services (scripted tool results,
// model answers and Stop hook results, with everything asked recorded), a
// sink that keeps the events, and one turn's state over a small
// conversation.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavrik_agent/agent/finish_gates.h"
#include "kavrik_agent/agent/reply_handling.h"
#include "support/temp_tree.h"

namespace kavrik::testing {

class FakeTurnServices : public TurnServices {
 public:
  ToolRun run_tool(std::string_view name, const base::Json& arguments) override {
    // Recorded before the result is chosen, so ran lists the calls that reached a tool, in order.
    // Calls a guard answers itself do not show up here.
    ran.emplace_back(std::string(name), arguments);
    auto found = scripted.find(std::string(name));
    if (found != scripted.end() && !found->second.empty()) {
      ToolRun run = found->second.front();
      // The last entry stays in the queue, so one scripted failure serves a whole streak. A name
      // without entries falls through to the defaults below.
      if (found->second.size() > 1) found->second.pop_front();
      return run;
    }
    // Gives finish its completion text by default; a missing summary leaves the part after the
    // mark empty.
    if (name == "finish") {
      return ToolRun{"[TASK_COMPLETE] " + arguments.value("summary", std::string()),
                     ToolOutcome::ok(),
                     {},
                     {},
                     {}};
    }
    return ToolRun{"ok " + std::string(name), ToolOutcome::ok(), {}, {}, {}};
  }
  std::optional<Message> ask_model(const std::vector<Message>& messages, std::string_view label,
                                   bool with_tools) override {
    asked.push_back({messages, std::string(label), with_tools});
    // With no answer queued the consultation counts as having failed. Answers do not repeat, so a
    // test queues one for each consultation that should succeed.
    if (answers.empty()) return std::nullopt;
    std::optional<Message> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  HookResult run_stop_hook(bool already_blocked) override {
    // Keeps the flag of each call, so a test can see whether the hook was told of an earlier
    // block.
    stop_hook_flags.push_back(already_blocked);
    if (stop_hooks.empty()) return {};
    HookResult result = stop_hooks.front();
    if (stop_hooks.size() > 1) stop_hooks.pop_front();
    return result;
  }
  void save_checkpoint(const std::vector<Message>& conversation) override {
    // The size is enough to tell at which point of the exchange a save happened, and it avoids
    // copying the messages.
    checkpoints.push_back(conversation.size());
  }
  void flush_usage() override { ++usage_flushes; }
  // Returns a plain field, so tests set the elapsed time exactly and do not depend on real time.
  double elapsed_seconds() override { return elapsed; }
  void dispatch_plan(std::vector<Message>& conversation) override {
    dispatch_sizes.push_back(conversation.size());
  }

  // Each name's results in order; the last one repeats.
  std::map<std::string, std::deque<ToolRun>> scripted;
  std::vector<std::pair<std::string, base::Json>> ran;
  struct Asked {
    std::vector<Message> messages;
    std::string label;
    bool with_tools = false;
  };
  // An entry may itself be nullopt, which lets a test place a failed consultation between
  // successful ones.
  std::deque<std::optional<Message>> answers;
  std::vector<Asked> asked;
  std::deque<HookResult> stop_hooks;
  std::vector<bool> stop_hook_flags;
  std::vector<std::size_t> checkpoints;
  // The conversation's size at each hand-off to the dispatcher.
  std::vector<std::size_t> dispatch_sizes;
  int usage_flushes = 0;
  double elapsed = 0;
};

inline ToolRun tool_result(std::string text, ToolOutcome outcome = ToolOutcome::ok()) {
  // The remaining members start empty; tests that need a missing argument, destinations or notes
  // set them on the returned value.
  return ToolRun{std::move(text), outcome, {}, {}, {}};
}

inline ToolCall call_of(std::string name, base::Json arguments = base::Json::object()) {
  return ToolCall{FunctionCall{std::move(name), std::move(arguments)}, {}};
}

inline ChatReply reply_with(std::string text, std::vector<ToolCall> calls = {},
                            std::optional<std::string> done_reason = std::nullopt) {
  ChatReply reply;
  reply.message = Message::assistant(std::move(text));
  reply.message.tool_calls = std::move(calls);
  reply.done_reason = std::move(done_reason);
  return reply;
}

// One turn: a system message and the instruction, the fakes, the settings.
struct ReplyHarness {
  explicit ReplyHarness(std::string instruction_text = "Write notes.txt with three lines.",
                        TurnMode mode = TurnMode::task)
      : instruction(std::move(instruction_text)), turn_mode(mode) {
    conversation = {Message::system("You are kavrik."), Message::user(instruction)};
    // The directory is the harness's own temporary one, so tests do not share files unless they
    // point workdir elsewhere.
    settings.profile.name = "unattended";
    settings.workdir = dir.path();
    // Names outside this list are answered as unavailable, and tests rely on web_search_multi
    // being absent.
    offered = {"read_file",    "list_dir",    "search_files", "create_file", "append_file",
               "edit_file",    "delete_file", "run_bash",     "todo",        "finish",
               "enable_tools", "web_search",  "web_fetch"};
  }

  // Built at first use so that a test can change anti_loop beforehand. A later change of that
  // setting no longer reaches the state, though it does still reach handle_reply.
  ReplyTurnState& state() {
    if (!state_) {
      state_ = std::make_unique<ReplyTurnState>(turn_mode, instruction, settings.anti_loop);
    }
    return *state_;
  }

  TurnStep reply(ChatReply chat) {
    ReplyTurnState& turn = state();
    // Supplies the number in trace lines such as "[3]": the first reply is 1. A test that touches
    // state() directly does not advance it.
    turn.iteration += 1;
    // Copied again for each reply, so a test may change the offered tools between two replies.
    turn.offered = offered;
    ReplyEnv env{services, sink, face, settings};
    return handle_reply(env, turn, conversation, std::move(chat));
  }
  TurnStep call(std::string name, base::Json arguments = base::Json::object()) {
    return reply(reply_with("", {call_of(std::move(name), std::move(arguments))}));
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const TurnEvent& event : events) {
      if (auto* line = std::get_if<TurnEvent::Line>(&event.value)) texts.push_back(line->text);
    }
    return texts;
  }
  bool has_line(std::string_view text) const {
    // Wants the whole line to match, and a repeated line counts once; has_line_containing accepts
    // a fragment where the rest may vary.
    for (const std::string& line : lines()) {
      if (line == text) return true;
    }
    return false;
  }
  bool has_line_containing(std::string_view text) const {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  template <typename Event>
  std::vector<Event> events_of() const {
    // Returns copies in the order the events arrived, so an index into the result follows the
    // order of the calls.
    std::vector<Event> found;
    for (const TurnEvent& event : events) {
      if (auto* typed = std::get_if<Event>(&event.value)) found.push_back(*typed);
    }
    return found;
  }
  const Message& last() const { return conversation.back(); }
  // Zero is the last message. n must be below the conversation's size, as the unsigned subtraction
  // would otherwise wrap around.
  const Message& from_end(std::size_t n) const { return conversation[conversation.size() - 1 - n]; }

  TempTree dir;
  std::string instruction;
  TurnMode turn_mode;
  FakeTurnServices services;
  std::vector<TurnEvent> events;
  // Captures this, so the harness has to stay where it was created; a moved one would still write
  // into the old object's events.
  TurnEventSink sink = [this](TurnEvent event) { events.push_back(std::move(event)); };
  ToolFace face = new_tool_face({}, false);
  ReplySettings settings;
  std::vector<std::string> offered;
  std::vector<Message> conversation;

 private:
  std::unique_ptr<ReplyTurnState> state_;
};

}  // namespace kavrik::testing
