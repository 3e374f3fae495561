/*
 * Runs real shell commands as hooks and checks what the runner makes of their exit codes, output
 * and running time. A test fills the fixture's HookSet through add, then calls the runner, mostly
 * through pre, and compares the HookResult: context, notes and an optional blocking reason, in
 * that order. What a hook itself saw or did is learned from files it leaves in its working folder,
 * the temporary folder of the test. Tests that try several hooks in turn clear the list between
 * them, because hooks added earlier would run first.
 */
#include "kavrik_tools/hooks/hook_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// base_env replaces the environment of the test process, so a hook's result doesn't depend on the
// machine's own variables. PATH has to be there for cat, head, tr and sleep to be found.
class HookRunnerTest : public ::testing::Test {
 protected:
  HookRunnerTest() {
    hooks_.cwd = folder_.path().string();
    hooks_.session_id = "s1";
    hooks_.sources = {"/home/u/.kavrik/hooks.json"};
    options_.output_grace = 200ms;
    options_.base_env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"KAVRIK_API_KEY", "secret"}, {"KAVRIK_CLOUD_API_KEY", "c"}};
  }

  void add(HookEvent event, std::string command, std::optional<std::string> matcher = {},
           std::chrono::nanoseconds timeout = 60s) {
    std::optional<base::Regex> regex;
    if (matcher) {
      // The group keeps the anchors around the whole alternation. Without it,
      // "run_bash|write_file" would read as "^run_bash" or "write_file$", and run_bash_x would
      // match.
      regex = base::Regex::fixed("^(?:" + *matcher + ")$", base::Regex::Mode::Unicode);
    }
    hooks_.hooks.push_back(Hook{event, std::move(regex), std::move(command), timeout, "test"});
  }

  // Builds the input as a tool call would: the common fields first, then the tool's own. The keys
  // are added in the order in which the stdin test expects them in the text.
  HookResult pre(std::string_view tool = "run_bash") {
    base::Json input = hook_input(hooks_, HookEvent::PreToolUse);
    input["tool_name"] = tool;
    input["tool_input"] = base::Json{{"command", "ls"}};
    return run_hooks(hooks_, HookEvent::PreToolUse, tool, input, options_);
  }

  // A file that doesn't exist reads as empty text. Where the text is a process id, std::stoi then
  // throws, so a hook that never wrote its id fails the test.
  std::string read(const std::string& name) const {
    std::ifstream file(folder_ / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  testing::TempFolder folder_;
  HookSet hooks_;
  HookRunOptions options_;
};

TEST_F(HookRunnerTest, NoHooksRunNothing) { EXPECT_EQ(pre(), HookResult{}); }

// ${KAVRIK_API_KEY-unset} prints "unset" only if the variable is missing; an empty value would
// print nothing. So the key set in base_env must have been removed, not blanked, before the hook
// started.
TEST_F(HookRunnerTest, InputOnStdinAndTheEnvironment) {
  add(HookEvent::PreToolUse,
      "cat > input.json; printf '%s|%s|%s' \"$KAVRIK_PROJECT_DIR\" \"${KAVRIK_API_KEY-unset}\" "
      "\"$(pwd)\" > env.txt");
  EXPECT_EQ(pre(), HookResult{});
  EXPECT_EQ(read("input.json"),
            R"({"hook_event_name":"PreToolUse","cwd":")" + hooks_.cwd +
                R"(","session_id":"s1","tool_name":"run_bash","tool_input":{"command":"ls"}})");
  EXPECT_EQ(read("env.txt"), hooks_.cwd + "|unset|" + hooks_.cwd);
}

