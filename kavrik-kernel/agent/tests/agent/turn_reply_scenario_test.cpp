// Whole turns through run_agent_turn where the reply handling decides:
// leaked calls, gates, resets and the child fuse, over the scripted backend
// and over a loopback model server.
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/turn_harness.h"
#include "kavrik_conversation/ollama/ollama_backend.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

using testing::call_reply;
using ::testing::HasSubstr;
using testing::text_reply;
using testing::TurnHarness;

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// instead of throwing.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first reply is plain text that merely looks like a call. The turn has to parse it, map
// write_file to create_file and run it, before the second reply finishes through a real call.
// Inside the raw string \n is two characters, which JSON parsing turns into the newline expected
// in the file.
TEST(TurnReplyScenarioTest, ALeakedCallIsSalvagedRunAndTheFinishCompletes) {
  TurnHarness harness("coding");
  harness.backend().push(text_reply(
      R"({"name": "write_file", "arguments": {"path": "hello.txt", "content": "hi\n"}})"));
  harness.backend().push(call_reply("finish", {{"summary", "Wrote hello.txt."}}));
  auto result = harness.run(
      {Message::system("You are kavrik."), Message::user("Write hello.txt saying hi.")});
  ASSERT_TRUE(result) << result.error().what();
  EXPECT_EQ(file_text(harness.folder() / "hello.txt"), "hi\n");
  // The salvage line shows the name as the model wrote it; the mapping to create_file is reported
  // separately.
  EXPECT_TRUE(harness.has_line("[1] \u26A1 salvaged tool call(s) from text: write_file"));
  EXPECT_TRUE(harness.has_line("[1] \u26A1 alias mapped: write_file -> create_file"));
  EXPECT_TRUE(harness.has_line("\n===== TASK COMPLETE ====="));
  EXPECT_EQ(harness.count<TurnEvent::TaskComplete>(), 1u);
  EXPECT_EQ(result->back().content, "[TASK_COMPLETE] Wrote hello.txt.");
}

TEST(TurnReplyScenarioTest, ASecondTurnsResetKeepsTurnOneInTheSavedSession) {
  TurnHarness harness("unattended");
  std::vector<Message> conversation = {
      Message::system("You are kavrik."), Message::user("Turn one: say hello."),
      Message::assistant("Hello."), Message::user("Turn two: write the plan down.")};
  // Six empty replies use up calls[0] to calls[5] and trigger the reset, so calls[6] is the first
  // request sent after it.
  for (int i = 0; i < 6; ++i) harness.backend().push(text_reply(""));
  // Finish is queued twice with the same summary. The checks below ask for at least seven calls,
  // so they hold whether one or both are used.
  harness.backend().push(call_reply("finish", {{"summary", "The plan has two steps."}}));
  harness.backend().push(call_reply("finish", {{"summary", "The plan has two steps."}}));
  auto result = harness.run(conversation, "s1");
  ASSERT_TRUE(result) << result.error().what();
  EXPECT_TRUE(harness.has_line(
      "[6] \u26A0\uFE0F 6 consecutive empty turns, hard-resetting the context (1/3, 6 empty turns "
      "in total)"));
  // The request after the reset carries turn one and this turn's instruction.
  const auto& calls = harness.backend().calls();
  ASSERT_GE(calls.size(), 7u);
  const std::vector<Message>& sent = calls[6].messages;
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[1].content, "Turn one: say hello.");
  EXPECT_EQ(sent[2].content, "Hello.");
  // rfind with position 0 can match only at the start, so this is a prefix test: the instruction
  // comes first, with the notice appended to the same message.
  EXPECT_EQ(sent[3].content.rfind("Turn two: write the plan down.\n\n\u26A0\uFE0F [system] Several "
                                  "consecutive empty outputs",
                                  0),
            0u);
  // The reset must not cost the stored history: turn one is still at index 1 on disk, and the
  // session is marked done.
  auto saved = load_session_messages(harness.agent().sessions_dir, "s1");
  ASSERT_TRUE(saved);
  ASSERT_GE(saved->size(), 4u);
  EXPECT_EQ((*saved)[1].content, "Turn one: say hello.");
  EXPECT_EQ(read_session_meta(harness.agent().sessions_dir, "s1").value("status", ""), "done");
}

