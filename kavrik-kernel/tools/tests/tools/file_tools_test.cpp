/*
 * Runs the file tools as a caller would, through run_tool_call on a temporary work folder, and
 * compares the full answer text with what is then on disk. The steps inside a test build on each
 * other: files, backups and the context carry over from one call to the next, so their order
 * matters. Where a refusal or a no-change answer is expected, the outcome left in the context is
 * often checked as well. A few helpers are called directly, and the last fixture tests the backup
 * rules without any tool call.
 */
#include "kavrik_tools/tools/file_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tools/tool_executor.h"
#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so changes to context_, such as another
// launch_dir or edit_match switched off, don't leak into the next one.
class FileToolsTest : public testing::ToolFixture {
 protected:
  // The time is fixed so that trash names can be predicted. Because the clock stands still, two
  // deletions in one test get the same time stamp, which the name collision test relies on.
  FileToolsTest() {
    clock_ = std::make_shared<base::ManualClock>(base::fromUnixMillis(1'765'962'307'000));
    context_->clock = clock_;
  }
  std::string run(std::string_view name, const base::Json& args) {
    return run_tool_call(*context_, name, args);
  }
  // replace is sent even when false, so the guard is tested against an explicit refusal to
  // replace, not against an absent argument.
  std::string create(const std::string& path, const std::string& content, bool replace = false) {
    return run("create_file", {{"path", path}, {"content", content}, {"replace", replace}});
  }
  std::string edit(const std::string& path, const std::string& old_text,
                   const std::string& new_text, bool all = false) {
    return run("edit_file", {{"path", path}, {"old", old_text}, {"new", new_text}, {"all", all}});
  }
  // Takes paths relative to the work folder, while folder_.write starts one level higher; hence
  // the "myproj/" prefix there and not here.
  std::string file(const std::string& relative) const { return read(workdir_ / relative); }

  std::shared_ptr<base::ManualClock> clock_;
};

// The guard needs an old file of more than 300 characters and new content of at most half its
// length. At 300 even one character is accepted; at 301, 150 is refused (twice 150 is 300) and 151
// passes.
TEST_F(FileToolsTest, OverwriteGuard) {
  folder_.write("myproj/big.txt", std::string(1000, 'a'));
  const std::string refused = create("big.txt", std::string(100, 'b'));
  EXPECT_EQ(refused,
            "[overwrite guard: 'big.txt' already holds 1000 bytes and your new content is only "
            "100 bytes (this looks like a large file being overwritten with a small fragment). To "
            "replace the whole file, retry with replace=true; to add content, use append_file; "
            "for a local change, use edit_file.]");
  EXPECT_EQ(context_->outcome, ToolOutcome::error());
  // A refusal must leave the old content untouched, since the caller is told to retry.
  EXPECT_EQ(file("big.txt"), std::string(1000, 'a'));
  EXPECT_EQ(create("big.txt", std::string(100, 'b'), true), "[created big.txt (100 bytes)]");
  folder_.write("myproj/b300.txt", std::string(300, 'a'));
  EXPECT_EQ(create("b300.txt", "x"), "[created b300.txt (1 bytes)]");
  folder_.write("myproj/b301.txt", std::string(301, 'a'));
  EXPECT_THAT(create("b301.txt", std::string(150, 'c')), StartsWith("[overwrite guard: "));
  EXPECT_EQ(create("b301.txt", std::string(151, 'c')), "[created b301.txt (151 bytes)]");
  // Characters, not bytes, are compared.
  folder_.write("myproj/u.txt", std::string(400, 'a'));
  // The last character takes two bytes in UTF-8, so the content is 202 bytes long; the 201 in the
  // answer is the character count.
  EXPECT_EQ(create("u.txt", std::string(200, 'x') + "\u00e9"), "[created u.txt (201 bytes)]");
}