// Exit-0 answers and what each becomes.
TEST_F(HookRunnerTest, AnswersOfHooksThatExitZero) {
  struct Case {
    HookEvent event;
    std::string output;
    HookResult expected;
  };
  // The answer travels in a variable, so its quotes need no shell escaping and the command quoted
  // in the notes is the same for every case.
  const std::string cmd = "printf '%s' \"$ANSWER\"";
  const std::vector<Case> cases = {
      {HookEvent::PreToolUse,
       R"(  {"decision":" block "}  )",
       {{}, {"PreToolUse hook `" + cmd + "` blocked: blocked by a hook"}, "blocked by a hook"}},
      {HookEvent::PreToolUse, R"({"decision":"Block"})", {}},
      {HookEvent::PreToolUse,
       R"({"decision":"block","reason":" no "})",
       {{}, {"PreToolUse hook `" + cmd + "` blocked: no"}, "no"}},
      {HookEvent::PreToolUse,
       R"({"hookSpecificOutput":{"permissionDecision":"deny"}})",
       {{}, {"PreToolUse hook `" + cmd + "` blocked: denied by a hook"}, "denied by a hook"}},
      {HookEvent::PreToolUse,
       R"({"hookSpecificOutput":{"permissionDecision":"allow","additionalContext":" ctx "}})",
       {{"ctx"}, {}, std::nullopt}},
      {HookEvent::PreToolUse, R"({"additionalContext":"top level is not read"})", {}},
      {HookEvent::PreToolUse, "plain text", {}},
      {HookEvent::SessionStart, "  plain text\n", {{"plain text"}, {}, std::nullopt}},
      {HookEvent::SessionStart, "\xFF\xFE not utf-8", {}},
  };
  // The decision is trimmed but compared with case: " block " blocks, "Block" does nothing. A
  // missing reason gets a default text. Plain text becomes context for SessionStart and is ignored
  // for PreToolUse.
  for (const Case& test : cases) {
    hooks_.hooks.clear();
    add(test.event, cmd);
    options_.base_env->insert_or_assign("ANSWER", test.output);
    const HookResult result =
        run_hooks(hooks_, test.event, test.event == HookEvent::SessionStart ? "startup" : "x",
                  hook_input(hooks_, test.event), options_);
    if (test.output.starts_with("\xFF")) {
      // Not UTF-8: decoded, never an error; SessionStart takes it as context.
      EXPECT_EQ(result.context.size(), 1u);
      EXPECT_FALSE(result.blocked.has_value());
      continue;
    }
    EXPECT_EQ(result, test.expected) << test.output;
  }
}

// Exit code 2 blocks, with the trimmed stderr as the reason or a default if stderr is empty. Other
// failures leave a note and let the tool go on.
TEST_F(HookRunnerTest, ExitCodesTwoAndOthers) {
  add(HookEvent::PreToolUse, "printf 'not allowed\\n' >&2; exit 2");
  EXPECT_EQ(pre().blocked, "not allowed");
  hooks_.hooks.clear();
  add(HookEvent::PreToolUse, "exit 2");
  EXPECT_EQ(pre().blocked, "blocked by a hook (exit 2)");

  hooks_.hooks.clear();
  // The trailing # signs are a shell comment that only lengthens the command, to 107 characters.
  // The note cuts it to 60, and the 500 bytes of stderr to 200.
  const std::string long_command =
      "head -c 500 /dev/zero | tr '\\0' e >&2; exit 1; " + std::string(60, '#');
  add(HookEvent::PreToolUse, long_command);
  const HookResult result = pre();
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0], "PreToolUse hook `" + long_command.substr(0, 60) +
                                 "` exited 1: " + std::string(200, 'e'));
  EXPECT_FALSE(result.blocked.has_value());

  hooks_.hooks.clear();
  // The shell kills itself, so there is no exit code of its own to show; the note gives 1 and an
  // empty message.
  add(HookEvent::PreToolUse, "kill -9 $$");
  EXPECT_THAT(pre().notes, ElementsAre("PreToolUse hook `kill -9 $$` exited 1: "));
}

TEST_F(HookRunnerTest, MatchersMustMatchTheWholeName) {
  add(HookEvent::PreToolUse, "exit 2", std::string("run_bash|write_file"));
  EXPECT_TRUE(pre("run_bash").blocked.has_value());
  EXPECT_TRUE(pre("write_file").blocked.has_value());
  EXPECT_FALSE(pre("run_bash_x").blocked.has_value());
  EXPECT_FALSE(pre("Run_bash").blocked.has_value());
  hooks_.hooks.clear();
  add(HookEvent::PreToolUse, "exit 2", std::string("run"));
  EXPECT_FALSE(pre("run_bash").blocked.has_value());
  // Other events' hooks never fire.
  hooks_.hooks.clear();
  add(HookEvent::PostToolUse, "exit 2");
  EXPECT_FALSE(pre().blocked.has_value());
}