// The 21 replies are 3 * 6 + 3: resets after empty replies 6, 12 and 18, then three more empty
// ones with no reset left. The turn then comes back as an Aborted error, not as a conversation.
TEST(TurnReplyScenarioTest, SixEmptyRepliesThreeTimesAndThreeMoreAbortTheTurn) {
  TurnHarness harness("unattended");
  for (int i = 0; i < 21; ++i) harness.backend().push(text_reply(""));
  auto result = harness.run(
      {Message::system("You are kavrik."), Message::user("Write the build notes down.")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), KernelErrorKind::Aborted);
  EXPECT_TRUE(harness.has_line(
      "[21] 21 empty turns in total and 3 resets had no effect; exiting gracefully"));
}

TEST(TurnReplyScenarioTest, AQuestionGetsNoFileToolsAndEndsAfterItsAnswer) {
  TurnHarness harness("general");
  harness.agent().settings.policy.profile.intent_routing = true;
  harness.agent().settings.policy.profile.classify_intent = true;
  // With this off, the text answer does not end the turn by itself, so the end has to come from
  // the wrap-up guard checked below. No finish reply is queued.
  harness.agent().settings.policy.profile.text_ends_turn = false;
  harness.backend().push(call_reply("create_file", {{"path", "a.txt"}, {"content", "x"}}));
  harness.backend().push(text_reply("It compiles the two targets."));
  auto result = harness.run(
      {Message::system("You are kavrik."), Message::user("What is the capital of France?")});
  ASSERT_TRUE(result) << result.error().what();
  EXPECT_FALSE(std::filesystem::exists(harness.folder() / "a.txt"));
  // Index 3 is the tool result: system, user, the assistant's create_file call, then the refusal.
  EXPECT_THAT((*result)[3].content, HasSubstr("[tool create_file is not available"));
  EXPECT_TRUE(harness.has_line(
      "[wrap-up] this turn is sufficient, forcing an end (Q&A repetition / dead-loop guard)"));
  EXPECT_EQ(harness.backend().calls().size(), 2u);
}

TEST(TurnReplyScenarioTest, TheLoopbackServersLeakedCallIsSalvagedAndRun) {
  testing::FakeModelServer server;
  // The quotes are escaped because this text is pasted into the content string of the chunk below.
  // Decoding the chunk removes one level and leaves the JSON of a call as ordinary message text.
  const std::string leaked =
      R"({\"name\": \"create_file\", \"arguments\": {\"path\": \"hello.txt\", \"content\": \"hi\"}})";
  testing::FakeReply first;
  first.content_type = "application/x-ndjson";
  first.chunks = {R"({"model":"small","message":{"role":"assistant","content":")" + leaked +
                      R"("},"done":false})" + "\n",
                  R"({"model":"small","message":{"role":"assistant","content":""},"done":true,)"
                  R"("done_reason":"stop","eval_count":30})"
                  "\n"};
  // In contrast to the first reply, this one uses the proper tool_calls field, and a single chunk
  // carries both the call and done.
  testing::FakeReply second;
  second.content_type = "application/x-ndjson";
  second.chunks = {R"({"model":"small","message":{"role":"assistant","content":"","tool_calls":[)"
                   R"({"function":{"name":"finish","arguments":{"summary":"Wrote hello.txt."}}}]},)"
                   R"("done":true,"done_reason":"stop"})"
                   "\n"};
  server.on("POST", "/api/chat", first);
  server.on("POST", "/api/chat", second);
  OllamaBackendSettings settings;
  settings.base_url = server.base_url();
  settings.num_ctx = 8192;
  // The harness takes ownership of a real client here, so the leaked text passes through the wire
  // parsing before the salvage sees it.
  TurnHarness harness(std::make_unique<OllamaBackend>(settings), "coding");
  auto result = harness.run(
      {Message::system("You are kavrik."), Message::user("Write hello.txt saying hi.")});
  ASSERT_TRUE(result) << result.error().what();
  EXPECT_EQ(file_text(harness.folder() / "hello.txt"), "hi");
  EXPECT_TRUE(harness.has_line("[1] \u26A1 salvaged tool call(s) from text: create_file"));
  EXPECT_EQ(harness.count<TurnEvent::TaskComplete>(), 1u);
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr("hello.txt"));
}

}  // namespace
}  // namespace kavrik
