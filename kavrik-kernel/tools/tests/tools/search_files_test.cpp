/*
 * Covers search_files: the order of the walk, its limits, which files it leaves out, and how
 * patterns meet line text. The tests write small trees below the working folder, run the tool
 * through run_tool_call and compare its list of path, line number and excerpt. Since the search
 * stops at a fixed number of hits, the walk order decides which hits are reported.
 */
#include "kavrik_tools/tools/search_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

class SearchFilesTest : public testing::ToolFixture {
 protected:
  std::string search(const std::string& pattern, const std::string& path = ".") {
    return run_tool_call(*context_, "search_files", {{"path", path}, {"pattern", pattern}});
  }
  void file(const std::string& relative, std::string_view text) {
    folder_.write("myproj/" + relative, text);
  }
};

// A folder's own files come before its subfolders, so z.txt precedes a_dir. Paths are relative to
// the searched folder, and the excerpt loses its outer blanks and the carriage return.
TEST_F(SearchFilesTest, FilesBeforeFoldersInPathOrder) {
  file("a_dir/inner.txt", "needle in a folder\n");
  file("z.txt", "  needle at the end  \r\n");
  file("b.txt", "one\nneedle two\n");
  EXPECT_EQ(search("needle"),
            "b.txt:2: needle two\n"
            "z.txt:1: needle at the end\n"
            "a_dir/inner.txt:1: needle in a folder");
  EXPECT_EQ(search("needle", "a_dir"), "inner.txt:1: needle in a folder");
  EXPECT_EQ(search("needle", (workdir_ / "a_dir").string()), "inner.txt:1: needle in a folder");
}

TEST_F(SearchFilesTest, TwentyHitsStopTheSearch) {
  std::string text;
  for (int i = 1; i <= 30; ++i) {
    text += "match " + std::to_string(i) + "\n";
  }
  file("a.txt", text);
  file("b.txt", "match in b\n");
  const std::string answer = search("match");
  // Twenty hits joined by line feeds contain 19 of them. The hit in b.txt is not reached, as a.txt
  // uses up the limit.
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 19);
  EXPECT_THAT(answer, StartsWith("a.txt:1: match 1\na.txt:2: match 2\n"));
  EXPECT_TRUE(answer.ends_with("a.txt:20: match 20"));
}

// The limit follows name order, so f200 is searched and f250 is not. It is counted per folder,
// which is why the file in sub is still found.
TEST_F(SearchFilesTest, TwoHundredFilesPerFolder) {
  for (int i = 1; i <= 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    file(std::string("many/") + name, i == 250 || i == 200 ? "target\n" : "nothing\n");
  }
  file("many/sub/deep.txt", "target\n");
  EXPECT_EQ(search("target", "many"), "f200.txt:1: target\nsub/deep.txt:1: target");
}

// Offset 7999 is the last byte probed and 8000 the first one beyond it. A zero byte after the
// probe does not stop the file from being searched as text.
TEST_F(SearchFilesTest, BinaryProbeCoversTheFirst8000Bytes) {
  std::string early(8100, 'a');
  early[7999] = '\0';
  std::string late(8100, 'a');
  late[8000] = '\0';
  early += "\nfindme\n";
  late += "\nfindme\n";
  file("early.dat", early);
  file("late.dat", late);
  EXPECT_EQ(search("findme"), "late.dat:2: findme");
}

// Blanks are trimmed before the cut to 100 characters. The cut starts at the beginning of the
// line, so a match further along, like this one, is not in the excerpt.
TEST_F(SearchFilesTest, ExcerptIsTrimmedAndCut) {
  file("long.txt", "\t   " + std::string(150, 'k') + "X" + std::string(150, 'k') + "  ");
  EXPECT_EQ(search("X"), "long.txt:1: " + std::string(100, 'k'));
}

// The rules apply to folders as well as files: old.bak hides everything below it.
TEST_F(SearchFilesTest, InternalAndSkippedNamesAreLeftOut) {
  for (const char* name :
       {"a.bak", ".agent_state.json", ".qv_pending_images.json", "node_modules/x.js", ".git/config",
        "old.bak/inside.txt", ".pellimar_trash/gone.txt", ".hg/x", ".jj/x", ".svn/x", ".beads/x"}) {
    file(name, "secret\n");
  }
  file("visible.txt", "secret\n");
  EXPECT_EQ(search("secret"), "visible.txt:1: secret");
}

TEST_F(SearchFilesTest, CaseSensitiveAndUnicodeAware) {
  file("u.txt", "straße\nSTRASSE\nnaïve café\n");
  EXPECT_EQ(search("Straße"), "(no matches)");
  EXPECT_EQ(search("^\\w+\\s\\w+$"), "u.txt:3: naïve café");
  EXPECT_EQ(search("\\p{Lu}{7}"), "u.txt:2: STRASSE");
  // Each invalid byte becomes its own replacement character, so a single dot cannot match the two
  // of them.
  file("bad.txt", "ok \xff\xfe bytes\n");
  EXPECT_EQ(search("ok . bytes"), "(no matches)");
  EXPECT_EQ(search("ok \\x{FFFD}\\x{FFFD} bytes"), "bad.txt:1: ok \ufffd\ufffd bytes");
}

TEST_F(SearchFilesTest, LinesSplitAtLineFeedsOnly) {
  file("e.txt", "a\n");
  EXPECT_EQ(search("^$"), "e.txt:2: ");
  file("e.txt", "a\r\nb");
  EXPECT_EQ(search("a\\r$"), "e.txt:1: a");
}

TEST_F(SearchFilesTest, BadPatternsAndRoots) {
  file("a.txt", "plain!\n" + std::string(40, 'a') + "!\n");
  EXPECT_THAT(search("[unclosed"), StartsWith("[tool error: "));
  // The nested repetition tries a huge number of ways to split forty letters before failing at the
  // exclamation mark. The tool must report the limit and the place, not pass it off as no match.
  EXPECT_EQ(search("^(\\w+\\s?)+$"),
            "[tool error: the pattern needs too much backtracking (match limit reached at "
            "a.txt:2); simplify it]");
  EXPECT_EQ(search("a", "missing"), "(no matches)");
  EXPECT_EQ(search("a", "a.txt"), "(no matches)");
}

// One link leads to the parent folder and the other to top itself. The file must be listed once,
// under its direct path.
TEST_F(SearchFilesTest, LinkCyclesAreWalkedOnce) {
  file("top/x.txt", "hit\n");
  folder_.link("myproj/top/loop", "..");
  folder_.link("myproj/top/self", ".");
  EXPECT_EQ(search("hit", "top"), "x.txt:1: hit");
}

}  // namespace
}  // namespace kavrik