// Three literal \n sequences in a .md file are turned into line feeds, while two in a .txt file
// are left alone. Source code is never touched here, because "\n" may belong to a string literal:
// code.py keeps its 10 characters, four letters and three two-character escapes.
TEST_F(FileToolsTest, EscapeRepairOfTextAndMarkdown) {
  EXPECT_EQ(create("notes.md", "a\\nb\\nc\\nd"), "[created notes.md (escapes auto-repaired)]");
  EXPECT_EQ(file("notes.md"), "a\nb\nc\nd");
  EXPECT_EQ(create("code.py", "a\\nb\\nc\\nd"), "[created code.py (10 bytes)]");
  EXPECT_EQ(file("code.py"), "a\\nb\\nc\\nd");
  EXPECT_EQ(create("two.txt", "a\\nb\\nc"), "[created two.txt (7 bytes)]");
  EXPECT_EQ(file("two.txt"), "a\\nb\\nc");
  // The extension is matched without regard to case, and a doubled backslash before n still gives
  // one line feed. Two line feed escapes and one tab escape are enough for a repair.
  EXPECT_EQ(escape_repair("x.TXT", "a\\\\nb\\tc\\nd").text, "a\nb\tc\nd");
  // A file named just ".md" has no extension, so its text isn't treated as Markdown.
  EXPECT_FALSE(escape_repair(".md", "a\\nb\\nc\\nd").changed);
}

TEST_F(FileToolsTest, CreateRefusesAHomePathAndReportsWriteErrors) {
  EXPECT_THAT(create("~/x.txt", "x"), StartsWith("[safety net: a path starting with ~ "));
  EXPECT_EQ(context_->outcome, ToolOutcome::refused(RefusalKind::risk, false));
  // "plain" is a file, so it can't serve as the parent folder of x.txt and the write has to fail.
  folder_.write("myproj/plain", "file");
  EXPECT_THAT(create("plain/x.txt", "x"), StartsWith("[tool error: io error at "));
}

// A line feed is put in between only if the old text doesn't end with one and the new text doesn't
// start with one: "a" plus "b" gives two lines, and "\nc" adds no blank line. A new file gets
// none.
TEST_F(FileToolsTest, AppendAddsALineFeedOnlyWhenNeeded) {
  folder_.write("myproj/a.txt", "a");
  EXPECT_EQ(run("append_file", {{"path", "a.txt"}, {"content", "b"}}), "[appended a.txt]");
  EXPECT_EQ(file("a.txt"), "a\nb");
  EXPECT_EQ(run("append_file", {{"path", "a.txt"}, {"content", "\nc"}}), "[appended a.txt]");
  EXPECT_EQ(file("a.txt"), "a\nb\nc");
  EXPECT_EQ(run("append_file", {{"path", "new.txt"}, {"content", "x"}}), "[appended new.txt]");
  EXPECT_EQ(file("new.txt"), "x");
}

TEST_F(FileToolsTest, EditKeepsABackupBesideTheFile) {
  folder_.write("myproj/a.txt", "one\ntwo\n");
  EXPECT_EQ(edit("a.txt", "two", "2"), "[edited a.txt (backed up); .bak backup available]");
  EXPECT_EQ(file("a.txt"), "one\n2\n");
  EXPECT_EQ(file("a.txt.bak"), "one\ntwo\n");
  EXPECT_EQ(edit("a.txt", "one\n", "1\n"), "[edited a.txt (backed up); .bak backup available]");
  // The second edit replaces the backup, which therefore holds the state just before the latest
  // edit and not the original text.
  EXPECT_EQ(file("a.txt.bak"), "one\n2\n");
}

TEST_F(FileToolsTest, ABackupTheAgentDidNotMakeIsKept) {
  folder_.write("myproj/a.txt", "one\n");
  folder_.write("myproj/a.txt.bak", "someone's own copy");
  EXPECT_EQ(edit("a.txt", "one", "1"), "[edited a.txt (backed up); .bak backup available]");
  EXPECT_EQ(file("a.txt.bak"), "someone's own copy");
  EXPECT_EQ(file("a.txt.1.bak"), "one\n");
  EXPECT_EQ(edit("a.txt", "1", "2"), "[edited a.txt (backed up); .bak backup available]");
  EXPECT_EQ(file("a.txt.1.bak"), "1\n");
  EXPECT_FALSE(fs::exists(workdir_ / "a.txt.2.bak"));
}

