/*
 * Puts entries into a temporary folder and asks session_files_exist whether the id "s" is taken
 * there, first with one entry at a time, then with names that must not count.
 */
#include "kavrik_conversation/sessions/session_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::TempFolder;

TEST(SessionFilesExistTest, FiveSuffixesTakeAnIdAndNothingElseDoes) {
  TempFolder folder;
  const std::vector<std::string> taking = {"s.json", "s.meta.json", "s.state.json",
                                           "s.transcript.jsonl"};
  for (const std::string& name : taking) {
    // The unnamed stream closes at the end of the statement, so the file is on disk before the
    // check.
    std::ofstream(folder.path() / name) << "x";
    EXPECT_TRUE(session_files_exist(folder.path(), "s")) << name;
    fs::remove(folder.path() / name);
  }
  fs::create_directories(folder.path() / "s.files");
  EXPECT_TRUE(session_files_exist(folder.path(), "s"));
  fs::remove(folder.path() / "s.files");
  // These lie in the folder together, so one false answer covers them all; "s2.json" shows that a
  // longer id with the same start does not count.
  for (const std::string name : {"s.asking.json", "s.log", "s.todo.json", "s", "s2.json"}) {
    std::ofstream(folder.path() / name) << "x";
  }
  EXPECT_FALSE(session_files_exist(folder.path(), "s"));
  EXPECT_FALSE(session_files_exist(folder.path() / "missing", "s"));
}

}  // namespace
}  // namespace kavrik