// Context gathered before the block is kept. The missing file proves that the third hook wasn't
// started.
TEST_F(HookRunnerTest, ABlockStopsTheRest) {
  add(HookEvent::PreToolUse, R"(echo '{"hookSpecificOutput":{"additionalContext":"first"}}')");
  add(HookEvent::PreToolUse, "exit 2");
  add(HookEvent::PreToolUse, "touch third-ran");
  const HookResult result = pre();
  EXPECT_THAT(result.context, ElementsAre("first"));
  EXPECT_THAT(result.notes,
              ElementsAre("PreToolUse hook `exit 2` blocked: blocked by a hook (exit 2)"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "third-ran"));
}

// $$ is the shell's process id, which the probe takes as the id of its group. One sleep runs in
// the background, so killing the shell alone would leave it behind. A timeout leaves a note but
// doesn't block.
TEST_F(HookRunnerTest, ATimedOutHookIsKilledWithItsGroup) {
  // The limit leaves the shell ample time to write its process id first.
  add(HookEvent::PreToolUse, "echo $$ > pid; sleep 100 & sleep 100", std::nullopt, 2s);
  const HookResult result = pre();
  EXPECT_THAT(result.notes,
              ElementsAre("PreToolUse hook `echo $$ > pid; sleep 100 & sleep 100` timed out"));
  EXPECT_FALSE(result.blocked.has_value());
  EXPECT_TRUE(testing::group_is_gone(std::stoi(read("pid"))));
}

// The shell exits at once, but the sleep has inherited its output and keeps the pipe open for 100
// s. Waiting for end of file would hang that long; the runner must return and clear the group too.
TEST_F(HookRunnerTest, ABackgroundProcessHoldingOutputDoesNotHang) {
  add(HookEvent::PreToolUse, "echo $$ > pid; sleep 100 & exit 0");
  EXPECT_EQ(pre(), HookResult{});
  EXPECT_TRUE(testing::group_is_gone(std::stoi(read("pid"))));
}

// Both sizes, 5,000,000 bytes out and 4,194,304 in, go far beyond a pipe's buffer. Writing all the
// input before reading any output would leave both sides waiting. The hook also exits with its
// input unread, which must not count as an error.
TEST_F(HookRunnerTest, MegabytesEitherWayNeverBlock) {
  // Prints megabytes, and never reads its input of megabytes.
  add(HookEvent::PreToolUse, "head -c 5000000 /dev/zero; exit 0");
  base::Json input = hook_input(hooks_, HookEvent::PreToolUse);
  input["tool_response"] = std::string(4 * 1024 * 1024, 'x');
  const HookResult result = run_hooks(hooks_, HookEvent::PreToolUse, "x", input, options_);
  EXPECT_EQ(result, HookResult{});
}

TEST_F(HookRunnerTest, StopHookInput) {
  // Both hooks write the same file and the second has no matcher, so the checks hold whether or
  // not the matcher "x" lets the first one run.
  add(HookEvent::Stop, "cat > stop.json", std::string("x"));
  add(HookEvent::Stop, "cat > stop.json");
  EXPECT_EQ(run_stop_hook(hooks_, true, options_), HookResult{});
  EXPECT_THAT(read("stop.json"), HasSubstr(R"("hook_event_name":"Stop")"));
  EXPECT_THAT(read("stop.json"), HasSubstr(R"("stop_hook_active":true})"));
}

TEST_F(HookRunnerTest, Summary) {
  add(HookEvent::PreToolUse, "a");
  add(HookEvent::PreToolUse, "b");
  add(HookEvent::Stop, "c");
  hooks_.sources.push_back("/w/.kavrik/hooks.json");
  hooks_.unknown_events = {"Notification", "SubagentStop"};
  EXPECT_EQ(hooks_summary(hooks_),
            "3 hooks: PreToolUse\u00D72, Stop\u00D71 (from /home/u/.kavrik/hooks.json, "
            "/w/.kavrik/hooks.json); not run by this version: Notification, SubagentStop");
  hooks_.hooks.resize(1);
  hooks_.unknown_events.clear();
  hooks_.sources.resize(1);
  EXPECT_EQ(hooks_summary(hooks_), "1 hook: PreToolUse\u00D71 (from /home/u/.kavrik/hooks.json)");
}

}  // namespace
}  // namespace kavrik
