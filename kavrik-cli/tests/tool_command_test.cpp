/*
 * Checks the tool command at two levels. The ToolCommandContextTest cases build a ToolContext in
 * this process from a fixed environment and look at its fields. The ToolRun cases start the built
 * program in a temporary folder and compare exit status, output and error text exactly. Together
 * they fix a split: a refusal or tool error is a result, printed to standard output with status 0,
 * while bad arguments or an empty folder end the program with status 1 before a tool runs.
 */
#include "kavrik_cli/tool_command.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_agent/agent/permission_askers.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::ProcessOutcome;
using kavrik::testing::run_kavrik;
using std::chrono::seconds;

TEST(ToolCommandContextTest, TheShellLimitComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds limit;
  };
  // A plain number of seconds is taken, with or without a plus sign, and 0 stays a limit of zero.
  // Anything else quietly gives 120 seconds, including " 30", whose space is not trimmed, and
  // 18446744073709551616, which is 2^64 and one too large for 64 bits.
  const Case cases[] = {
      {std::nullopt, seconds(120)},
      {"+30", seconds(30)},
      {" 30", seconds(120)},
      {"0", seconds(0)},
      {"", seconds(120)},
      {"+", seconds(120)},
      {"-", seconds(120)},
      {"30s", seconds(120)},
      {"18446744073709551616", seconds(120)},
  };
  NeverAsker nobody;
  for (const Case& c : cases) {
    std::map<std::string, std::string> variables = {{"KAVRIK_HOME", "/tmp/kavrik-home"}};
    // The variable is added only when the case has a value, so unset and set to empty are tested
    // separately.
    if (c.value) variables["AGENT_BASH_TIMEOUT"] = *c.value;
    const ToolContext context =
        tool_command_context("/work/here", nobody, Config::defaults(), fixed_env(variables));
    EXPECT_EQ(context.bash_timeout, c.limit) << c.value.value_or("(unset)");
  }
}

TEST(ToolCommandContextTest, FoldersSafetyAndNoHooks) {
  base::testing::TempDir temp("kavrik-tool");
  // A hook file in the home stays unread: a direct call runs no hook.
  temp.write("home/hooks.json",
             R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"type":"command",)"
             R"("command":"exit 2"}]}]}})");
  NeverAsker nobody;
  const ToolContext context =
      tool_command_context("/work/here", nobody, Config::defaults(),
                           fixed_env({{"KAVRIK_HOME", (temp / "home").string()},
                                      {"AGENT_UNATTENDED", "1"},
                                      {"AGENT_ALLOW_DIRS", "/data;;/more"}}));
  EXPECT_EQ(context.workdir, "/work/here");
  EXPECT_EQ(context.launch_dir, "/work/here");
  EXPECT_EQ(context.home_dir, temp / "home");
  EXPECT_FALSE(context.program_dir.empty());
  EXPECT_TRUE(context.gate.policy().unattended);
  // The list is split at semicolons and the empty entry between the two in "/data;;/more" is
  // dropped.
  EXPECT_EQ(context.gate.policy().allowed_dirs, (std::vector<std::string>{"/data", "/more"}));
  EXPECT_TRUE(context.hooks.hooks.empty());
  EXPECT_NE(context.web, nullptr);
  EXPECT_EQ(context.mcp, nullptr);
}

class ToolRun : public ::testing::Test {
 protected:
  // emplace leaves an existing key alone, so a test that passes its own HOME or KAVRIK_HOME keeps
  // it. The child starts in the temporary folder, which is what relative --workdir values such as
  // "work/sub" resolve against.
  ProcessOutcome run(const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {}) {
    env.emplace("HOME", temp_.path().string());
    env.emplace("KAVRIK_HOME", (temp_ / "kavrik-home").string());
    return run_kavrik(args, env, "", temp_.path());
  }
  // The fixture is built anew for each test, so files written by one are not seen by another.
  base::testing::TempDir temp_{"kavrik-tool"};
};

