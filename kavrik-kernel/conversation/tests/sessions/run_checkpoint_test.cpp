/*
 * Checks the checkpoint from which an agent's message list is restored after a run breaks off.
 * Messages are saved to one compact JSON file and read back through its folder; on the way, an
 * unfinished tail and older images are dropped. A file that cannot be read is renamed, so that the
 * next restore does not meet it again. CheckpointWriter, which keeps texts between saves, is held
 * to the bytes that save_agent_state writes for the same list.
 */
#include "kavrik_conversation/sessions/run_checkpoint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <base/files.h>
#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// Builds an assistant message with a call that has no result yet, unless the case adds a tool
// message after it.
Message with_call(std::string text) {
  Message message = Message::assistant(std::move(text));
  message.tool_calls.push_back(ToolCall{FunctionCall{"run_bash", {{"command", "ls"}}}, {}});
  return message;
}

Message without_calls(Message message) {
  message.tool_calls.clear();
  return message;
}

class RunCheckpointTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this one uses the
  // folder's path.
  fs::path path_ = dir_.path() / kCheckpointFileName;

  // Saves by file path but restores by folder, so it also checks that both sides agree on the file
  // name.
  std::optional<std::vector<Message>> round_trip(const std::vector<Message>& messages) {
    save_agent_state(path_, messages);
    return restore_agent_state(dir_.path());
  }
};

TEST_F(RunCheckpointTest, UnfinishedTailIsTrimmed) {
  const Message user = Message::user("do it");
  const Message ok = Message::assistant("ok");
  struct Case {
    std::vector<Message> saved;
    std::vector<Message> restored;
  };
  // Trimming works from the end. A call without a result is removed while its text stays, and if
  // that text is blank the whole message goes. An answered call is left alone. Dropping one
  // message exposes the next: in the fifth case the end marker goes first, then the message before
  // it, which leaves only the user's. If everything goes, the result is an empty list, not
  // nullopt.
  const std::vector<Case> cases = {
      {{user, with_call("running ls")}, {user, without_calls(with_call("running ls"))}},
      {{user, with_call("  \n")}, {user}},
      {{user, with_call("x"), Message::tool("run_bash", "out")},
       {user, with_call("x"), Message::tool("run_bash", "out")}},
      {{user, ok, Message::assistant("<|endoftext|>")}, {user, ok}},
      {{user, Message::assistant("ok `$`"), Message::assistant("<|endoftext|>")}, {user}},
      {{Message::assistant(""), Message::assistant(" ")}, {}},
      {{user, Message::assistant("the response:unknown came back")}, {user}},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.saved), c.restored);
}

TEST_F(RunCheckpointTest, CompactFileAndEmptyList) {
  save_agent_state(path_, {});
  EXPECT_EQ(*base::readFile(path_), "[]");
  save_agent_state(path_, {Message::user("a")});
  EXPECT_EQ(*base::readFile(path_), "[{\"role\":\"user\",\"content\":\"a\"}]");
}

TEST_F(RunCheckpointTest, OnlyRecentImagesAreKept) {
  std::vector<Message> messages = {Message::user("first"), Message::user("second"),
                                   Message::tool("x", "a"), Message::tool("x", "b"),
                                   Message::tool("x", "c")};
  // Every message gets one image. Only the last two keep theirs, and the older messages stay in
  // the list without them.
  for (Message& message : messages) message.images = {"aW1n"};
  const auto restored = round_trip(messages);
  ASSERT_TRUE(restored);
  std::vector<std::size_t> counts;
  for (const Message& message : *restored) counts.push_back(message.images.size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 0, 1, 1}));
}

TEST_F(RunCheckpointTest, BadCheckpointIsMovedAside) {
  EXPECT_EQ(restore_agent_state(dir_.path()), std::nullopt);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // restore reads it. It is valid JSON, but an object where an array is needed.
  std::ofstream(path_) << "{\"role\":\"user\"}";
  EXPECT_EQ(restore_agent_state(dir_.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(path_));
  const fs::path aside = dir_.path() / ".agent_state.json.corrupt";
  EXPECT_EQ(*base::readFile(aside), "{\"role\":\"user\"}");
  // A second bad file replaces the one set aside earlier, so only the latest is kept.
  std::ofstream(path_) << "[{\"role\":";
  EXPECT_EQ(restore_agent_state(dir_.path()), std::nullopt);
  EXPECT_EQ(*base::readFile(aside), "[{\"role\":");
}

// A writer that keeps the texts of earlier saves writes the same bytes as
// a whole save at every step: growth, a changed message (text, call
// arguments in another key order, a float of another sign), a conversation
// cut short by compaction, text that is not UTF-8, and images.
TEST_F(RunCheckpointTest, WriterMatchesWholeSaveAtEveryStep) {
  const fs::path whole = dir_.path() / "whole.json";
  // Lives through all the steps, since only a writer with earlier texts to reuse can reuse a stale
  // one.
  CheckpointWriter writer;
  std::vector<Message> messages = {Message::system("sys"), Message::user("task")};
  Message call = with_call("");
  call.tool_calls[0].function.arguments = base::Json::parse(R"({"a":1,"b":0.0})");
  // The steps build on one another and cannot be reordered: messages[2] is the call from the
  // second step and is gone after resize(2). The first step changes nothing and covers a writer's
  // first save.
  std::vector<std::function<void()>> steps = {
      [&] {},
      [&] { messages.push_back(call); },
      [&] { messages.push_back(Message::tool("run_bash", "out \"quoted\"\n")); },
      [&] { messages[1].content = "task, changed"; },
      [&] {
        messages[2].tool_calls[0].function.arguments = base::Json::parse(R"({"b":0.0,"a":1})");
      },
      [&] {
        messages[2].tool_calls[0].function.arguments = base::Json::parse(R"({"b":-0.0,"a":1})");
      },
      [&] { messages.resize(2); },
      [&] { messages.push_back(Message::assistant("bad \xff byte")); },
      [&] { messages[1].images = {"aW1n"}; },
      [&] { messages[1].images.clear(); },
      [&] { messages.clear(); },
  };
  for (std::size_t step = 0; step < steps.size(); ++step) {
    steps[step]();
    writer.save(path_, messages);
    save_agent_state(whole, messages);
    EXPECT_EQ(*base::readFile(path_), *base::readFile(whole)) << "step " << step;
  }
}

}  // namespace
}  // namespace kavrik
