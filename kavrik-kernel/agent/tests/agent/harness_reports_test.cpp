/*
 * Checks the exact wording of two texts built from plain records: the report given when a turn is
 * stopped without one from the model, and the notice about plan items still open. The report takes
 * its call count and longest failing run from the FailureLadder, and its files and shell commands
 * from the list of records. No harness or directory is needed, as all inputs are passed in
 * directly.
 */
#include "kavrik_agent/agent/harness_reports.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Passing false for ok makes a failed write, which the report must leave out.
CommandRecord written_file(std::string path, bool ok = true) {
  return command_record("create_file", path, ok);
}

CommandRecord shell_record(std::string command) {
  return CommandRecord{std::move(command), std::nullopt, 1, false};
}

TEST(CirclingReportTest, NothingWrittenAndNoFailingRun) {
  FailureLadder ladder;
  // The count comes from the ladder, not from the records, of which there is one. The 119 seconds
  // become 1 minute because the division drops the remainder.
  ladder.tool_calls = 61;
  EXPECT_EQ(circling_report(ladder, {shell_record("ls")}, 119),
            "Stopped after 61 tool calls (1 min) without a report from the model. This turn "
            "wrote: none. Shell commands: 1. Say how to go on: what to try next, or "
            "\"continue\".");
}

TEST(CirclingReportTest, FilesByCountAndTheLongestFailingRun) {
  FailureLadder ladder;
  ladder.tool_calls = 90;
  ladder.worst_run = FailingRun{"make test", 9, 2, "error: no rule"};
  // Three good writes put a.txt ahead of b.txt, although b.txt came first. The edit of c.txt
  // counts like a creation, and failed.txt is missing from the list.
  const std::vector<CommandRecord> records = {written_file("b.txt"),
                                              written_file("a.txt"),
                                              written_file("a.txt"),
                                              shell_record("make test"),
                                              written_file("a.txt"),
                                              written_file("failed.txt", false),
                                              command_record("edit_file", "c.txt", true)};
  EXPECT_EQ(
      circling_report(ladder, records, 600),
      "Stopped after 90 tool calls (10 min) without a report from the model. This turn "
      "wrote: a.txt \u00d73, b.txt \u00d71, c.txt \u00d71. Shell commands: 1; longest failing "
      "run: `make test` exited 2 9 times in a row (last output: error: no rule). Say how to "
      "go on: what to try next, or \"continue\".");
}

TEST(CirclingReportTest, OnlyTheFirstFiveFiles) {
  FailureLadder ladder;
  std::vector<CommandRecord> records;
  // Makes seven files, a to g, with one write apiece. Matching the text up to "Shell" proves that
  // the list stops after e.
  for (char name = 'a'; name < 'h'; ++name) records.push_back(written_file(std::string(1, name)));
  const std::string report = circling_report(ladder, records, 0);
  EXPECT_NE(report.find("wrote: a \u00d71, b \u00d71, c \u00d71, d \u00d71, e \u00d71. Shell"),
            std::string::npos)
      << report;
}

TEST(OpenPlanNoticeTest, ListsTheFirstThreeOpenItems) {
  // Four of five items are open, so the notice says 1/5 done. Items keep their number in the whole
  // plan, hence 2, 3 and 4, and the fifth is counted but not listed. The title of 90 characters is
  // cut to 80 without a mark.
  const std::vector<TodoItem> items = {
      {"Read the data", true},   {"Clean the columns", false}, {std::string(90, 'x'), false},
      {"Plot the chart", false}, {"Write the report", false},
  };
  EXPECT_EQ(open_plan_notice(items),
            "\u26a0\ufe0f Your plan for this task still has 4 open item(s) (1/5): 2. Clean the "
            "columns; 3. " +
                std::string(80, 'x') +
                "; 4. Plot the chart. The task is not finished, so do not end the turn or start "
                "another task. For each open item: do it if the instruction asked for it, tick it "
                "if it is already done (todo(action=update, index=\u2026)), or remove it with a "
                "one-line reason if it goes beyond the instruction (for example claiming or "
                "starting another task). Then reply.");
}

}  // namespace
}  // namespace kavrik
