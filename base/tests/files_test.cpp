#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "base/testing/temp_dir.h"

using base::testing::TempDir;

using namespace base;

namespace {
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}
}  // namespace

TEST(Files, AtomicWriteReplacesAndReadsBack) {
  TempDir dir;
  auto path = dir / "a.json";
  ASSERT_TRUE(writeFileAtomic(path, "one"));
  ASSERT_TRUE(writeFileAtomic(path, "two"));
  EXPECT_EQ(*readFile(path), "two");
  // Left unsynced, the replacement is still whole and in place.
  ASSERT_TRUE(writeFileAtomic(path, "three", {.sync = false}));
  EXPECT_EQ(*readFile(path), "three");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, ModeIsExactWhenAskedAndKeptOtherwise) {
  TempDir dir;
  auto secret = dir / "config.json";
  ASSERT_TRUE(writeFileAtomic(secret, "{}", {.mode = 0600}));
  EXPECT_EQ(modeOf(secret), 0600u);
  auto kept = dir / "kept.txt";
  ASSERT_TRUE(writeFileAtomic(kept, "x"));
  ::chmod(kept.c_str(), 0640);
  ASSERT_TRUE(writeFileAtomic(kept, "y"));
  EXPECT_EQ(modeOf(kept), 0640u);
}

TEST(Files, AnUnsyncedWriteLeavesWhatIsNotARegularFileAlone) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder/inside");
  EXPECT_FALSE(writeFileAtomic(dir / "folder", "x", {.sync = false}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder/inside"));
  // A link is replaced by the file; what it points at stays.
  ASSERT_TRUE(writeFileAtomic(dir / "target", "kept"));
  std::filesystem::create_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(writeFileAtomic(dir / "link", "new", {.sync = false}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(*readFile(dir / "link"), "new");
  EXPECT_EQ(*readFile(dir / "target"), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(Files, CreatesParentsWhenAsked) {
  TempDir dir;
  auto nested = dir / "a/b/c.txt";
  EXPECT_FALSE(writeFileAtomic(nested, "x"));
  EXPECT_TRUE(writeFileAtomic(nested, "x", {.createParents = true}));
}

TEST(Files, ReadErrors) {
  TempDir dir;
  EXPECT_EQ(readFile(dir / "none").error().code, "not_found");
  ASSERT_TRUE(writeFileAtomic(dir / "big", std::string(100, 'x')));
  EXPECT_EQ(readFile(dir / "big", 99).error().code, "too_large");
  EXPECT_EQ(readFile(dir / "big", 100)->size(), 100u);
}

TEST(Files, KilledWriterLeavesTheOldFileWhole) {
  TempDir dir;
  auto path = dir / "state.json";
  std::string old(1 << 20, 'o');
  ASSERT_TRUE(writeFileAtomic(path, old));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Writes a large replacement, then reports in and waits to be killed
    // before renaming: the pipe write stands in for the moment between the
    // write and the rename.
    std::string fresh(8 << 20, 'n');
    auto temp = path;
    temp += ".partial.tmp";
    std::ofstream(temp) << fresh;
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(*readFile(path), old);
  // A child killed inside writeFileAtomic itself, once it has reported that
  // the new text is written and synced but not yet renamed, leaves the old
  // file too, and its temporary file beside it.
  child = ::fork();
  if (child == 0) {
    AtomicWriteOptions options;
    options.TEST_beforeRename = [&] {
      char reached = 1;
      (void)!::write(ready[1], &reached, 1);
      ::pause();
    };
    (void)writeFileAtomic(path, std::string(4 << 20, 'n'), options);
    _exit(0);
  }
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(*readFile(path, 16 << 20), old);
  std::size_t leftOver = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".tmp" &&
        entry.path().filename().string().starts_with("state.json.") &&
        entry.path().filename().string() != "state.json.partial.tmp") {
      ++leftOver;
      EXPECT_EQ(std::filesystem::file_size(entry.path()), std::size_t{4} << 20);
    }
  }
  EXPECT_EQ(leftOver, 1u);
}
