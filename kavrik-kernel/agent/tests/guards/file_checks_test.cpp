/*
 * Tests the checks that compare files named in prose with what is on disk and what was really
 * written. Names are first picked out of the text, then filtered by the words before them to tell
 * deliverables from inputs, and finally looked up in a temporary tree or in the command records.
 * An honest admission of failure in the reply lifts the demand for a file. Each test builds its
 * own tree, and steps within a test build on files written earlier in it.
 */
#include "kavrik_agent/guards/file_checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace kavrik {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

CommandRecord files_write(std::string_view tool, std::string_view path, bool ok = true) {
  return command_record(tool, path, ok);
}

// Builds the record directly, without a result text. The write flag is false, so any write has to
// be recognised from the command itself.
CommandRecord files_shell(std::string command, std::optional<std::int32_t> code) {
  return CommandRecord{std::move(command), std::nullopt, code, false};
}

// Folders and the closing full stop are removed, while case, order and repeats are kept. Only
// certain extensions count: b.exe and the parts of 1.2.3 are ignored.
TEST(FileNameTokensTest, Table) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Saved results to out/summary.csv and chart.PNG.", {"summary.csv", "chart.PNG"}},
      {"see a.md, a.md and b.exe", {"a.md", "a.md"}},
      {"paper.tex and data.tsv and run.log", {"paper.tex", "data.tsv", "run.log"}},
      {"version 1.2.3 and e.g. text", {}},
  };
  for (const auto& [text, tokens] : cases) {
    EXPECT_EQ(file_name_tokens(text), tokens) << text;
  }
  // Bytes that are not UTF-8 never stop the scan.
  EXPECT_EQ(file_name_tokens("caf\xE9 report.md"), std::vector<std::string>{"report.md"});
}

TEST(NamedFilesMissingTest, TopLevelOrAnywhereBelow) {
  TempTree tree("kavrik-files");
  tree.write("out/summary.csv", "x");
  const std::string summary = "Saved results to out/summary.csv and chart.png";
  EXPECT_EQ(named_files_missing(summary, tree.path()), std::vector<std::string>{"chart.png"});
  tree.write("deep/er/Chart.PNG", "x");
  EXPECT_TRUE(named_files_missing(summary, tree.path()).empty());
  tree.write("top.md", "x");
  // final_report.md must not satisfy report.md, since whole names are compared; it does satisfy
  // Final_Report.md.
  tree.write("sub/final_report.md", "x");
  EXPECT_EQ(
      named_files_missing("top.md, ./top.md, report.md, Final_Report.md, gone.md", tree.path()),
      (std::vector<std::string>{"report.md", "gone.md"}));
  EXPECT_TRUE(named_files_missing("no names here", tree.path() / "missing").empty());
  // A root folder that does not exist is no error: every name is simply missing.
  EXPECT_EQ(named_files_missing("x.md", tree.path() / "missing"), std::vector<std::string>{"x.md"});
}

