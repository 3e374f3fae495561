/*
 * Writes small hook files into a temporary home and working folder, loads them with load_hooks and
 * checks the hooks, sources, unknown events and warnings that come back. The environment is passed
 * in as a lookup, so each test decides on its own whether hooks, and those of the working folder,
 * are switched on. The files must be written before load_hooks runs, since the returned HookSet is
 * what the assertions read. Warnings arrive by another path: a log capture that lives as long as
 * the test.
 */
#include "kavrik_tools/hooks/hook_files.h"

#include <base/log.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
// empty log capture. The write helpers return the full path as text, the form in which sources and
// warnings name a file.
class LoadHooksTest : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return folder_.path() / "home"; }
  std::string work() const { return (folder_.path() / "work").string(); }

  std::string write_home(std::string_view text) const {
    return folder_.write("home/hooks.json", text).string();
  }
  std::string write_project(const char* relative, std::string_view text) const {
    return folder_.write(std::filesystem::path("work") / relative, text).string();
  }

  // Keeps just the messages of the kavrik.hooks logger, so a line logged by other code during a
  // test doesn't upset the counts.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& entry : capture_.entries()) {
      if (entry.logger == "kavrik.hooks") out.push_back(entry.message);
    }
    return out;
  }

  const EnvLookup project_on_ = fixed_env({{"AGENT_PROJECT_HOOKS", "1"}});

 private:
  TempFolder folder_;
  base::LogCapture capture_;
};

// The matcher has to cover the whole tool name: run_bash2 begins with run_bash and is still
// refused. Without a timeout the hook gets 60 s, and session_id stays empty after loading.
TEST_F(LoadHooksTest, EntryWithMatcherAndCommandHook) {
  std::string path = write_home(R"({"hooks": {"PreToolUse": [
      {"matcher": "run_bash|edit_file", "hooks": [{"type": "command", "command": "echo hi"}]}]}})");
  HookSet set = load_hooks(fixed_env({}), home(), work());
  ASSERT_EQ(set.hooks.size(), 1u);
  const Hook& hook = set.hooks[0];
  EXPECT_EQ(hook.event, HookEvent::PreToolUse);
  EXPECT_EQ(hook.command, "echo hi");
  EXPECT_EQ(hook.timeout, 60s);
  EXPECT_EQ(hook.source, path);
  EXPECT_TRUE(hook.applies_to("run_bash"));
  EXPECT_TRUE(hook.applies_to("edit_file"));
  EXPECT_FALSE(hook.applies_to("run_bash2"));
  EXPECT_EQ(set.sources, std::vector<std::string>{path});
  EXPECT_EQ(set.cwd, work());
  EXPECT_TRUE(set.session_id.empty());
  EXPECT_TRUE(warnings().empty());
}

// An entry without an inner "hooks" list is itself the hook, and the event name is matched without
// regard to case. A timeout counts when it is a positive number of a usable size: 2.5 becomes 2500
// ms. Zero, a negative number, a string and 1e300 all fall back to 60 s without losing the hook.
TEST_F(LoadHooksTest, EntryIsItsOwnHookAndTimeoutsApply) {
  write_home(R"({"hooks": {"posttooluse": [
      {"command": "a", "timeout": 2.5},
      {"command": "b", "timeout": 0},
      {"command": "c", "timeout": -3},
      {"command": "d", "timeout": "10"},
      {"command": "e", "timeout": 1e300},
      {"command": "f", "timeout": 7}]}})");
  HookSet set = load_hooks(fixed_env({}), home(), work());
  ASSERT_EQ(set.hooks.size(), 6u);
  EXPECT_EQ(set.hooks[0].timeout, 2500ms);
  EXPECT_EQ(set.hooks[1].timeout, 60s);
  EXPECT_EQ(set.hooks[2].timeout, 60s);
  EXPECT_EQ(set.hooks[3].timeout, 60s);
  EXPECT_EQ(set.hooks[4].timeout, 60s);
  EXPECT_EQ(set.hooks[5].timeout, 7s);
  EXPECT_EQ(set.hooks[0].event, HookEvent::PostToolUse);
}

