/*
 * Exercises the counter that warns after repeated successful edits of one file. Each edit passes
 * its path to edit_streak_nudge, which compares the normalised key with the last one, updates the
 * caller's EditStreak and returns a text only when a warning is due. The same EditStreak must be
 * kept for the whole run, because it also remembers which files have used up their warnings.
 */
#include "kavrik_agent/guards/edit_streak.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Different spellings of a path must give one key, or the streak would break. Case is folded,
// backslashes become slashes, and dot segments are resolved. A leading slash and any ".." above
// the start are dropped, so "../../a" becomes "a". "./" leaves an empty key.
TEST(EditPathKeyTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"./Src/App.py", "src/app.py"},
      {"src/app.py", "src/app.py"},
      {"src/lib/../app.py", "src/app.py"},
      {"./notes/Plan.md", "notes/plan.md"},
      {"notes/../plan.md", "plan.md"},
      {"..\\Win\\File.TXT", "win/file.txt"},
      {"/abs//x/./y", "abs/x/y"},
      {"../../a", "a"},
      {"", ""},
      {"./", ""},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(edit_path_key(path), key) << path;
}

TEST(EditStreakTest, StreakRestartsAtAnotherFile) {
  EditStreak streak;
  std::vector<bool> nudged;
  // The count runs 1, 2 for a.py, 1 for b.py, then 1, 2, 3, 4 for a.py again. Only the last
  // reaches four; the two early edits do not carry over.
  for (const char* path : {"a.py", "a.py", "b.py", "a.py", "a.py", "a.py", "a.py"}) {
    nudged.push_back(edit_streak_nudge(streak, path).has_value());
  }
  EXPECT_EQ(nudged, (std::vector<bool>{false, false, false, false, false, false, true}));
}

TEST(EditStreakTest, TwoNudgesPerFileForTheRun) {
  EditStreak streak;
  std::vector<std::optional<std::string>> texts;
  for (int i = 0; i < 8; ++i) texts.push_back(edit_streak_nudge(streak, "./Src/App.py"));
  // Indexes 3 and 4 are the fourth and fifth edits, which carry the two different warnings; later
  // edits stay silent though the streak goes on.
  for (int i : {0, 1, 2, 5, 6, 7}) EXPECT_FALSE(texts[i]) << i;
  EXPECT_EQ(texts[3],
            "\u26a0\ufe0f You have edited src/app.py successfully 4 times in a row and the goal is "
            "still not met. Stop speculative tweaking: read the full run_bash failure output to "
            "find the root cause (add temporary prints for intermediate values if needed). If the "
            "current approach is a dead end, restore the .bak backup or rewrite that part of the "
            "file with create_file.");
  EXPECT_EQ(texts[4],
            "\u26a0\ufe0f Still editing the same spot in src/app.py (successful edit number 5). "
            "Rule: before this edit, state your root-cause hypothesis and verify it with one "
            "run_bash; no further edit_file until you have read a new error. If two hypotheses in "
            "a row fail, restore the .bak backup and change approach.");
  // A later streak on the same file stays silent.
  edit_streak_nudge(streak, "other.py");
  // Six edits would pass both thresholds again, so silence here shows that the limit belongs to
  // the file and survives a new streak.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(edit_streak_nudge(streak, "src/app.py"));
}

// Three edits are one short of a warning. The empty path clears both count and key, so three more
// stay silent and only the fourth warns.
TEST(EditStreakTest, EmptyPathEndsTheStreak) {
  EditStreak streak;
  for (int i = 0; i < 3; ++i) edit_streak_nudge(streak, "x.py");
  EXPECT_FALSE(edit_streak_nudge(streak, ""));
  EXPECT_EQ(streak.streak, 0u);
  EXPECT_FALSE(streak.last_key);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(edit_streak_nudge(streak, "x.py"));
  EXPECT_TRUE(edit_streak_nudge(streak, "x.py"));
}

}  // namespace
}  // namespace kavrik
