/*
 * Checks that files named in a changing shell command are copied before the command runs, and that
 * the answer tells where the copies went. The copying itself is a callback, here copy_to_bak,
 * which appends the name of each file it saved; those names come back from backup_named_files and
 * end up in the note after the output. The tests work on real files in temporary folders and run
 * real commands.
 */
#include "kavrik_tools/shell/command_backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/shell/shell_command.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;

// Stands in for the file tools' backup: copies a regular file to .bak and
// records its file name.
void copy_to_bak(const std::filesystem::path& path, std::vector<std::string>& names) {
  // The overloads that take an error code do not throw, so a missing file or a folder simply adds
  // no name.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return;
  }
  std::filesystem::copy_file(path, path.string() + ".bak",
                             std::filesystem::copy_options::overwrite_existing, error);
  // A name is recorded after a successful copy, so the note cannot promise a backup that was not
  // made.
  if (!error) {
    names.push_back(path.filename().string());
  }
}

TEST(CommandBackupsTest, MutatingMarkers) {
  EXPECT_TRUE(is_mutating_command("sed -i s/a/b/ notes.txt"));
  EXPECT_TRUE(is_mutating_command("echo x > a.txt"));
  EXPECT_TRUE(is_mutating_command("rm a.txt"));
  EXPECT_TRUE(is_mutating_command("ls | tee log.txt"));
  // The same sed without -i writes to its output and leaves the file alone.
  EXPECT_FALSE(is_mutating_command("sed s/a/b/ notes.txt"));
  EXPECT_FALSE(is_mutating_command("cat notes.txt"));
}

TEST(CommandBackupsTest, InPlaceSedBacksUpTheFileBeforeItRuns) {
  testing::TempFolder folder;
  folder.write("notes.txt", "old\n");
  const std::string command = "sed -i s/old/new/ notes.txt";
  // This has to come before the command runs; afterwards the copy would hold the new text and be
  // useless for a rollback.
  const auto names = backup_named_files(command, folder.path(), copy_to_bak);
  EXPECT_THAT(names, ElementsAre("notes.txt"));
  ShellRunSettings settings;
  settings.workdir = folder.path().string();
  const ShellRunOutcome outcome = run_shell_command(command, settings);
  EXPECT_EQ(shell_command_answer(outcome, settings.timeout, false, names, true),
            "[exit 0]\nSTDOUT:\n\nSTDERR:\n\n[backup of notes.txt kept beside each as .bak for "
            "rollback; leave them]");
  EXPECT_EQ(testing::readText(folder / "notes.txt.bak"), "old\n");
  EXPECT_EQ(testing::readText(folder / "notes.txt"), "new\n");

  // The file exists and is named, but nothing is copied because the command does not change it.
  EXPECT_TRUE(backup_named_files("sed s/old/new/ notes.txt", folder.path(), copy_to_bak).empty());
}

TEST(CommandBackupsTest, RunBashBacksUpThenRunsAndSaysWhere) {
  testing::TempFolder folder;
  folder.write("work/notes.txt", "old\n");
  RunBashContext context;
  context.workdir = folder / "work";
  context.launch_dir = folder / "work";
  // With the launch folder equal to the working folder there is no separate backups folder, and
  // the note speaks of .bak files beside the originals.
  EXPECT_FALSE(command_backups_folder(context).has_value());
  EXPECT_EQ(run_bash_result(context, "sed -i s/old/new/ notes.txt", copy_to_bak).text,
            "[exit 0]\nSTDOUT:\n\nSTDERR:\n\n[backup of notes.txt kept beside each as .bak for "
            "rollback; leave them]");
  context.launch_dir = folder.path();
  // Once the two folders differ, backups belong under the launch folder and the note changes with
  // it. The wording follows the context, not the callback, which still copies beside the file.
  EXPECT_EQ(command_backups_folder(context), folder.path() / "backups");
  // This edit builds on the one above, which left "new" in the file.
  EXPECT_EQ(run_bash_result(context, "sed -i s/new/newer/ notes.txt", copy_to_bak).text,
            "[exit 0]\nSTDOUT:\n\nSTDERR:\n\n[backup of notes.txt kept by the harness; nothing to "
            "clean up]");
  // No file was saved, so the answer ends without a note.
  EXPECT_EQ(run_bash_result(context, "echo hi", copy_to_bak).text,
            "[exit 0]\nSTDOUT:\nhi\n\nSTDERR:\n");
}

TEST(CommandBackupsTest, RunBashRecordsAFailedCommandAsAnError) {
  testing::TempFolder folder;
  RunBashContext context;
  context.workdir = folder.path();
  context.launch_dir = folder.path();
  // Two signs make an error: the exit code and the output. "false | true" succeeds as a pipeline,
  // but the cat after it fails and sets the code. The echoed "fatal:" line exits with 0 and still
  // counts as an error because of its text.
  const struct {
    std::string command;
    ToolOutcome outcome;
  } cases[] = {
      {"echo hi", ToolOutcome::ok()},
      {"exit 7", ToolOutcome::error()},
      {"false | true; cat missing.txt", ToolOutcome::error()},
      {"echo 'fatal: not a git repository'", ToolOutcome::error()},
      {"echo 'all tests passed'", ToolOutcome::ok()},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(run_bash_result(context, one.command, copy_to_bak).outcome, one.outcome)
        << one.command;
  }
}

TEST(CommandBackupsTest, AtMostTwentyFilesAndGlobs) {
  testing::TempFolder folder;
  std::string command = "rm";
  // Numbering from 100 keeps the names equally long. The 25 files run from f100 to f124; the first
  // 20 in command order end at f119.
  for (int i = 0; i < 25; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    folder.write(name, "x");
    command += " " + name;
  }
  const auto names = backup_named_files(command, folder.path(), copy_to_bak);
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names.front(), "f100.txt");
  EXPECT_EQ(names.back(), "f119.txt");

  testing::TempFolder other;
  other.write("a.log", "1");
  other.write("b.log", "2");
  auto globbed = backup_named_files("rm *.log", other.path(), copy_to_bak);
  // Sorted because the order in which a pattern is expanded is not part of what is tested.
  std::sort(globbed.begin(), globbed.end());
  EXPECT_THAT(globbed, ElementsAre("a.log", "b.log"));
  EXPECT_TRUE(backup_named_files("rm missing.txt", other.path(), copy_to_bak).empty());
}

}  // namespace
}  // namespace kavrik
