/*
 * Tests the counters that decide when a stuck model is warned and when it is stopped. One ladder
 * takes text replies and tells new ones from repeats; the other takes tool results and tracks
 * failing commands by a normalised key, along with the total number of calls. Both are plain state
 * that the caller passes to every call, so verdicts depend on all that was noted before. The
 * similarity measure and the command key are also tested on their own.
 */
#include "kavrik_agent/agent/ladders.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavrik {
namespace {

TEST(ReplyLadderTest, IdenticalRepliesClimbAfterTheSecondRepeat) {
  ReplyLadder ladder;
  EXPECT_EQ(note_text_reply(ladder, "The file is ready."), (ReplyVerdict{true, 0, 1}));
  // Runs of spaces and newlines do not make a reply new. This first repeat stays on rung 0 with
  // count 1, and the next one climbs to rung 1.
  EXPECT_EQ(note_text_reply(ladder, "The  file is\nready."), (ReplyVerdict{false, 0, 1}));
  EXPECT_EQ(note_text_reply(ladder, "The file is ready."), (ReplyVerdict{false, 1, 2}));
  EXPECT_EQ(ladder.recent_replies.size(), 3u);
}

TEST(ReplyLadderTest, DifferentRepliesGiveRungsZeroOneZeroTwo) {
  ReplyLadder ladder;
  // Set beforehand to show that a text reply clears both.
  ladder.empty_reply_streak = 3;
  ladder.thinking_only = true;
  const std::vector<std::string> replies = {
      "I will look at the configuration loader next.",
      "Tests pass: 14 of 14, the build is green again.",
      "Quarterly revenue rose by nine percent overall.",
      "xyz",
  };
  std::vector<ReplyVerdict> verdicts;
  for (const std::string& reply : replies) verdicts.push_back(note_text_reply(ladder, reply));
  EXPECT_EQ(verdicts,
            (std::vector<ReplyVerdict>{{true, 0, 1}, {true, 1, 2}, {true, 0, 3}, {true, 2, 4}}));
  EXPECT_EQ(ladder.empty_reply_streak, 0u);
  EXPECT_FALSE(ladder.thinking_only);
  note_text_reply(ladder, "one more");
  // The fifth reply pushes out the oldest, so four are kept and the second one is now in front.
  EXPECT_EQ(ladder.recent_replies.size(), 4u);
  EXPECT_EQ(ladder.recent_replies.front(), replies[1]);
}

// Two equal blank replies both count as new, so blanks do not climb the rungs for repeated text.
TEST(ReplyLadderTest, BlankRepliesAreNeverSimilar) {
  ReplyLadder ladder;
  EXPECT_TRUE(note_text_reply(ladder, "  \n ").is_new);
  EXPECT_TRUE(note_text_reply(ladder, "  \n ").is_new);
}

TEST(MatchingCharactersTest, RatcliffObershelp) {
  EXPECT_EQ(matching_characters(U"", U"abc"), 0u);
  EXPECT_EQ(matching_characters(U"abcd", U"abcd"), 4u);
  // "abcd" then nothing left of it; "xy" / "y" on the right.
  EXPECT_EQ(matching_characters(U"abcdxy", U"zabcdy"), 5u);
  // "WIKIM" matches first with 5, then "IA" in what is left on the right, which makes 7.
  EXPECT_EQ(matching_characters(U"WIKIMEDIA", U"WIKIMANIA"), 7u);
  // Once one letter is matched, the other lies on opposite sides of it in the two strings, so it
  // cannot count.
  EXPECT_EQ(matching_characters(U"ab", U"ba"), 1u);
}

TEST(CommandKeyTest, Normalisation) {
  // A key has at most two words, left after a leading cd, variable assignments and flags are
  // dropped; "make 2>/dev/null; make install" thus ends before "install". A lone "cd src" is kept,
  // as there is nothing behind it. Commands with a here-document, output to a file or tee give no
  // key, and neither does a line with no command word.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"cd build && make -j4 2>&1", "make"},
      {"FOO=1 node -v app.js", "node app.js"},
      {"  pytest -q tests/test_a.py ", "pytest tests/test_a.py"},
      {"cd src; cargo build", "cargo build"},
      {"cd src", "cd src"},
      {"python x.py | tail -5", "python x.py"},
      {"make 2>/dev/null; make install", "make make"},
      {"ls > /dev/null", "ls /dev/null"},
      {"cat <<EOF\nx\nEOF", std::nullopt},
      {"echo hi > out.txt", std::nullopt},
      {"make | tee log.txt", std::nullopt},
      {"A=1 B=2", std::nullopt},
      {"-x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [command, key] : cases) {
    EXPECT_EQ(command_key(command), key) << command;
  }
}

// The default result ends in blank lines after "boom", so a test can see that the last line with
// text is the one recorded. The exit code is passed separately and need not agree with the header.
ToolResultFacts shell_facts(std::string_view command, std::int32_t code,
                            std::string_view result = "[exit 1]\nSTDOUT:\n\nSTDERR:\nboom\n\n") {
  return ToolResultFacts{true, code, command, result};
}

TEST(FailureLadderTest, OneCommandFailingEightThenTwelveTimes) {
  FailureLadder ladder;
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(note_tool_result(ladder, shell_facts("make test", 1), false), std::nullopt) << i;
  }
  EXPECT_EQ(note_tool_result(ladder, shell_facts("make test", 1), false),
            (FailureVerdict{1, "`make test` failed with exit 1 8 times in a row"}));
  for (int i = 9; i <= 11; ++i) {
    EXPECT_EQ(note_tool_result(ladder, shell_facts("make test", 1), false), std::nullopt) << i;
  }
  EXPECT_EQ(note_tool_result(ladder, shell_facts("make test", 1), false),
            (FailureVerdict{2, "`make test` failed with exit 1 12 times in a row"}));
  // The worst run keeps the key, the length, the exit code and the last output line.
  EXPECT_EQ(ladder.worst_run, (FailingRun{"make test", 12, 1, "boom"}));
  // After rung 2 nothing more is said in the turn.
  EXPECT_EQ(note_tool_result(ladder, shell_facts("make test", 1), true), std::nullopt);
  // The silent thirteenth call is still counted.
  EXPECT_EQ(ladder.tool_calls, 13u);
}