// With a launch folder set, the copy goes under its backups folder with the same subfolders, and
// the answer no longer promises a .bak beside the file.
TEST_F(FileToolsTest, BackupsMirrorTheLayoutWhenTheAgentKeepsItsFilesElsewhere) {
  context_->launch_dir = folder_.folder("launch");
  folder_.write("myproj/src/lib/a.txt", "one\n");
  EXPECT_EQ(edit("src/lib/a.txt", "one", "1"), "[edited src/lib/a.txt (backed up)]");
  EXPECT_EQ(read(folder_ / "launch/backups/src/lib/a.txt.bak"), "one\n");
  // A backup that cannot be made is reported as such.
  folder_.write("launch2/backups", "not a folder");
  // "backups" is a plain file here, so no folder can be made under that name. The edit still goes
  // through, and the answer is the only sign that no copy exists.
  context_->launch_dir = folder_ / "launch2";
  EXPECT_EQ(edit("src/lib/a.txt", "1", "2"), "[edited src/lib/a.txt (backup failed)]");
  EXPECT_EQ(file("src/lib/a.txt"), "2\n");
}

TEST_F(FileToolsTest, EditAnswers) {
  folder_.write("myproj/six.txt", "x\nx\nx\nx\nx\nx\n");
  EXPECT_EQ(edit("six.txt", "x", "y"),
            "[edit failed: old text found 6 times in six.txt; nothing was written.\n"
            "Lines 1\u20132 read:\nx\nx\nLines 1\u20133 read:\nx\nx\nx\n"
            "Lines 2\u20134 read:\nx\nx\nx\nLines 3\u20135 read:\nx\nx\nx\n(and 2 more)\n"
            "Quote one of these regions as old, exactly as shown, so it matches once; edit each "
            "place separately.]");
  EXPECT_EQ(context_->outcome, ToolOutcome::error());
  // Matches don't overlap when all is set: six lines hold the three-line text twice, which leaves
  // two lines of "y".
  EXPECT_EQ(edit("six.txt", "x\nx\nx\n", "y\n", true),
            "[edited six.txt (backed up); .bak backup available] (2 occurrences replaced)");
  EXPECT_EQ(file("six.txt"), "y\ny\n");
  folder_.write("myproj/q.py", "print(\u201chi\u201d)\n");
  EXPECT_EQ(edit("q.py", "print(\"hi\")", "print('hi')"),
            "[edited q.py (backed up); .bak backup available] (old text matched with "
            "typographic quotes and dashes normalised)");
  EXPECT_EQ(file("q.py"), "print('hi')\n");
  // Here the old text is absent but the new text is already in the file from the edit above, so
  // the answer is "no change" rather than a failure. This keeps a repeated edit from being
  // retried.
  EXPECT_EQ(edit("q.py", "print(\"x\")", "print('hi')"),
            "[no change: this edit is already done. q.py lines 1\u20131 now read:\nprint('hi')\n"
            "The old text is not in the file and nothing was written. Do not repeat this edit; go "
            "on to the next step.]");
  EXPECT_EQ(context_->outcome, ToolOutcome::nochange());
  EXPECT_EQ(edit("q.py", "prant(1)", "z"),
            "[edit failed: old text not found. Closest match in q.py, lines 1\u20131:\n"
            "print('hi')\nQuote the lines exactly as they are in the file, whitespace included, "
            "or rewrite the file with create_file.]");
  folder_.write("myproj/u.txt", "a\nb\n");
  // The file has a real line feed where old has a backslash and an n. Once old matches in
  // unescaped form, new is unescaped as well, or the file would end up with a literal \n.
  EXPECT_EQ(edit("u.txt", "a\\nb", "c\\nd"),
            "[edited u.txt (backed up); .bak backup available] (old text matched with the escape "
            "sequences unescaped)");
  EXPECT_EQ(file("u.txt"), "c\nd\n");
}

// With edit_match off, several matches are no error and the first one is replaced. An empty old
// text matches at the start, so "<" is put in front; the preview shows a line break as an arrow to
// stay on one line.
TEST_F(FileToolsTest, PlainModeReplacesTheFirstOccurrence) {
  context_->edit_match = false;
  folder_.write("myproj/p.txt", "ab ab\nline two");
  EXPECT_EQ(edit("p.txt", "ab", "x"), "[edited p.txt (backed up); .bak backup available]");
  EXPECT_EQ(file("p.txt"), "x ab\nline two");
  EXPECT_EQ(edit("p.txt", "", "<"), "[edited p.txt (backed up); .bak backup available]");
  EXPECT_EQ(file("p.txt"), "<x ab\nline two");
  EXPECT_EQ(edit("p.txt", "zz", "y"),
            "[edit failed: old text not found. Preview of the file start: <x ab\u21b5line "
            "two...] Use read_file to see the whole file and build an exactly matching old text, "
            "or rewrite the file with create_file.");
}

