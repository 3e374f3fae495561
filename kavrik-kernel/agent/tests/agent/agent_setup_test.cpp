/*
 * Checks the small decisions taken while an agent is set up: time limit, branch name, programs
 * found, slim output and the words of the engine line. Each is a free function called on its own,
 * so no agent or server is needed. Settings come from fixed maps in place of the real environment,
 * and the tests that need files build them in a folder of their own.
 */
#include "kavrik_agent/agent/agent_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder named after the seed and the test. It is removed before as well as
// after, so remains of an aborted run cannot change a result.
class AgentSetupFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() /
        ("kavrik_agent_setup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Makes the parent folders first. The stream is a temporary that closes at the end of its
  // statement, so the file is complete when the function returns.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path root_;
};

TEST(AgentSetupTest, BashTimeoutWords) {
  using std::chrono::seconds;
  // The most whole seconds that fit into 64-bit nanoseconds, 9223372036; larger values are cut
  // down to this.
  const auto largest = std::chrono::duration_cast<seconds>(std::chrono::nanoseconds::max());
  struct Case {
    std::optional<std::string> value;
    seconds expected;
  };
  // Digits with at most one plus sign are accepted; spaces, a minus or a fraction give the default
  // of 120. 18446744073709551615 is the largest unsigned 64-bit number, so it is read and cut to
  // the limit, while one more cannot be read and gives 120. Zero is kept as zero.
  const std::vector<Case> cases = {
      {std::nullopt, seconds(120)},
      {"+30", seconds(30)},
      {"30", seconds(30)},
      {" 30", seconds(120)},
      {"30 ", seconds(120)},
      {"-5", seconds(120)},
      {"0", seconds(0)},
      {"+", seconds(120)},
      {"", seconds(120)},
      {"++3", seconds(120)},
      {"3.5", seconds(120)},
      {"18446744073709551615", largest},
      {"18446744073709551616", seconds(120)},
      {"9223372036", seconds(9223372036)},
      {"9223372037", largest},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.value) vars["AGENT_BASH_TIMEOUT"] = *c.value;
    EXPECT_EQ(bash_timeout_from_env(fixed_env(vars)), c.expected) << c.value.value_or("<unset>");
  }
}

// No value means no repository; an empty string means a repository whose branch is unknown. A HEAD
// with a bare commit and a missing HEAD both give the empty string, and a slash in a branch name
// is kept.
TEST_F(AgentSetupFolder, GitBranch) {
  EXPECT_EQ(git_branch_of(root_), std::nullopt);

  write(root_ / ".git" / "HEAD", "ref: refs/heads/feature/x\n");
  EXPECT_EQ(git_branch_of(root_), std::optional<std::string>("feature/x"));

  write(root_ / ".git" / "HEAD", "3f2a9c0d1e4b5a6978877665544332211aabbccd\n");
  EXPECT_EQ(git_branch_of(root_), std::optional<std::string>(""));

  fs::remove(root_ / ".git" / "HEAD");
  EXPECT_EQ(git_branch_of(root_), std::optional<std::string>(""));
}

// The path inside the file is not followed, so such a folder counts as a repository without a
// known branch.
TEST_F(AgentSetupFolder, GitAsFileIsEmptyBranch) {
  write(root_ / ".git", "gitdir: ../elsewhere/.git/worktrees/a\n");
  EXPECT_EQ(git_branch_of(root_), std::optional<std::string>(""));
}

// The result follows the function's own order, not that of the PATH or of the files: rg comes
// second although its folder is last. The doubled colon leaves an empty entry, which must not stop
// the search.
TEST_F(AgentSetupFolder, DeveloperProgramsInListOrder) {
  for (const char* name : {"make", "git", "jq", "bd"}) write(root_ / "bin" / name, "");
  write(root_ / "other" / "rg", "");
  const std::string path = (root_ / "bin").string() + "::" + (root_ / "other").string();
  EXPECT_EQ(detect_developer_programs(fixed_env({{"PATH", path}})),
            (std::vector<std::string>{"git", "rg", "jq", "make", "bd"}));
  EXPECT_TRUE(detect_developer_programs(fixed_env({})).empty());
}

// An explicit choice wins over the configured mode. Auto is on up to and including 32768, so 32769
// is the first size that turns it off.
TEST(AgentSetupTest, SlimOutput) {
  EXPECT_TRUE(effective_slim_output(std::nullopt, SlimOutput::Auto, 32768));
  EXPECT_FALSE(effective_slim_output(std::nullopt, SlimOutput::Auto, 32769));
  EXPECT_TRUE(effective_slim_output(std::nullopt, SlimOutput::On, 1u << 20));
  EXPECT_FALSE(effective_slim_output(std::nullopt, SlimOutput::Off, 1024));
  EXPECT_FALSE(effective_slim_output(false, SlimOutput::On, 1024));
  EXPECT_TRUE(effective_slim_output(true, SlimOutput::Off, 1u << 20));
}

// The choices are filled by position, and some set two flags to pin which source is named:
// --backend wins over local_backend, and the configured backend over cloud.
TEST(AgentSetupTest, EngineLines) {
  struct Case {
    std::string text;
    EngineChoice choice;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Ollama · http://127.0.0.1:11434", {}, "Ollama · http://127.0.0.1:11434 (from default)"},
      {"LM Studio · http://127.0.0.1:1234/v1",
       {true, false, false, true},
       "LM Studio · http://127.0.0.1:1234/v1 (from --backend)"},
      {"x", {false, true, true, false}, "x (from config.json backend)"},
      {"cloud · m (https://api.example.org/v1)",
       {false, false, true, false},
       "cloud · m (https://api.example.org/v1) (from config.json cloud)"},
      {"y", {false, false, false, true}, "y (from config.json local_backend)"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_line(c.text, c.choice), c.expected);
}

// Looks for the test program by name, so renaming that binary breaks this test.
TEST(AgentSetupTest, ProgramFolderIsTheTestBinarysFolder) {
  const fs::path folder = program_folder();
  EXPECT_TRUE(fs::exists(folder / "kavrik_agent_tests")) << folder;
}

}  // namespace
}  // namespace kavrik
