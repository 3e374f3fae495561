/*
 * Follows tool calls through the runner. Arguments are read before the hooks run, a PreToolUse
 * hook can stop the tool, and PostToolUse hooks see the tool's text and can add to it. The helper
 * run returns the text alone, so tests look up the outcome in the context right after a call,
 * before the next one replaces it. Path rebasing and the reading of tags are also tested by
 * themselves, as tables of inputs and answers.
 */
#include "kavrik_tools/tools/tool_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ToolRunnerTest : public testing::ToolFixture {
 protected:
  std::string run(std::string_view name, const base::Json& args) {
    return run_tool_call(*context_, name, args);
  }
  void unattended() {
    SafetyPolicy policy;
    policy.unattended = true;
    reset_context(policy);
  }
};

// The marker files show whether a hook ran. Reading the arguments fails first, so neither the hook
// before the tool nor the one after it starts.
TEST_F(ToolRunnerTest, AnIntakeTextEndsTheCallWithoutHooks) {
  add_hook(HookEvent::PreToolUse, "touch pre.marker");
  add_hook(HookEvent::PostToolUse, "touch post.marker");
  EXPECT_THAT(run("read_file", base::Json::object()),
              StartsWith("[tool error: read_file is missing argument 'path'."));
  EXPECT_EQ(context_->outcome, ToolOutcome::error());
  EXPECT_FALSE(std::filesystem::exists(workdir_ / "pre.marker"));
  EXPECT_FALSE(std::filesystem::exists(workdir_ / "post.marker"));
}