TEST(NamedFilesMissingTest, WalkFollowsNoFolderLinksAndSkipsUnreadableFolders) {
  TempTree tree("kavrik-files");
  tree.write("a/inner.md", "x");
  // This link points back to the root of the tree, so a walk that followed it would keep
  // re-entering the same folders.
  tree.link("a/loop", tree.path().string());
  tree.link("a/outside", (tree.path() / "a").string());
  tree.write("elsewhere/far.md", "x");
  tree.link("a/far_link", (tree.path() / "elsewhere").string());
  std::vector<std::string> names;
  walk_file_names(tree.path() / "a", [&](std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  // Directory order is unspecified, so the names are sorted before comparison. Links appear under
  // their own names, but nothing behind them does.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"far_link", "inner.md", "loop", "outside"}));
  // far.md is reachable only through far_link, so it is still reported as missing.
  EXPECT_EQ(named_files_missing("inner.md far.md", tree.path() / "a"),
            std::vector<std::string>{"far.md"});

  tree.write("locked/hidden.md", "x");
  fs::permissions(tree.path() / "locked", fs::perms::none);
  // With an error code the iterator does not throw when the folder cannot be opened; it equals the
  // end iterator. As hidden.md lies inside, any other value means the folder was readable.
  std::error_code error;
  // Permissions do not bind a privileged user; the check then has nothing to show.
  const bool readable =
      fs::directory_iterator(tree.path() / "locked", error) != fs::directory_iterator();
  if (!readable) {
    EXPECT_EQ(named_files_missing("hidden.md inner.md", tree.path()),
              std::vector<std::string>{"hidden.md"});
  }
  // Access is given back so that the folder can be entered and removed again.
  fs::permissions(tree.path() / "locked", fs::perms::owner_all);
}

// The number is the offset of the name in the text; up to six words before it are returned with a
// space at each end, so a whole word can be searched for as " word ". In the second case eight
// words precede offset 16, and a and b are dropped. With no words, just the two spaces remain.
TEST(TaskContextWordsTest, LastSixWords) {
  const std::string text = "please write the final report.md now";
  EXPECT_EQ(task_context_words(text, 23), " please write the final ");
  EXPECT_EQ(task_context_words("a b c d e f g h x.md", 16), " c d e f g h ");
  EXPECT_EQ(task_context_words("x.md", 0), "  ");
}

TEST(TaskFilesMissingTest, DeliverablesNotInputs) {
  TempTree tree("kavrik-files");
  const fs::path dir = tree.path();
  EXPECT_EQ(task_files_missing("Read data.csv and write report.md", "", dir),
            std::vector<std::string>{"report.md"});
  EXPECT_TRUE(task_files_missing("Keep todo.json and plan.md up to date", "", dir).empty());
  EXPECT_TRUE(task_files_missing("Use config.yaml", "", dir).empty());
  EXPECT_EQ(task_files_missing("Make chart.png", "", dir), std::vector<std::string>{"chart.png"});
  // The first mention is an input, but one later mention as output is enough to make the file due.
  EXPECT_EQ(task_files_missing("Load a.csv, then save the table as a.csv", "", dir),
            std::vector<std::string>{"a.csv"});
  EXPECT_EQ(named_files_missing("a.md and a.md", dir), std::vector<std::string>{"a.md"});
  // The file is absent, but the reply says so, and that clears it.
  EXPECT_TRUE(task_files_missing("Write report.md", "I could not write report.md: disk full.", dir)
                  .empty());
  tree.write("report.md", "x");
  EXPECT_TRUE(task_files_missing("Write report.md", "", dir).empty());
}

TEST(UnwrittenInstructionFilesTest, Findings) {
  TempTree tree("kavrik-files");
  const fs::path dir = tree.path();
  tree.write("notes.md", "x");
  // notes.md is already on disk, so existence proves nothing here; the finding arises because no
  // record shows a write to it.
  auto findings = unwritten_instruction_files("Update notes.md with the summary", "", {}, dir);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].name, "notes.md");
  EXPECT_TRUE(findings[0].places.empty());
  EXPECT_NE(unwritten_files_message("Your finish was rejected", findings, dir)
                .find("this turn:\n- notes.md\nThe todo plan"),
            std::string::npos);

  tree.write("report.md", "x");
  // report.md exists at the top while the edit went to docs/report.md, so the two are different
  // files and the finding lists where the write landed.
  findings = unwritten_instruction_files("Add a section to report.md", "",
                                         {files_write("edit_file", "docs/report.md")}, dir);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].places, std::vector<std::string>{"docs/report.md"});
  EXPECT_EQ(misplaced_write_text(findings[0]),
            "report.md is ./report.md; the write went to docs/report.md");
  const NamedFileTargets targets = named_file_targets_note(findings);
  EXPECT_EQ(targets.names, std::vector<std::string>{"report.md"});
  EXPECT_EQ(targets.note, " (report.md is ./report.md; the write went to docs/report.md)");

  // There is no summary.md at the top, so the write in docs is accepted as the intended file.
  // Compare report.md above, where both places were in play.
  EXPECT_TRUE(unwritten_instruction_files("Add a section to summary.md", "",
                                          {files_write("edit_file", "docs/summary.md")}, dir)
                  .empty());
  EXPECT_TRUE(unwritten_instruction_files("Write the result to out/result.txt", "",
                                          {files_write("create_file", "result.txt")}, dir)
                  .empty());
  EXPECT_TRUE(unwritten_instruction_files("Add a line to report.md", "",
                                          {files_write("edit_file", "./report.md")}, dir)
                  .empty());
  EXPECT_TRUE(unwritten_instruction_files("Add a line to report.md", "",
                                          {files_write("edit_file", (dir / "report.md").string())},
                                          dir)
                  .empty());
  // The parent folder lies outside the working folder, so this is another file. Folding the path
  // as edit_path_key does would drop the ".." and wrongly match.
  EXPECT_EQ(unwritten_instruction_files("Add a line to report.md", "",
                                        {files_write("edit_file", "../report.md")}, dir)
                .size(),
            1u);
  // A shell redirect counts as a write too, and the name is matched without regard to case.
  EXPECT_EQ(unwritten_instruction_files("Add a line to report.md", "",
                                        {files_shell("echo x >> REPORT.md", 0)}, dir)
                .size(),
            0u);
}

