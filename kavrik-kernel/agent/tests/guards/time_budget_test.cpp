/*
 * Follows a time budget from the user's wording to the reminders and the elapsed time kept on
 * disk. parse_time_budget turns a phrase into minutes, while budget_reminder works in seconds and
 * records in the caller's BudgetLevels which levels are done, so the same object must be passed
 * throughout a run. The sidecar functions save elapsed seconds so that a restart can go on
 * counting, and they treat missing or broken data as zero rather than as an error.
 */
#include "kavrik_agent/guards/time_budget.h"

#include <gtest/gtest.h>

#include <base/log.h>
#include <base/testing/temp_dir.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace kavrik {
namespace {

// An empty minutes value means that the text states no usable budget, which is different from a
// budget of zero.
struct BudgetCase {
  std::string text;
  std::optional<double> minutes;
};

// A number with a time unit is not enough: intervals ("every 5 minutes"), spans in the past, and
// numbers glued to a letter, underscore or path separator are passed over. A rejected phrase does
// not end the search, so a later valid one still counts.
TEST(ParseTimeBudgetTest, PhrasesAndLookAlikes) {
  // The range shows in the rows: 1440 minutes is accepted, 25 hours (1500 minutes) and 0.2 minutes
  // are not. In "3000 minutes, or rather 20 minutes" the first amount is too large, so the result
  // is 20.
  const BudgetCase cases[] = {
      {"You have 40 minutes", 40},
      {"finish within 1.5h", 90},
      {"an hour and a half", 90},
      {"half an hour", 30},
      {"Take A Half Hour for it", 30},
      {"twenty-five minutes", 25},
      {"two and a half hours", 150},
      {"2h and a half", 150},
      {"you have 2 hrs", 120},
      {"about an hour", 60},
      {"fifteen mins left", 15},
      {"every 5 minutes", std::nullopt},
      {"the last 10 minutes", std::nullopt},
      {"x1.5h", std::nullopt},
      {"a2 hours", std::nullopt},
      {"/tmp/2h", std::nullopt},
      {"C:\\out\\2h", std::nullopt},
      {"run_2h", std::nullopt},
      {"3000 minutes, or rather 20 minutes", 20},
      {"0.2 minutes", std::nullopt},
      {"1440 minutes", 1440},
      {"25 hours", std::nullopt},
      {"after 5 minutes check again; total 30 minutes", 30},
      {"", std::nullopt},
      {"no time stated here", std::nullopt},
  };
  for (const BudgetCase& c : cases) {
    EXPECT_EQ(parse_time_budget(c.text), c.minutes) << c.text;
  }
}

// In these rows hours are added where they come out in at most two decimals: 75 / 60 = 1.25, but
// 100 / 60 = 1.666... and 61.5 / 60 = 1.025 stay in minutes.
TEST(FormatBudgetDurationTest, MinutesAndHours) {
  EXPECT_EQ(format_budget_duration(40), "40 min");
  EXPECT_EQ(format_budget_duration(90), "90 min (1.5 h)");
  EXPECT_EQ(format_budget_duration(75), "75 min (1.25 h)");
  EXPECT_EQ(format_budget_duration(100), "100 min");
  EXPECT_EQ(format_budget_duration(120), "120 min (2 h)");
  EXPECT_EQ(format_budget_duration(0.5), "0.5 min");
  EXPECT_EQ(format_budget_duration(61.5), "61.5 min");
}

TEST(ValuePatternsTest, PlainAndMinuteForms) {
  EXPECT_TRUE(plain_minutes_pattern().matches("40"));
  EXPECT_TRUE(plain_minutes_pattern().matches("1.5"));
  EXPECT_FALSE(plain_minutes_pattern().matches("1.5h"));
  EXPECT_FALSE(plain_minutes_pattern().matches(".5"));
  // search accepts a hit inside the text and matches needs the whole text. The result has two
  // layers to test before reading a group: whether the search ran, and whether it found something.
  const auto match = m_minutes_pattern().search("90 m");
  ASSERT_TRUE(match && *match);
  EXPECT_EQ((*match)->str(1), "90");
  EXPECT_FALSE(m_minutes_pattern().matches("90 min"));
}

// At 330 of 600 seconds, 55% is used, so the 50% level fires and the 270 seconds left are shown as
// 5 minutes. At 560 seconds, 93% is used and the 90% level fires.
TEST(BudgetReminderTest, EachLevelOnceAndNeverALowerAfterAHigher) {
  BudgetLevels given;
  EXPECT_EQ(budget_reminder(given, 600, 200), std::nullopt);
  EXPECT_EQ(budget_reminder(given, 600, 330),
            "\u23f1 Time budget: about 50% used, roughly 5 minutes left. Check the remaining "
            "workload: finish the core deliverables first; if one problem keeps resisting, note "
            "the current state and move to the next step rather than grinding on it.");
  EXPECT_EQ(budget_reminder(given, 600, 340), std::nullopt);
  EXPECT_EQ(budget_reminder(given, 600, 560),
            "\u23f1 Time budget: about 90% used, nearly exhausted (roughly 1 minutes left). Wrap "
            "up now: claim only artefact files that really exist, then call finish. Do not start "
            "new sub-tasks.");
  // Jumping from 50% to 90% also marks level 1, the skipped 75% reminder, as given. Without that
  // it could still follow the more urgent one.
  EXPECT_EQ(given, (BudgetLevels{0, 1, 2}));
  EXPECT_EQ(budget_reminder(given, 600, 590), std::nullopt);
  EXPECT_EQ(budget_reminder(given, 600, 9000), std::nullopt);
}

TEST(BudgetReminderTest, SeventyFivePercentAndNoBudget) {
  BudgetLevels given;
  // 2700 / 3600 is exactly 75%, so a level fires on reaching its threshold, not just past it. The
  // unused 50% level is marked along with it.
  EXPECT_EQ(budget_reminder(given, 3600, 2700),
            "\u23f1 Time budget: about 75% used, roughly 15 minutes left. Stop exploratory "
            "attempts: complete the artefacts that must be delivered and leave time to verify "
            "them (run the tests / check the files really exist).");
  EXPECT_EQ(given, (BudgetLevels{0, 1}));
  // A later 90 % reminder past the budget says 0 minutes left.
  EXPECT_NE(budget_reminder(given, 3600, 4000)->find("roughly 0 minutes left"), std::string::npos);
  // A zero, negative or infinite budget means no reminders, and the levels stay untouched.
  BudgetLevels none;
  EXPECT_EQ(budget_reminder(none, 0, 100), std::nullopt);
  EXPECT_EQ(budget_reminder(none, -5, 100), std::nullopt);
  EXPECT_EQ(budget_reminder(none, std::numeric_limits<double>::infinity(), 100), std::nullopt);
  EXPECT_TRUE(none.empty());
}

TEST(ElapsedSidecarTest, SurvivesARestartAndReadsBrokenFilesAsZero) {
  base::testing::TempDir dir("kavrik-budget");
  const auto path = elapsed_sidecar_path(dir.path());
  EXPECT_EQ(path.filename(), ".agent_state.meta.json");
  // No file exists yet, and that reads as 0 so that a first run needs no special case.
  EXPECT_EQ(load_elapsed_seconds(path), 0);
  // Seconds are rounded to one decimal on saving, so 123.456 comes back as 123.5.
  save_elapsed_seconds(path, 123.456);
  EXPECT_DOUBLE_EQ(load_elapsed_seconds(path), 123.5);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"elapsed_sec\": 123.5\n}");

