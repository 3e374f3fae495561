// Where an import finds its file: HOME for "~/", the working folder before
// the application folder, and the base name of a vanished absolute path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corvanta_core/data/data.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

// Changes the working folder and HOME, which belong to the whole process, so TearDown has to put
// both back or later tests would inherit them.
class FindFileTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    _cwd = fs::current_path();
    // Copied into a string because the setenv below may invalidate the pointer. An empty optional
    // records that HOME was not set at all, which differs from set to nothing.
    if (const char* home = std::getenv("HOME")) _home = home;
    _work = _root + "/work";
    fs::create_directories(_work);
    fs::create_directories(_root + "/home/Downloads");
    fs::create_directories(_folder + "/agent");
    setenv("HOME", (_root + "/home").c_str(), 1);
    // Entering a folder that does not exist throws, so this follows its creation.
    fs::current_path(_work);
  }

  void TearDown() override {
    // Leaves the test's folder before the parent's teardown runs.
    fs::current_path(_cwd);
    if (_home) {
      setenv("HOME", _home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    DataTest::TearDown();
  }

  static std::string touch(const std::string& path) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned.
    std::ofstream(path) << "name\nA\n";
    return path;
  }

  fs::path _cwd;
  std::optional<std::string> _home;
  std::string _work;
};

TEST_F(FindFileTest, TildeMeansTheHomeFolder) {
  const std::string path = touch(_root + "/home/Downloads/x.csv");
  // The spaces around the path are dropped before the tilde is looked at.
  EXPECT_EQ(Data(*_app).anyFile(" ~/Downloads/x.csv "), fs::path(path));
}

TEST_F(FindFileTest, TheWorkingFolderComesBeforeTheApplicationFolder) {
  touch(_folder + "/x.csv");
  const std::string inWork = touch(_work + "/x.csv");
  // Both folders hold an x.csv here. Once the one in the working folder is removed, the same call
  // finds the other.
  EXPECT_EQ(Data(*_app).anyFile("x.csv"), fs::path(inWork));
  fs::remove(inWork);
  // Both sides are made canonical, so a symbolic link or a relative part in either path does not
  // matter.
  EXPECT_EQ(fs::canonical(Data(*_app).anyFile("x.csv")), fs::canonical(_folder + "/x.csv"));
}

TEST_F(FindFileTest, AVanishedAbsolutePathFallsBackToItsBaseName) {
  const std::string inAgent = touch(_folder + "/agent/y.csv");
  // Nothing exists under /gone, so only y.csv is left to look for, and it is found in the
  // application's agent folder.
  EXPECT_EQ(fs::canonical(Data(*_app).anyFile("/gone/away/y.csv")), fs::canonical(inAgent));
  // This file lies in neither the working folder nor the application folder but in `_root`, the
  // parent of the working folder, which is searched too.
  touch(_root + "/z.csv");
  EXPECT_EQ(fs::canonical(Data(*_app).anyFile("z.csv")), fs::canonical(_root + "/z.csv"));
}

TEST_F(FindFileTest, NothingFoundNamesThePathAsWritten) {
  try {
    (void)Data(*_app).anyFile("~/nope.csv");
    ADD_FAILURE() << "found a file that does not exist";
  } catch (const OpError& error) {
    // The message keeps the tilde unexpanded, as the person typed it.
    EXPECT_EQ(error.text(), "error no_file: no file \"~/nope.csv\"");
  }
}

}  // namespace
}  // namespace corvanta::testing