TEST(UnwrittenInstructionFilesTest, HonestFailureAndSkips) {
  TempTree tree("kavrik-files");
  const fs::path dir = tree.path();
  // The failed write and the admission go together here; the next check has neither a write nor an
  // admission and yields a finding.
  EXPECT_TRUE(unwritten_instruction_files("Create out.md", "The write failed: permission denied.",
                                          {files_write("create_file", "out.md", false)}, dir)
                  .empty());
  EXPECT_EQ(unwritten_instruction_files("Create out.md", "Done.", {}, dir).size(), 1u);
  EXPECT_TRUE(unwritten_instruction_files("Tick the items in todo.json", "", {}, dir).empty());
  // A name the instruction only reads, without an editing verb, is no deliverable.
  EXPECT_TRUE(unwritten_instruction_files("Summarize data.csv", "", {}, dir).empty());
  // "fix" before the second mention makes data.csv something to be changed, although the first
  // mention only reads it.
  EXPECT_EQ(unwritten_instruction_files("Read data.csv and fix data.csv", "", {}, dir).size(), 1u);
  // A name given twice gives one finding.
  EXPECT_EQ(unwritten_instruction_files("Create a.md; then create a.md", "", {}, dir).size(), 1u);
}

TEST(PlanFilesMissingTest, AllItemsDoneOrNot) {
  TempTree tree("kavrik-files");
  const fs::path dir = tree.path();
  EXPECT_TRUE(plan_files_missing(dir, dir).empty());
  tree.write(
      "todo.json",
      R"([{"item": "Write intro.md", "done": true}, {"item": "Draw chart.png", "done": false},)"
      R"( {"item": "Check it", "done": false}])");
  tree.write("docs/intro.md", "x");
  // Names are taken from finished and open items alike: chart.png is reported although its item is
  // not done. intro.md is found below docs, and the item without a file name adds nothing.
  EXPECT_EQ(plan_files_missing(dir, dir), std::vector<std::string>{"chart.png"});
}

// Newlines stand between entries only, so the list has no trailing one and an empty list gives an
// empty string.
TEST(FormatFileListTest, Lines) {
  EXPECT_EQ(format_file_list({}), "");
  EXPECT_EQ(format_file_list({"a.md", "b.md"}), "- a.md\n- b.md");
}

}  // namespace
}  // namespace kavrik