TEST_F(FileToolsTest, BadInputLeavesTheFileAsItWas) {
  folder_.write("myproj/a.txt", "one\n\ntwo\n");
  // An old text of nothing but whitespace must not match the blank line loosely, or the edit would
  // land in an arbitrary place.
  EXPECT_THAT(edit("a.txt", "\n  \n", "x"), StartsWith("[edit failed: old text not found."));
  EXPECT_EQ(file("a.txt"), "one\n\ntwo\n");
  // The byte E9 is an accented e in Latin-1 but not valid UTF-8 before a line feed. Both edit and
  // append refuse such a file, and its bytes stay as they were.
  folder_.write("myproj/latin.txt", "caf\xe9\n");
  EXPECT_EQ(edit("latin.txt", "caf\u00e9", "bar"),
            "[tool error: latin.txt is not UTF-8 text; changing it here would re-encode it. "
            "Change it with run_bash (a tool that keeps its encoding), or rewrite it whole with "
            "create_file.]");
  EXPECT_THAT(run("append_file", {{"path", "latin.txt"}, {"content", "x"}}),
              StartsWith("[tool error: latin.txt is not UTF-8 text"));
  EXPECT_EQ(file("latin.txt"), "caf\xe9\n");
  EXPECT_THAT(edit("missing.txt", "a", "b"),
              StartsWith("[tool error: io error at " + (workdir_ / "missing.txt").string()));
  // The file goes away between the read and the write.
  const auto text = read_for_edit(*context_, "a.txt");
  ASSERT_TRUE(text);
  fs::remove(workdir_ / "a.txt");
  // Writing must not bring the removed file back, so the answer is "not found" and the path still
  // doesn't exist afterwards.
  EXPECT_EQ(write_with_backup(*context_, workdir_ / "a.txt", "a.txt", *text, "new"),
            "[not found: a.txt (it was removed before the edit could be written; nothing was "
            "written)]");
  EXPECT_FALSE(fs::exists(workdir_ / "a.txt"));
}

// The trash name is the last part of the path plus the time, without the folders. So a/b.txt and
// c/b.txt collide within one second, and the second gets a ".1" rather than replacing the first.
TEST_F(FileToolsTest, DeleteMovesIntoTheTrash) {
  folder_.write("myproj/a/b.txt", "first");
  EXPECT_EQ(run("delete_file", {{"path", "a/b.txt"}}),
            "[deleted a/b.txt \u2192 moved to .pellimar_trash/ (recoverable)]");
  // 1765962307 is 09:05:07 UTC.
  EXPECT_EQ(file(".pellimar_trash/b.txt.090507.trash"), "first");
  folder_.write("myproj/c/b.txt", "second");
  EXPECT_EQ(run("delete_file", {{"path", "c/b.txt"}}),
            "[deleted c/b.txt \u2192 moved to .pellimar_trash/ (recoverable)]");
  EXPECT_EQ(file(".pellimar_trash/b.txt.090507.trash"), "first");
  EXPECT_EQ(file(".pellimar_trash/b.txt.090507.1.trash"), "second");
  folder_.write("myproj/dir/x.txt", "x");
  // A folder is moved whole under one stamped name, with its contents keeping their own names
  // inside.
  EXPECT_EQ(run("delete_file", {{"path", "dir"}}),
            "[deleted dir \u2192 moved to .pellimar_trash/ (recoverable)]");
  EXPECT_EQ(file(".pellimar_trash/dir.090507.trash/x.txt"), "x");
  EXPECT_EQ(run("delete_file", {{"path", "dir"}}), "[not found: dir]");
  // With a launch folder, the trash lies in its trash subfolder instead of the work folder, and
  // the answer doesn't name the place.
  context_->launch_dir = folder_.folder("launch");
  folder_.write("myproj/d.txt", "d");
  EXPECT_EQ(run("delete_file", {{"path", "d.txt"}}), "[deleted d.txt (recoverable)]");
  EXPECT_EQ(read(folder_ / "launch/trash/d.txt.090507.trash"), "d");
}