  // Negative, non-numeric, wrongly shaped, truncated, empty and keyless content all fall back to
  // 0, so a damaged file restarts the count instead of stopping the run.
  for (const char* broken : {"{\"elapsed_sec\": -4}", "{\"elapsed_sec\": \"12\"}", "[12]",
                             "{\"elapsed_sec\": 1", "", "{\"other\": 3}"}) {
    dir.write(".agent_state.meta.json", broken);
    EXPECT_EQ(load_elapsed_seconds(path), 0) << broken;
  }
  // NaN must not come back as an elapsed time, because comparisons against the budget would then
  // all be false.
  save_elapsed_seconds(path, std::nan(""));
  EXPECT_EQ(load_elapsed_seconds(path), 0);
}

TEST(ElapsedSidecarTest, AFailedWriteIsOnlyAWarning) {
  base::testing::TempDir dir("kavrik-budget");
  // A regular file stands where the parent folder is needed, so the save cannot succeed. It must
  // log and return, as losing the elapsed time should not end a turn.
  dir.write("blocker", "a file where a folder should be");
  base::LogCapture capture;
  save_elapsed_seconds(dir / "blocker" / ".agent_state.meta.json", 5);
  EXPECT_TRUE(capture.contains("kavrik.budget", "elapsed sidecar: "));
}

// The writers use separate ranges, 1000 to 1049 and 5000 to 5049, so a value outside both would
// reveal a mixed file.
TEST(ElapsedSidecarTest, ConcurrentWritersNeverPublishAMixedFile) {
  base::testing::TempDir dir("kavrik-budget");
  const auto path = elapsed_sidecar_path(dir.path());
  // The path is captured by reference, so both threads must be joined before it goes out of scope.
  auto writer = [&](double base_seconds) {
    for (int i = 0; i < 50; ++i) save_elapsed_seconds(path, base_seconds + i);
  };
  std::thread first(writer, 1000.0);
  std::thread second(writer, 5000.0);
  for (int i = 0; i < 50; ++i) {
    const double seen = load_elapsed_seconds(path);
    // Zero is allowed here because a read may come before the first save. After the joins it no
    // longer is.
    EXPECT_TRUE(seen == 0 || (seen >= 1000 && seen < 1050) || (seen >= 5000 && seen < 5050))
        << seen;
  }
  first.join();
  second.join();
  const double last = load_elapsed_seconds(path);
  EXPECT_TRUE((last >= 1000 && last < 1050) || (last >= 5000 && last < 5050)) << last;
  // Any temporary file left behind by a save would raise this count above one.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace kavrik