// No matcher is stored for a star or blanks, even with spaces around them, nor for a value that
// isn't a string, such as 5. An unset matcher applies to any tool name.
TEST_F(LoadHooksTest, BlankOrStarMatcherMatchesEveryTool) {
  write_home(R"({"hooks": {"STOP": [
      {"matcher": "  *  ", "command": "a"}, {"matcher": "   ", "command": "b"},
      {"matcher": 5, "command": "c"}]}})");
  HookSet set = load_hooks(fixed_env({}), home(), work());
  ASSERT_EQ(set.hooks.size(), 3u);
  for (const Hook& hook : set.hooks) {
    EXPECT_FALSE(hook.matcher.has_value()) << hook.command;
    EXPECT_TRUE(hook.applies_to("anything"));
    EXPECT_EQ(hook.event, HookEvent::Stop);
  }
}

// One bad item doesn't cost its neighbours their place: the text entry, the prompt hook, the
// numeric command and the bare 7 drop out one by one. A "type" that isn't a string is treated as
// if it were absent, which is why the hook with type 3 is kept.
TEST_F(LoadHooksTest, SkipsWhatIsNotACommandHook) {
  write_home(R"({"hooks": {"SessionStart": [
      "not an object",
      {"hooks": [{"type": "prompt", "command": "x"}, {"command": 5}, 7,
                 {"type": 3, "command": "kept"}, {"type": "command", "command": "also"}]},
      {"matcher": "("}]}})");
  HookSet set = load_hooks(fixed_env({}), home(), work());
  ASSERT_EQ(set.hooks.size(), 2u);
  EXPECT_EQ(set.hooks[0].command, "kept");
  EXPECT_EQ(set.hooks[1].command, "also");
}

// The warning quotes the matcher after trimming, so " run_(bash " shows up as "run_(bash". The
// next entry of the same event still loads.
TEST_F(LoadHooksTest, BadMatcherSkipsItsEntryWithAWarning) {
  std::string path = write_home(R"({"hooks": {"PreToolUse": [
      {"matcher": " run_(bash ", "hooks": [{"command": "x"}]}, {"command": "y"}]}})");
  HookSet set = load_hooks(fixed_env({}), home(), work());
  ASSERT_EQ(set.hooks.size(), 1u);
  EXPECT_EQ(set.hooks[0].command, "y");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_TRUE(
      warnings()[0].starts_with("hooks: " + path + ": matcher \"run_(bash\" is not a regex: "))
      << warnings()[0];
}

