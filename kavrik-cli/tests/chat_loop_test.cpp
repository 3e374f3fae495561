/*
 * Drives the chat loop from in-memory streams, with a callback taking the place of the model turn.
 * Most cases go through chat(), which keeps the loop's result, its output and the messages handed
 * to the callback; the stop flag and turn error cases call run_chat_loop directly, because their
 * callbacks act on the loop.
 */
#include "kavrik_cli/chat_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>

namespace kavrik::cli {
namespace {

struct ChatRun {
  tl::expected<void, CommandError> result;
  std::string out;
  std::vector<std::string> turns;
};

ChatRun chat(const std::string& input, const CancelFlag& stop = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  ChatRun run;
  run.result = run_chat_loop(in, out, stop, [&](std::string message) {
    run.turns.push_back(std::move(message));
    return tl::expected<void, CommandError>{};
  });
  run.out = out.str();
  return run;
}

TEST(ChatLoopTest, OneTurnPerNonEmptyLineUntilTheEnd) {
  const ChatRun run = chat("hello\n\n   \n  second line \nlast without break");
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.turns, (std::vector<std::string>{"hello", "second line", "last without break"}));
  // Six prompts, three turns: a line break follows each turn, while the two blank lines only
  // prompt again, and the sixth prompt meets the end of input.
  EXPECT_EQ(run.out, "you> \nyou> you> you> \nyou> \nyou> ");
}

TEST(ChatLoopTest, OnlyExitAndQuitEndIt) {
  for (const std::string word : {"exit", "  Exit  ", "QUIT", "\tquit\r"}) {
    const ChatRun run = chat(word + "\nnever\n");
    EXPECT_TRUE(run.result) << word;
    EXPECT_TRUE(run.turns.empty()) << word;
  }
  const ChatRun run = chat("exit please\nbye\nq\nquit\n");
  EXPECT_EQ(run.turns, (std::vector<std::string>{"exit please", "bye", "q"}));
  EXPECT_TRUE(is_exit_word("eXiT"));
  EXPECT_FALSE(is_exit_word("exits"));
}

TEST(ChatLoopTest, TheStopFlagIsClearedBeforeEachTurn) {
  // Starts raised and is raised again by each turn, so both the first and a later clearing are
  // proved.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  std::istringstream in("one\ntwo\n");
  std::ostringstream out;
  int turns = 0;
  const auto result = run_chat_loop(in, out, stop, [&](const std::string&) {
    EXPECT_FALSE(stop->load());
    ++turns;
    stop->store(true);
    return tl::expected<void, CommandError>{};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(turns, 2);
}

TEST(ChatLoopTest, ATurnErrorOrBadInputEndsTheChat) {
  std::istringstream in("one\ntwo\n");
  std::ostringstream out;
  int turns = 0;
  const auto failed = run_chat_loop(in, out, nullptr, [&](const std::string&) {
    ++turns;
    return tl::expected<void, CommandError>(tl::unexpected(CommandError{"model gone", {}}));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "model gone");
  EXPECT_EQ(turns, 1);
  // The byte 0xff never occurs in UTF-8; the loop ends there, before hello becomes a turn.
  const ChatRun bad = chat("\xff\xfe\nhello\n");
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().message, kInvalidInputText);
  EXPECT_TRUE(bad.turns.empty());
}

}  // namespace
}  // namespace kavrik::cli
