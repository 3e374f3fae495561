/*
 * Checks what is done with a stored conversation: mending one that stopped while a question to the
 * user was open, and turning one into the updates that replay it. The repair tests write a state
 * file and a question file into a temporary folder, run the repair and read the stored session
 * back. The replay tests call replay_updates and compare whole JSON texts, so the order of keys
 * counts as well as their values. A separate test fixes which session ids are accepted.
 */
#include "kavrik_coding/session_replay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <base/files.h>

#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "support/acp_schema.h"
#include "support/temp_folder.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::TempFolder;

// Gives an assistant message whose calls have no results yet; a test adds those as tool messages
// after it.
Message assistant_calling(std::string content, std::vector<std::pair<std::string, Json>> calls) {
  Message message = Message::assistant(std::move(content));
  for (auto& [name, args] : calls) message.tool_calls.push_back(ToolCall{{name, args}, {}});
  return message;
}

class RepairTest : public ::testing::Test {
 protected:
  fs::path sessions() const { return root_.path(); }
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the repair reads it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(sessions() / name, std::ios::binary) << text;
  }
  // A session that cannot be loaded reads as an empty list, so a failed repair shows up as a
  // mismatch in the comparison.
  std::vector<Message> stored(const std::string& id) {
    return load_session_messages(sessions(), id).value_or(std::vector<Message>{});
  }

  TempFolder root_;
};

// Three calls without results. The tests ask about the middle one, so there is one call before the
// question, the asked one, and one after it.
const std::vector<Message> kStoppedTurn = {
    Message::system("sys"), Message::user("fix it"),
    assistant_calling("", {{"read_file", Json{{"path", "a.txt"}}},
                           {"run_bash", Json{{"command", "make"}}},
                           {"edit_file", Json{{"path", "a.txt"}, {"old", "x"}, {"new", "y"}}}})};

TEST_F(RepairTest, EachCallOfTheStoppedTurnGetsItsResult) {
  // The state holds the unfinished turn and the question names the call that was waiting. The
  // repair needs both to tell which calls ran.
  write("s.state.json", pretty_messages_text(kStoppedTurn));
  write("s.asking.json", R"({"tool":"run_bash","args":{"command":"make"},"target":"make"})");
  EXPECT_TRUE(repair_turn_stopped_at_question(sessions(), "s"));
  // The question is used up by the repair, so a second start would not mend the same turn again.
  EXPECT_FALSE(fs::exists(sessions() / "s.asking.json"));
  std::vector<Message> expected = kStoppedTurn;
  // The results follow the order of the calls. read_file came before the question and may have
  // run, run_bash was waiting for its permission, and edit_file had not been reached.
  expected.push_back(Message::tool("read_file", std::string(kInterruptedCallText)));
  expected.push_back(Message::tool("run_bash", std::string(kAskedCallText)));
  expected.push_back(Message::tool("edit_file", std::string(kLaterCallText)));
  EXPECT_EQ(stored("s"), expected);
  const Json meta = read_session_meta(sessions(), "s");
  EXPECT_EQ(meta["status"], "interrupted");
  // Three stored messages plus one added result for each of the three calls.
  EXPECT_EQ(meta["msgs"], 6);
  // The exact words are pinned because they are stored as tool results and so become part of the
  // conversation. They must keep apart the calls that may have had an effect and those that did
  // nothing.
  EXPECT_EQ(kInterruptedCallText,
            "[interrupted: kavrik stopped before this call's result was saved; what it did is "
            "unknown. Check before repeating it.]");
  EXPECT_EQ(kAskedCallText,
            "[not run: kavrik stopped while this call was waiting for the user's permission, so "
            "nothing was done. If the user wants it now, make this same call again; they will be "
            "asked again.]");
  EXPECT_EQ(kLaterCallText,
            "[not run: kavrik stopped before this call started, so nothing was done.]");
}

TEST_F(RepairTest, TheAskedCallIsTheLastWithEqualArgumentsElseTheLastOfItsName) {
  // Both calls use the same tool, so the name alone cannot tell which one was asked about.
  const Message calls = assistant_calling(
      "", {{"run_bash", Json{{"command", "a"}}}, {"run_bash", Json{{"command", "b"}}}});
  struct Case {
    std::string question;
    std::vector<std::string_view> results;
  };
  // Arguments "a" equal those of the first call, so that one was asked and the second counts as
  // later. With "zzz", or with no arguments, the choice falls back to the last run_bash, which
  // makes the first one interrupted.
  const std::vector<Case> cases = {
      {R"({"tool":"run_bash","args":{"command":"a"}})", {kAskedCallText, kLaterCallText}},
      {R"({"tool":"run_bash","args":{"command":"zzz"}})", {kInterruptedCallText, kAskedCallText}},
      {R"({"tool":"run_bash"})", {kInterruptedCallText, kAskedCallText}},
  };
  for (const Case& entry : cases) {
    // Both files are written anew for each case, since the repair removes the question and the
    // previous case has already changed the session.
    write("s.state.json", pretty_messages_text({Message::user("go"), calls}));
    write("s.asking.json", entry.question);
    ASSERT_TRUE(repair_turn_stopped_at_question(sessions(), "s")) << entry.question;
    const std::vector<Message> messages = stored("s");
    // The user message and the assistant message come first, so the two results sit at positions 2
    // and 3. The check is fatal because the lines below index into the list.
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages[2].content, entry.results[0]) << entry.question;
    EXPECT_EQ(messages[3].content, entry.results[1]) << entry.question;
  }
}