TEST_F(FileToolsTest, ListDirHidesInternalNames) {
  for (const char* name : {"b", "a.bak", "A", ".agent_state.json", ".pellimar_trash/x",
                           ".qv_pending_images.json", ".bak", "c\xff"}) {
    folder_.write(fs::path("myproj/list") / name, "x");
  }
  // Names are in byte order, so the dot comes before "A" and "A" before "b". The byte FF isn't
  // valid UTF-8 and is shown as the replacement character.
  EXPECT_EQ(run("list_dir", {{"path", "list"}}), ".bak\nA\nb\nc\ufffd");
  EXPECT_EQ(run("list_dir", {{"path", "list/b"}}),
            "[not a dir: " + (workdir_ / "list/b").string() + "]");
  EXPECT_EQ(context_->outcome, ToolOutcome::error());
  fs::create_directories(workdir_ / "empty");
  EXPECT_EQ(run("list_dir", {{"path", "empty"}}), "");
  EXPECT_TRUE(is_internal_file("x.bak"));
  // The suffix rule needs something before ".bak", and it is case-sensitive, so ".bak" and "x.BAK"
  // both stay visible.
  EXPECT_FALSE(is_internal_file(".bak"));
  EXPECT_FALSE(is_internal_file("x.BAK"));
}

TEST_F(FileToolsTest, RunBashBacksUpWhatItChanges) {
  folder_.write("myproj/conf.txt", "old");
  const std::string answer = run("run_bash", {{"command", "sed -i s/old/new/ conf.txt"}});
  EXPECT_THAT(answer, StartsWith("[exit 0]\nSTDOUT:\n"));
  EXPECT_THAT(answer, HasSubstr("[backup of conf.txt kept beside each as .bak"));
  EXPECT_EQ(file("conf.txt"), "new");
  // The copy holds the old text, so it must have been taken before sed rewrote the file in place.
  EXPECT_EQ(file("conf.txt.bak"), "old");
}

// Has its own ledger and no tool context, so the backup rules are tested apart from the answers
// and outcomes of the tools.
class FileBackupsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  BackupLedger ledger_;
};

TEST_F(FileBackupsTest, BackupBeforeChange) {
  const fs::path work = folder_.folder("work");
  const fs::path backups = folder_ / "backups";
  folder_.write("work/x/y/a.txt", "a");
  folder_.write("work/z/a.txt", "z");
  folder_.write("work/.hidden", "h");
  folder_.write("work/old.bak", "b");
  folder_.write("outside.txt", "o");
  std::vector<std::string> names;
  backup_before_change(work / "x/y/a.txt", work, backups, names, ledger_);
  backup_before_change(work / "z/a.txt", work, backups, names, ledger_);
  backup_before_change(work / ".hidden", work, backups, names, ledger_);
  backup_before_change(work / "old.bak", work, backups, names, ledger_);
  backup_before_change(folder_ / "outside.txt", work, backups, names, ledger_);
  backup_before_change(work / "x/../x/y/missing.txt", work, backups, names, ledger_);
  // Two files named a.txt were copied, but the name is listed once. The hidden file, the .bak
  // file, the file outside the work folder and the missing one add nothing.
  EXPECT_THAT(names, ElementsAre("a.txt"));
  EXPECT_EQ(testing::readText(backups / "x/y/a.txt.bak"), "a");
  EXPECT_EQ(testing::readText(backups / "z/a.txt.bak"), "z");
  EXPECT_FALSE(fs::exists(backups / ".hidden.bak"));
  EXPECT_FALSE(fs::exists(folder_ / "outside.txt.bak"));
  // backup_path only works out a place: a file outside the work folder maps to the top of the
  // backups folder, although backup_before_change made no copy of it above.
  EXPECT_EQ(backup_path(folder_ / "outside.txt", work, backups), backups / "outside.txt.bak");
  EXPECT_EQ(backup_path(work / "a.txt", work, std::nullopt), work / "a.txt.bak");
}

}  // namespace
}  // namespace kavrik