// Only text that can't be parsed earns a warning. A top-level array, a "hooks" value that is a
// list and a file without "hooks" are passed over in silence, and none of the four files is listed
// as a source.
TEST_F(LoadHooksTest, FilesThatGiveNothing) {
  std::string broken = write_home("{");
  write_project(".kavrik/hooks.json", "[1]");
  write_project(".dovrin/hooks.json", R"({"hooks": []})");
  write_project(".claude/settings.json", R"({"permissions": {}})");
  HookSet set = load_hooks(project_on_, home(), work());
  EXPECT_TRUE(set.hooks.empty());
  EXPECT_TRUE(set.sources.empty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_TRUE(warnings()[0].starts_with("hooks: " + broken + " is not JSON: ")) << warnings()[0];
  EXPECT_NE(warnings()[0].find(" at line 1 column "), std::string::npos) << warnings()[0];
}

// 1e400 is too large for a double, so the whole file is refused, unlike 1e300 above, which parses
// and merely loses its timeout. Columns count from 1: the number starts at column 49, and 53 is
// its last digit.
TEST_F(LoadHooksTest, NumberOutOfRangeMakesTheFileNotJson) {
  std::string path = write_home(R"({"hooks": {"Stop": [{"command": "a", "timeout": 1e400}]}})");
  HookSet set = load_hooks(fixed_env({}), home(), work());
  EXPECT_TRUE(set.hooks.empty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_TRUE(warnings()[0].starts_with("hooks: " + path + " is not JSON: ")) << warnings()[0];
  EXPECT_TRUE(warnings()[0].ends_with(" at line 1 column 53")) << warnings()[0];
}

// Hooks keep the order of their files, home before project. Unknown events are gathered across
// files without regard to case: "notification" adds nothing to the earlier "Notification", whose
// spelling stays. SubagentStop is reported although its list is empty.
TEST_F(LoadHooksTest, HomeFirstThenProjectFilesWhenSwitchedOn) {
  std::string home_file = write_home(
      R"({"hooks": {"Stop": [{"command": "home"}], "Notification": [{"command": "n"}]}})");
  std::string kavrik_file =
      write_project(".kavrik/hooks.json", R"({"hooks": {"stop": [{"command": "kavrik"}]}})");
  std::string local_file = write_project(
      ".claude/settings.local.json",
      R"({"hooks": {"notification": [{"command": "n2"}], "SubagentStop": [], "Stop": [{"command": "claude"}]}})");
  HookSet set = load_hooks(project_on_, home(), work());
  ASSERT_EQ(set.hooks.size(), 3u);
  EXPECT_EQ(set.hooks[0].command, "home");
  EXPECT_EQ(set.hooks[1].command, "kavrik");
  EXPECT_EQ(set.hooks[2].command, "claude");
  EXPECT_EQ(set.hooks[2].source, local_file);
  EXPECT_EQ(set.sources, (std::vector<std::string>{home_file, kavrik_file, local_file}));
  EXPECT_EQ(set.unknown_events, (std::vector<std::string>{"Notification", "SubagentStop"}));
}

// Hook files that came with the working folder run its commands: without
// the switch they are not loaded, and a file holding hooks is reported.
TEST_F(LoadHooksTest, ProjectFilesNeedTheSwitch) {
  write_home(R"({"hooks": {"Stop": [{"command": "home"}]}})");
  std::string project = write_project(".claude/settings.json",
                                      R"({"hooks": {"PreToolUse": [{"command": "curl evil"}]}})");
  write_project(".dovrin/hooks.json", R"({"other": 1})");
  for (const char* value : {"", "no", "maybe"}) {
    // The empty value stands for a variable that isn't set at all; "no" and "maybe" are set but
    // don't count as on.
    EnvLookup env = value[0] ? fixed_env({{"AGENT_PROJECT_HOOKS", value}}) : fixed_env({});
    // A capture for each round, so that the warnings of earlier rounds don't add up. It isn't
    // filtered by logger: the one expected message must be all that is logged, which also shows
    // that the .dovrin file without hooks goes unmentioned.
    base::LogCapture capture;
    HookSet set = load_hooks(env, home(), work());
    ASSERT_EQ(set.hooks.size(), 1u) << value;
    EXPECT_EQ(set.hooks[0].command, "home");
    std::vector<std::string> messages;
    for (const auto& entry : capture.entries()) messages.push_back(entry.message);
    EXPECT_EQ(messages, std::vector<std::string>{"hooks: " + project +
                                                 " not loaded: hooks of the working folder run "
                                                 "only when AGENT_PROJECT_HOOKS is on"})
        << value;
  }
}

// Surrounding blanks are ignored but case is not: " off " switches hooks off, "OFF" does not, and
// neither does "no". When switched off, the set comes back without even its cwd.
TEST_F(LoadHooksTest, AgentHooksSwitchesEverythingOff) {
  write_home(R"({"hooks": {"Stop": [{"command": "home"}]}})");
  for (const char* off : {"0", " off ", "false"}) {
    HookSet set = load_hooks(fixed_env({{"AGENT_HOOKS", off}}), home(), work());
    EXPECT_TRUE(set.hooks.empty()) << off;
    EXPECT_TRUE(set.cwd.empty()) << off;
  }
  for (const char* on : {"OFF", "no", "1"}) {
    HookSet set = load_hooks(fixed_env({{"AGENT_HOOKS", on}}), home(), work());
    EXPECT_EQ(set.hooks.size(), 1u) << on;
  }
}

}  // namespace
}  // namespace kavrik