TEST_F(ToolRunnerTest, AMissingArgumentIsNamedInTheResult) {
  struct Case {
    std::string_view tool;
    base::Json args;
    // Empty when the call fails for another reason: a path of 5 has the wrong type but is present,
    // and absent.txt is named properly but not found.
    std::optional<std::string> missing;
  };
  const Case cases[] = {
      {"create_file", {{"content", "x"}}, "path"},
      {"create_file", {{"path", "a.txt"}}, "content"},
      {"read_file", {{"path", 5}}, std::nullopt},
      {"nosuch", base::Json::object(), std::nullopt},
      {"read_file", {{"path", "absent.txt"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ToolResult result = run_tool(*context_, c.tool, c.args);
    EXPECT_EQ(result.missing_argument, c.missing) << c.tool << ": " << result.text;
  }
}

TEST_F(ToolRunnerTest, AGateRefusalKeepsTheGatesOutcome) {
  unattended();
  EXPECT_THAT(run("create_file", {{"path", ".env"}, {"content", "x"}}),
              StartsWith("[safety gate: path "));
  EXPECT_EQ(context_->outcome, ToolOutcome::refused(RefusalKind::sensitive, false));
  // The next call starts from ok again.
  EXPECT_EQ(run("finish", {{"summary", "done"}}), "[TASK_COMPLETE] done");
  EXPECT_EQ(context_->outcome, ToolOutcome::ok());
  // The gate keeps an outcome of its own, which has to start over as well; otherwise the refused
  // .env write would still show after a call that went through.
  EXPECT_EQ(context_->gate.last_outcome, ToolOutcome::ok());
}

TEST_F(ToolRunnerTest, ABlockingPreToolUseHookStopsTheTool) {
  // The hook gets the call as JSON on stdin, which cat saves for the checks below. Exit code 2
  // blocks the call and stderr gives the reason.
  add_hook(HookEvent::PreToolUse, "cat > pre.json; echo 'no writes here' >&2; exit 2");
  add_hook(HookEvent::PostToolUse, "touch post.marker");
  // write_file is an alias of create_file. The arguments go in as one JSON string rather than an
  // object, which lets the test see that the hook receives them character for character.
  EXPECT_EQ(run("write_file", base::Json(R"({"path":"out.txt","content":"x"})")),
            "[tool error: blocked by a project hook: no writes here]");
  EXPECT_EQ(context_->outcome, ToolOutcome::refused(RefusalKind::hook, false));
  EXPECT_FALSE(std::filesystem::exists(workdir_ / "out.txt"));
  EXPECT_FALSE(std::filesystem::exists(workdir_ / "post.marker"));
  // The hook saw the canonical name and the arguments exactly as sent.
  const base::Json input = base::parseJson(read(workdir_ / "pre.json"));
  EXPECT_EQ(input["tool_name"], "create_file");
  EXPECT_EQ(input["tool_input"], R"({"path":"out.txt","content":"x"})");
}

TEST_F(ToolRunnerTest, PostToolUseSeesTheFirstCharactersAndAddsContext) {
  add_hook(HookEvent::PostToolUse, "cat > post.json");
  add_hook(HookEvent::PostToolUse,
           R"(printf '{"hookSpecificOutput":{"additionalContext":"first"}}')");
  add_hook(HookEvent::PostToolUse,
           R"(printf '{"hookSpecificOutput":{"additionalContext":"second"}}')");
  // The prefix "[TASK_COMPLETE] " has 16 characters, so the text is exactly 30000 long. The hook
  // is given the first 20000, that is the prefix and 19984 of the y's, while the result keeps the
  // whole text and gets the hooks' context in the order they were added.
  const std::string summary(30000 - 16, 'y');
  const std::string result = run("finish", {{"summary", summary}});
  EXPECT_EQ(result, "[TASK_COMPLETE] " + summary + "\n[hook: first]\n[hook: second]");
  const base::Json input = base::parseJson(read(workdir_ / "post.json"));
  EXPECT_EQ(input["tool_name"], "finish");
  EXPECT_EQ(input["tool_response"].get<std::string>().size(), kHookResponseChars);
  EXPECT_EQ(input["tool_response"], ("[TASK_COMPLETE] " + summary).substr(0, 20000));
}

// The first component, after any ./ in front, has to equal the working directory's own name and is
// then dropped; if nothing is left, the path becomes ".". Whole names are compared, with case, so
// myprojX and Myproj do not match. nullopt means there is nothing to rebase.
TEST_F(ToolRunnerTest, RebasePathRule) {
  folder_.folder("plain/plain");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"myproj/src/a.rs", "src/a.rs"},
      {"./myproj/src/a.rs", "src/a.rs"},
      {"././myproj//src", "src"},
      {"myproj\\src\\a.rs", "src\\a.rs"},
      {"myproj", "."},
      {"myproj/", "."},
      {"/abs/myproj/a", std::nullopt},
      {"myprojX/a.rs", std::nullopt},
      {"Myproj/a.rs", std::nullopt},
      {"src/myproj/a.rs", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, rebased] : cases) {
    EXPECT_EQ(rebase_path(workdir_, path), rebased) << path;
  }
  // The folder really has a subfolder of its own name.
  EXPECT_EQ(rebase_path(folder_ / "plain", "plain/a"), std::nullopt);
  // The root has no name of its own that a path could repeat.
  EXPECT_EQ(rebase_path("/", "x/a"), std::nullopt);
  // A file of that name does not stop the rebase.
  folder_.write("myproj/myproj", "x");
  EXPECT_EQ(rebase_path(workdir_, "myproj/a"), "a");
}

TEST_F(ToolRunnerTest, ARebasedPathGetsItsNote) {
  context_->path_rebase = true;
  EXPECT_THAT(run("read_file", {{"path", "myproj/src/a.rs"}}),
              EndsWith(" (path rebased: myproj/src/a.rs \u2192 src/a.rs; this directory has no "
                       "`myproj/` subdirectory, paths are relative to it)"));
  EXPECT_THAT(run("list_dir", {{"path", "./myproj"}}),
              EndsWith(" (path rebased: ./myproj \u2192 .; this directory has no `myproj/` "
                       "subdirectory, paths are relative to it)"));
  context_->path_rebase = false;
  EXPECT_THAT(run("read_file", {{"path", "myproj/src/a.rs"}}), Not(HasSubstr("rebased")));
}

TEST_F(ToolRunnerTest, ARebasedPathNeverLeavesTheWorkingDirectory) {
  unattended();
  context_->path_rebase = true;
  // As written it names a file inside; rebased, it would name one beside.
  const std::string text = run("create_file", {{"path", "myproj/../x.txt"}, {"content", "x"}});
  EXPECT_THAT(text, StartsWith("[safety gate"));
  EXPECT_THAT(text, Not(HasSubstr("rebased")));
  EXPECT_TRUE(context_->outcome.is_refused());
  // folder_ is the parent of the working directory, so the rebased form "../x.txt" would land
  // here.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x.txt"));
}

// nullopt means that no known tag was found, which is not the same as ok. Tags are matched with
// case, at the start of the text after blanks, U+00A0 among them. "[tool x is disabled]" is an
// error, but "[toolbox]" and a bare "[tool" carry no tag.
TEST_F(ToolRunnerTest, ClassifyTable) {
  const std::vector<std::pair<std::string, std::optional<ToolOutcome>>> cases = {
      {"[no change: same text]", ToolOutcome::nochange()},
      {"[blocked: path out of bounds]", ToolOutcome::refused(RefusalKind::boundary, false)},
      {"[safety gate: x]", ToolOutcome::refused(RefusalKind::boundary, false)},
      {"[child safety gate (x)", ToolOutcome::refused(RefusalKind::boundary, false)},
      {"[scope gate: x]", ToolOutcome::refused(RefusalKind::scope, false)},
      {"[safety net: x]", ToolOutcome::refused(RefusalKind::risk, false)},
      {"  \n\u00a0[tool error: x]", ToolOutcome::error()},
      {"[not run: x]", ToolOutcome::error()},
      {"[skill 'x' not found]", ToolOutcome::error()},
      {"[MCP server x]", ToolOutcome::error()},
      {"[tool x is disabled]", ToolOutcome::error()},
      {"[toolbox]", std::nullopt},
      {"[tool", std::nullopt},
      {"[Tool error: x]", std::nullopt},
      {"[exit 0]\nSTDOUT:\n", std::nullopt},
      {"[TASK_COMPLETE] done", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(classify_tool_result(text), outcome) << text;
  }
}

TEST_F(ToolRunnerTest, AToolErrorTextIsAnError) {
  // The unclosed bracket makes the pattern an invalid regular expression, and that failure has to
  // come back as a tagged text, not escape from the call.
  EXPECT_THAT(run("search_files", {{"path", "."}, {"pattern", "[unclosed"}}),
              ::testing::StartsWith("[tool error: "));
  EXPECT_EQ(context_->outcome, ToolOutcome::error());
}

}  // namespace
}  // namespace kavrik