TEST_F(RepairTest, NothingIsMendedWhenTheFilesDoNotDescribeAStoppedTurn) {
  struct Case {
    std::string question;
    std::optional<std::vector<Message>> state;
  };
  // The first three questions are malformed: no JSON, a tool that is not a string, and an array.
  // The others are readable but fit no stopped call: a tool that was not called, no state file, a
  // last message without calls, and an empty conversation.
  const std::vector<Case> cases = {
      {"not json", kStoppedTurn},
      {R"({"tool":5})", kStoppedTurn},
      {R"(["run_bash"])", kStoppedTurn},
      {R"({"tool":"web_fetch"})", kStoppedTurn},
      {R"({"tool":"run_bash"})", std::nullopt},
      {R"({"tool":"run_bash"})", std::vector<Message>{Message::user("a"), Message::assistant("b")}},
      {R"({"tool":"run_bash"})", std::vector<Message>{}},
  };
  for (const Case& entry : cases) {
    // Clears what the previous case left, so that a case without a state really has none. Removing
    // a missing file is not an error.
    fs::remove(sessions() / "s.state.json");
    if (entry.state) write("s.state.json", pretty_messages_text(*entry.state));
    write("s.asking.json", entry.question);
    EXPECT_FALSE(repair_turn_stopped_at_question(sessions(), "s")) << entry.question;
    // The question goes even when nothing could be mended, so it is not tried again at the next
    // start; no session file is written either.
    EXPECT_FALSE(fs::exists(sessions() / "s.asking.json")) << entry.question;
    EXPECT_FALSE(fs::exists(sessions() / "s.json")) << entry.question;
  }
  // A readable question with a broken state is refused too. It also uses up the question, which
  // leaves the next call without one.
  write("s.state.json", "[not json");
  write("s.asking.json", R"({"tool":"run_bash"})");
  EXPECT_FALSE(repair_turn_stopped_at_question(sessions(), "s"));
  // Without a question there is nothing to do, and the state stays.
  EXPECT_FALSE(repair_turn_stopped_at_question(sessions(), "s"));
  EXPECT_TRUE(fs::exists(sessions() / "s.state.json"));
}

TEST(SessionIdTest, LettersDigitsDashAndUnderscoreUpTo128) {
  EXPECT_TRUE(is_kavrik_session_id("acp_0314_093005"));
  EXPECT_TRUE(is_kavrik_session_id("A-z_09"));
  EXPECT_TRUE(is_kavrik_session_id(std::string(128, 'x')));
  // An id becomes part of file names such as s.state.json, so a dot or a slash in it would change
  // which file is meant. Empty ids and those of 129 characters are refused as well.
  for (const std::string& id : {std::string(), std::string(129, 'x'), std::string("a.b"),
                                std::string("a/b"), std::string("a b"), std::string("..")}) {
    EXPECT_FALSE(is_kavrik_session_id(id)) << id;
  }
}

// The replay of a conversation with no todo list, as compact lines.
std::vector<std::string> replay_lines(const std::vector<Message>& conversation,
                                      const fs::path& state_dir = "/nonexistent") {
  std::vector<std::string> lines;
  // The working folder is "/w", so a relative path such as a.txt shows up as /w/a.txt in locations
  // and diffs.
  for (const Json& update : replay_updates(conversation, state_dir, "/w")) {
    EXPECT_TRUE(testing::session_update_problems(update).empty()) << update;
    lines.push_back(base::dumpCompact(update));
  }
  return lines;
}

TEST(ReplayTest, UserMessagesOfTheAgentItselfAreLeftOut) {
  // Four of the five messages give nothing: the system prompt, the two that start with the agent's
  // own bracketed markers, and the blank one. The real one is sent with its outer spaces trimmed.
  EXPECT_EQ(
      replay_lines({Message::system("sys"), Message::user("[tool result] x"),
                    Message::user("   \n "), Message::user("[Earlier context summary]"),
                    Message::user(" real words ")}),
      std::vector<std::string>{
          R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"real words"}})"});
}