TEST(FailureLadderTest, SuccessEndsARunAndAnotherCodeStartsANewOne) {
  FailureLadder ladder;
  for (int i = 0; i < 5; ++i) note_tool_result(ladder, shell_facts("npm test", 1), false);
  note_tool_result(ladder, shell_facts("npm test", 0, "[exit 0]\nok"), false);
  // Success sets the length to 0 but keeps the entry, so the lookup by key still works.
  EXPECT_EQ(ladder.commands.at("npm test").length, 0u);
  note_tool_result(ladder, shell_facts("npm test", 1), false);
  // Exit code 2 after 1 is a different failure, so the run starts again at 1. The worst run stays
  // at 5 from before.
  note_tool_result(ladder, shell_facts("npm test", 2), false);
  EXPECT_EQ(ladder.commands.at("npm test").length, 1u);
  EXPECT_EQ(ladder.commands.at("npm test").exit_code, 2);
  EXPECT_EQ(ladder.worst_run->length, 5u);
}

TEST(FailureLadderTest, SeveralStuckCommandsAfterRungOne) {
  FailureLadder ladder;
  for (int i = 0; i < 8; ++i) note_tool_result(ladder, shell_facts("make a", 2), false);
  EXPECT_EQ(ladder.rung, 1);
  std::optional<FailureVerdict> verdict;
  // The second command reaches rung 2 after 8 failures instead of 12, because another command is
  // already stuck at 8.
  for (int i = 0; i < 8; ++i) verdict = note_tool_result(ladder, shell_facts("make b", 2), false);
  EXPECT_EQ(verdict, (FailureVerdict{2, "2 different commands each failed 8 times in a row"}));
}

TEST(FailureLadderTest, SixtyAndEightyCalls) {
  FailureLadder ladder;
  // Not a shell result, so the verdicts can come from the number of calls alone.
  const ToolResultFacts read{false, 0, "", "text"};
  for (int i = 1; i < 60; ++i) EXPECT_EQ(note_tool_result(ladder, read, false), std::nullopt);
  EXPECT_EQ(note_tool_result(ladder, read, false), (FailureVerdict{1, "60 tool calls this turn"}));
  for (int i = 61; i < 80; ++i) EXPECT_EQ(note_tool_result(ladder, read, false), std::nullopt);
  EXPECT_EQ(note_tool_result(ladder, read, false), (FailureVerdict{2, "80 tool calls this turn"}));
}

TEST(FailureLadderTest, ScopeGateRefusalIsTheTopRung) {
  FailureLadder ladder;
  // A refusal goes straight to rung 2 on the first call, and after that the ladder is silent.
  EXPECT_EQ(note_tool_result(ladder, ToolResultFacts{}, true),
            (FailureVerdict{2, "the instruction did not ask for that call"}));
  EXPECT_EQ(note_tool_result(ladder, ToolResultFacts{}, true), std::nullopt);
}

}  // namespace
}  // namespace kavrik
