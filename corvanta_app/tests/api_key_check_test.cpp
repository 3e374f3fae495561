/*
 * Tests the parsing of a version and the refusal text directly, then runs the whole check against
 * small shell scripts. shim() writes a script that notes its run and becomes the fake agent with a
 * chosen version; check() starts the check and answer() runs the loop until the callback comes. An
 * answer of nullopt means no problem, and that also covers a program that can't run, has
 * arguments, names no version or hangs. The loop is built on a manual clock, so the hang test
 * steps through the time limit instead of waiting for it.
 */
#include "corvanta_app/api_key_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "support/event_wait.h"
#include "support/inherited_pipe.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The advice where clearing the setting can't help: there is no bundled program, or the refused
// one is the bundled one itself.
const std::string kUpdate = "Update it, or name a newer one under Advanced in the agent settings.";
// The advice where a bundled program exists and the refused one is a different file.
const std::string kClear =
    "Clear \"Agent program\" under Advanced in the agent settings to use the one in this app, "
    "or update that one.";

TEST(KavrikVersion, IsTheFirstVersionNamedInTheOutput) {
  struct Case {
    std::string output;
    std::optional<KavrikVersion> version;
  };
  // The first full match wins and leading zeros are dropped, so 00.05.010 reads as 0.5.10 and the
  // later 9.9.9 is ignored. Two parts, a capital K or a number too large to hold give no version.
  const Case cases[] = {
      {"kavrik 0.4.9 (fake)\n", KavrikVersion{0, 4, 9}},
      {"banner\nkavrik 00.05.010\nkavrik 9.9.9", KavrikVersion{0, 5, 10}},
      {"kavrik 1.2\n", std::nullopt},
      {"Kavrik 1.2.3\n", std::nullopt},
      {"", std::nullopt},
      {"kavrik 1.99999999999999999999999.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kavrikVersionIn(c.output), c.version) << c.output;
}

TEST(ApiKeyProblemText, RefusesVersionsBelowTheMinimumWithTheRightAdvice) {
  const std::string program = "/home/ann/bin/kavrik";
  const std::string bundled = "/opt/vemilota/Helpers/kavrik";
  const std::string head =
      "kavrik 0.4.9 (/home/ann/bin/kavrik) cannot use an API key: that "
      "needs kavrik 0.5.1 or later. ";
  EXPECT_EQ(apiKeyProblemText({0, 4, 9}, program, std::nullopt), head + kUpdate);
  EXPECT_EQ(apiKeyProblemText({0, 4, 9}, program, bundled), head + kClear);
  EXPECT_EQ(apiKeyProblemText({0, 4, 9}, bundled, bundled),
            "kavrik 0.4.9 (/opt/vemilota/Helpers/kavrik) cannot use an API key: that needs "
            "kavrik 0.5.1 or later. " +
                kUpdate);
  // 0.5.1 is the lowest version accepted, so 0.5.0 is still refused.
  EXPECT_TRUE(apiKeyProblemText({0, 5, 0}, program, std::nullopt));
  EXPECT_FALSE(apiKeyProblemText({0, 5, 1}, program, std::nullopt));
  EXPECT_FALSE(apiKeyProblemText({1, 0, 0}, program, bundled));
  // Parts compare as numbers: 10 is above 5, while a comparison as text would put 0.10.0 below
  // 0.5.1.
  EXPECT_FALSE(apiKeyProblemText({0, 10, 0}, program, bundled));
}

class ApiKeyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureQtApp();
    // An environment without variables keeps the machine's own settings out of the result.
    _places.env = [](std::string_view) { return std::nullopt; };
    _places.root = _temp.path() / "settings";
  }
  // A shell script that runs the fake agent with these variables set.
  std::string shim(const std::string& name, const std::string& variables) {
    const fs::path path = _temp.path() / name;
    // exec puts the fake agent in the shell's place under the same process id, so killing the
    // started process hits the agent itself. The line in ran.txt is what ran() looks for.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo ran >> '" << (_temp.path() / "ran.txt").string() << "'\n"
                        << variables << " exec '" << FAKE_KAVRIK_PROGRAM << "' \"$@\"\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // Starts the check; fails the test when it answers inside the call.
  void check(const std::vector<std::string>& words, base::Duration limit = 10s) {
    // A test may check several times; without the reset, an earlier answer would pass for the new
    // one.
    _answer.reset();
    apiKeyProblem(
        _loop, words, _places,
        [this](std::optional<std::string> problem) { _answer = std::move(problem); }, limit);
    EXPECT_FALSE(_answer) << "answered inside the call";
  }
  // On a timeout it returns "<no answer>", which can't be mistaken for nullopt, the answer that
  // there is no problem.
  std::optional<std::string> answer() {
    EXPECT_TRUE(testing::waitFor(_loop, [&] { return _answer.has_value(); }));
    return _answer.value_or(std::optional<std::string>("<no answer>"));
  }
  bool ran() const { return fs::exists(_temp.path() / "ran.txt"); }

  base::testing::TempDir _temp{"api-key-check"};
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  AgentPlaces _places;
  // The outer optional is empty until the callback comes; the inner one is empty when the callback
  // reports no problem.
  std::optional<std::optional<std::string>> _answer;
};

TEST_F(ApiKeyCheckTest, AnOldKavrikIsRefusedAndANewOneIsNot) {
  const std::string old = shim("old-kavrik", "FAKE_KAVRIK_VERSION=0.4.9");
  check({old});
  EXPECT_EQ(answer(), "kavrik 0.4.9 (" + old +
                          ") cannot use an API key: that needs kavrik 0.5.1 or later. " + kUpdate);
  check({shim("kavrik-0.5.1", "FAKE_KAVRIK_VERSION=0.5.1")});
  EXPECT_EQ(answer(), std::nullopt);
  check({shim("kavrik-1", "FAKE_KAVRIK_VERSION=1.0.0")});
  EXPECT_EQ(answer(), std::nullopt);
  check({shim("no-version", "FAKE_KAVRIK_VERSION=unknown")});
  EXPECT_EQ(answer(), std::nullopt);
  check({FAKE_KAVRIK_PROGRAM});
  EXPECT_EQ(answer(), std::nullopt) << "the fake's own version is new";
}

TEST_F(ApiKeyCheckTest, AdvisesClearingTheSettingWhenTheRunTreeHasItsOwnKavrik) {
  fs::create_directories(_temp.path() / "tree" / "bin");
  fs::create_directories(_temp.path() / "tree" / "Helpers");
  // An empty file that isn't executable is enough: it only has to exist at Helpers/kavrik, beside
  // the bin folder of the executable.
  std::ofstream(_temp.path() / "tree" / "Helpers" / "kavrik") << "";
  _places.executable = _temp.path() / "tree" / "bin" / "Vemilota";
  const std::string old = shim("old-kavrik", "FAKE_KAVRIK_VERSION=0.5.0");
  check({old});
  EXPECT_EQ(answer(), "kavrik 0.5.0 (" + old +
                          ") cannot use an API key: that needs kavrik 0.5.1 or later. " + kClear);
}

// The script reports a version that would be refused, so nullopt already hints that it wasn't
// asked; the missing ran.txt proves it.
TEST_F(ApiKeyCheckTest, OnlyABareProgramIsRun) {
  const std::string old = shim("old-kavrik", "FAKE_KAVRIK_VERSION=0.4.9");
  check({old, "--flag"});
  EXPECT_EQ(answer(), std::nullopt);
  check({});
  EXPECT_EQ(answer(), std::nullopt);
  EXPECT_FALSE(ran());
}

TEST_F(ApiKeyCheckTest, AProgramThatCannotRunGivesNoProblem) {
  check({(_temp.path() / "missing").string()});
  EXPECT_EQ(answer(), std::nullopt);
  const fs::path plain = _temp.path() / "not-executable";
  // The text would read as an old version, so nullopt shows that the file's content is not taken
  // for output.
  std::ofstream(plain) << "kavrik 0.1.0\n";
  check({plain.string()});
  EXPECT_EQ(answer(), std::nullopt);
}

TEST_F(ApiKeyCheckTest, AProgramThatHangsIsGivenUpAfterTheLimitAndKilled) {
  testing::InheritedPipe pipe;
  // The pipe has to exist before the program starts, so that the program inherits its write end.
  // Version 0.1.0 would be refused if it were read, so nullopt here means that the check gave up.
  check({shim("hangs", "FAKE_KAVRIK_VERSION=0.1.0 FAKE_KAVRIK_HANG=1")});
  // The test's own write end must be closed, or the wait at the end would go on seeing a holder.
  pipe.dropWriteEnd();
  // 9,999 ms is just short of the default limit of 10 s; the further 1 ms below reaches it.
  _loop.runFor(9'999ms);
  _loop.runUntilIdle();
  EXPECT_FALSE(_answer);
  _loop.runFor(1ms);
  EXPECT_EQ(answer(), std::nullopt);
  // The program (the only other holder of the write end) is gone.
  EXPECT_TRUE(pipe.waitForAllHoldersGone());
}

}  // namespace
}  // namespace corvanta