TEST(ReplayTest, AFinishSummaryStandsInOnlyForAnEmptyAnswer) {
  // The finish call gives no card. With empty content its summary becomes the message, trimmed;
  // with "Mine" as content the summary is dropped.
  EXPECT_EQ(
      replay_lines({assistant_calling("", {{"finish", Json{{"summary", "All done. \n"}}}})}),
      std::vector<std::string>{
          R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"All done."}})"});
  EXPECT_EQ(
      replay_lines({assistant_calling("Mine", {{"finish", Json{{"summary", "All done."}}}})}),
      std::vector<std::string>{
          R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Mine"}})"});
  // A summary that is not a string is ignored, so the message gives no update at all.
  EXPECT_TRUE(replay_lines({assistant_calling("", {{"finish", Json{{"summary", 5}}}})}).empty());
}

TEST(ReplayTest, CallsGetHistIdsAndTheirResultsInOrder) {
  const std::vector<Message> conversation = {
      Message::user("go"),
      assistant_calling("Reading.", {{"read_file", Json{{"path", "a.txt"}}},
                                     {"run_bash", Json{{"command", "make"}}}}),
      Message::tool("read_file", "contents"),
      assistant_calling("", {{"create_file", Json{{"path", "b.txt"}, {"content", "B"}}}}),
      Message::tool("create_file", "[tool error] disk full"),
  };
  // Results go to the oldest call still waiting, whatever tool they name. After hist_1 is closed,
  // the result of create_file therefore lands on hist_2, the run_bash call, and its "[tool error]"
  // text rates that call failed. hist_3 gets no result and is closed as failed at the end, so no
  // card stays in progress.
  EXPECT_EQ(
      replay_lines(conversation),
      (std::vector<std::string>{
          R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"go"}})",
          R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Reading."}})",
          R"({"sessionUpdate":"tool_call","toolCallId":"hist_1","title":"read file: a.txt","name":"read_file","kind":"read","status":"in_progress","locations":[{"path":"/w/a.txt"}],"rawInput":{"path":"a.txt"}})",
          R"({"sessionUpdate":"tool_call","toolCallId":"hist_2","title":"run bash: make","name":"run_bash","kind":"execute","status":"in_progress","locations":[],"rawInput":{"command":"make"}})",
          R"({"sessionUpdate":"tool_call_update","toolCallId":"hist_1","status":"completed","content":[{"type":"content","content":{"type":"text","text":"contents"}}],"rawOutput":"contents"})",
          R"({"sessionUpdate":"tool_call","toolCallId":"hist_3","title":"create file: b.txt","name":"create_file","kind":"edit","status":"in_progress","locations":[{"path":"/w/b.txt"}],"rawInput":{"path":"b.txt","content":"B"}})",
          R"({"sessionUpdate":"tool_call_update","toolCallId":"hist_2","status":"failed","content":[{"type":"content","content":{"type":"text","text":"[tool error] disk full"}}],"rawOutput":"[tool error] disk full"})",
          R"({"sessionUpdate":"tool_call_update","toolCallId":"hist_3","status":"failed"})"}));
}

TEST(ReplayTest, ACompletedEditShowsItsDiffAndTheRepairedCallsEndFailed) {
  const std::vector<Message> conversation = {
      assistant_calling("", {{"edit_file", Json{{"path", "a.txt"}, {"old", "x"}, {"new", "y"}}},
                             {"run_bash", Json{{"command", "make"}}}}),
      Message::tool("edit_file", "edited"),
      Message::tool("run_bash", std::string(kAskedCallText)),
      Message::tool("stray", "no call left"),
  };
  const std::vector<std::string> lines = replay_lines(conversation);
  // Two calls and two results make four updates; the stray result finds no waiting call and is
  // left out.
  ASSERT_EQ(lines.size(), 4U);
  // The diff is built from the call's own "old" and "new" arguments and stands before the result
  // text.
  EXPECT_EQ(
      lines[2],
      R"({"sessionUpdate":"tool_call_update","toolCallId":"hist_1","status":"completed","content":[{"type":"diff","path":"/w/a.txt","oldText":"x","newText":"y"},{"type":"content","content":{"type":"text","text":"edited"}}],"rawOutput":"edited"})");
  // The text the repair stores for an asked call has no "[tool error]" marker, yet it must not be
  // shown as a completed call.
  EXPECT_NE(lines[3].find(R"("toolCallId":"hist_2","status":"failed")"), std::string::npos);
}

TEST(ReplayTest, ThePlanOfTheTodoListClosesTheReplay) {
  TempFolder state;
  ASSERT_TRUE(save_todo(state.path(), {TodoItem{"one", true, Json::object()},
                                       TodoItem{"two", false, Json::object()}})
                  .has_value());
  const std::vector<std::string> lines = replay_lines({Message::user("go")}, state.path());
  ASSERT_EQ(lines.size(), 2U);
  // The plan comes after the conversation. The done item is completed and the open one in
  // progress, and both get medium priority although the list names none.
  EXPECT_EQ(
      lines[1],
      R"({"sessionUpdate":"plan","entries":[{"content":"one","priority":"medium","status":"completed"},{"content":"two","priority":"medium","status":"in_progress"}]})");
}

}  // namespace
}  // namespace kavrik::coding
