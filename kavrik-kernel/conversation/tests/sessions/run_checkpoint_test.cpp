#include "kavrik_conversation/sessions/run_checkpoint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <base/files.h>
#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

namespace fs = std::filesystem;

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
  fs::path path_ = dir_.path() / kCheckpointFileName;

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
  for (Message& message : messages) message.images = {"aW1n"};
  const auto restored = round_trip(messages);
  ASSERT_TRUE(restored);
  std::vector<std::size_t> counts;
  for (const Message& message : *restored) counts.push_back(message.images.size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 0, 1, 1}));
}

TEST_F(RunCheckpointTest, BadCheckpointIsMovedAside) {
  EXPECT_EQ(restore_agent_state(dir_.path()), std::nullopt);
  std::ofstream(path_) << "{\"role\":\"user\"}";
  EXPECT_EQ(restore_agent_state(dir_.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(path_));
  const fs::path aside = dir_.path() / ".agent_state.json.corrupt";
  EXPECT_EQ(*base::readFile(aside), "{\"role\":\"user\"}");
  std::ofstream(path_) << "[{\"role\":";
  EXPECT_EQ(restore_agent_state(dir_.path()), std::nullopt);
  EXPECT_EQ(*base::readFile(aside), "[{\"role\":");
}

}  // namespace
}  // namespace kavrik