TEST_F(ToolRun, ResultsArePrintedWithOneLineFeed) {
  temp_.write("work/notes.txt", "first line\nsecond line\n");
  temp_.write("work/sub/inner.txt", "inner\n");
  // A hook that would block every read: a direct call runs no hook.
  temp_.write("kavrik-home/hooks.json",
              R"({"hooks": {"PreToolUse": [{"matcher": "read_file", "hooks": [{"type": )"
              R"("command", "command": "echo '{\"decision\":\"block\",\"reason\":\"no\"}'"}]}]}})");
  const std::string work = (temp_ / "work").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  // One line feed is added after the result even if it already ends in one: inner.txt holds
  // "inner\n" and prints as "inner\n\n". In the printf case the command's own "a\nb\n\n" is
  // followed by "\nSTDERR:\n", an empty error text and then the added line feed.
  const Case cases[] = {
      {"a multi-line result",
       {"tool", "run_bash", R"({"command":"printf 'a\nb\n\n'"})", "--workdir", work},
       "[exit 0]\nSTDOUT:\na\nb\n\n\nSTDERR:\n\n"},
      {"a foreign alias",
       {"tool", "cat", R"({"path":"notes.txt"})", "--workdir", work},
       "first line\nsecond line\n\n"},
      {"a relative folder",
       {"tool", "read_file", R"( {"path":"inner.txt"} )", "--workdir", "work/sub"},
       "inner\n\n"},
      {"no arguments", {"tool", "list_dir", "--workdir", "work/sub"}, "inner.txt\n"},
      {"a folder that does not exist",
       {"tool", "list_dir", "--workdir", "nowhere"},
       "[not a dir: " + (temp_ / "nowhere").string() + "/.]\n"},
      {"arguments that are not an object",
       {"tool", "read_file", "[1,2]", "--workdir", work},
       "[tool error: tool `read_file`: arguments must be a JSON object]\n"},
      {"an unknown tool", {"tool", "nosuch_tool", "--workdir", work}, "[unknown tool]\n"},
      {"a refused command",
       {"tool", "run_bash", R"({"command":"rm -rf /"})", "--workdir", work},
       "[safety gate: the command contains a dangerous operation; refused. Original command: "
       "rm -rf /]\n"},
      {"a path outside the folder",
       {"tool", "read_file", R"({"path":"/etc/hostname"})", "--workdir", work},
       "[safety gate: read_file on /etc/hostname is outside the working directory " + work +
           "; refused.]\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run(c.args);
    // Holds for the refused, unknown and malformed calls too; only the printed text tells them
    // from a success.
    EXPECT_EQ(outcome.status, 0) << c.name << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
  }
}

TEST_F(ToolRun, FailuresComeBeforeAnyToolRuns) {
  const std::string made = (temp_ / "made.txt").string();
  // The closing brace is left off on purpose. The text is 32 bytes long, so the parser reports the
  // end of input at byte 33, and adding "}" makes the call valid.
  const std::string create = R"({"path":"made.txt","content":"x")";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"arguments that are not JSON",
       {"tool", "create_file", create, "--workdir", "."},
       "Error: parsing tool arguments as JSON\n\nCaused by:\n    0: invalid JSON at byte 33 "
       "(line 1, column 32): syntax error while parsing object - unexpected end of input; "
       "expected '}'\n"},
      {"an empty folder",
       {"tool", "create_file", create + "}", "--workdir", ""},
       "Error: cannot make an empty path absolute\n"},
      {"both: the arguments are read first",
       {"tool", "create_file", "{", "--workdir", ""},
       "Error: parsing tool arguments as JSON\n\nCaused by:\n    0: invalid JSON at byte 2 "
       "(line 1, column 1): syntax error while parsing object key - unexpected end of input; "
       "expected string literal\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
  }
  // One check after the loop covers every case, as they would all create this same file.
  EXPECT_FALSE(std::filesystem::exists(made));
  // The same call with its arguments whole does run.
  const ProcessOutcome made_now = run({"tool", "create_file", create + "}", "--workdir", "."});
  EXPECT_EQ(made_now.status, 0) << made_now.err;
  EXPECT_TRUE(std::filesystem::exists(made)) << made_now.out;
}

}  // namespace
}  // namespace kavrik::cli
