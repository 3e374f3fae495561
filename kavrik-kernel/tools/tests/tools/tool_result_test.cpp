#include "kavrik_tools/tool_base/tool_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tools/read_file_tool.h"
#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class ToolResultTest : public testing::ToolFixture {
 protected:
  ToolResult run(std::string_view name, const base::Json& args) {
    ToolResult result = run_tool(*context_, name, args);
    // The context keeps the same outcome for those who read it there.
    EXPECT_EQ(context_->outcome, result.outcome) << name;
    return result;
  }
  void unattended() {
    SafetyPolicy policy;
    policy.unattended = true;
    reset_context(policy);
  }

  struct Case {
    std::string_view tool;
    base::Json args;
    std::string_view starts;
    ToolOutcome outcome;
  };
  // Runs the calls in order; each text starts as given, with its outcome.
  void expect_results(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const ToolResult result = run(c.tool, c.args);
      // EXPECT lets the later cases run after a mismatch, though a case that builds on the failed
      // one may then fail too.
      EXPECT_THAT(result.text, StartsWith(std::string(c.starts))) << c.tool;
      EXPECT_EQ(result.outcome, c.outcome) << c.tool << ": " << result.text;
    }
  }
};

TEST_F(ToolResultTest, EachKindComesFromWhereTheTextIsMade) {
  // The file already holds the new line and lacks the old one, so the edit has nothing left to do
  // and reports nochange instead of an error.
  folder_.write("myproj/done.txt", "alpha\nnew line\nomega\n");
  // The last argument ties the hook to delete_file, so the create_file cases pass it by. Exit code
  // 2 blocks the call, and the hook's stderr becomes the reason in the text.
  add_hook(HookEvent::PreToolUse, "echo 'not this one' >&2; exit 2", "delete_file");
  const std::vector<Case> cases = {
      {"finish", {{"summary", "ok"}}, "[TASK_COMPLETE] ok", ToolOutcome::ok()},
      {"create_file", {{"path", "a.txt"}, {"content", "x"}}, "[created a.txt", ToolOutcome::ok()},
      {"edit_file",
       {{"path", "done.txt"}, {"old", "old line"}, {"new", "new line"}},
       "[no change: this edit is already done.",
       ToolOutcome::nochange()},
      {"read_file", {{"path", "nope.txt"}}, "[not found: nope.txt]", ToolOutcome::error()},
      {"list_dir", {{"path", "nope"}}, "[not a dir: ", ToolOutcome::error()},
      {"create_file",
       {{"path", "~/x.txt"}, {"content", "x"}},
       "[safety net: a path starting with ~",
       ToolOutcome::refused(RefusalKind::risk, false)},
      {"delete_file",
       {{"path", "a.txt"}},
       "[tool error: blocked by a project hook: not this one]",
       ToolOutcome::refused(RefusalKind::hook, false)},
      {"skills",
       {{"action", "load"}, {"name", "nope"}},
       "[skill 'nope' not found.",
       ToolOutcome::error()},
      {"todo", {{"action", "list"}}, "(todo list empty)", ToolOutcome::ok()},
      {"nosuch", base::Json::object(), "[unknown tool]", ToolOutcome::error()},
      {"web_search",
       {{"query", "x"}},
       "[tool error: web_search is not available yet]",
       ToolOutcome::error()},
  };
  expect_results(cases);
}

TEST_F(ToolResultTest, TextsThatReportAFailureCarryAFailedOutcome) {
  const std::filesystem::path big = folder_.write("myproj/big.png");
  // One byte over the limit is enough to be turned away; the rounded text then shows 20 MB for
  // both the size and the limit.
  std::filesystem::resize_file(big, kMaxImageBytes + 1);
  // In order: the todo cases read the plan the earlier ones left.
  const std::vector<Case> cases = {
      {"read_file",
       {{"path", "big.png"}},
       "[image too large: big.png (20 MB, limit 20 MB)]",
       ToolOutcome::error()},
      {"todo",
       {{"action", "update"}, {"index", {1}}},
       "[todo update: the plan is empty.",
       ToolOutcome::error()},
      {"todo",
       {{"action", "create"}, {"items", {"  "}}},
       "[todo create: no items found.",
       ToolOutcome::error()},
      {"todo", {{"action", "create"}, {"items", {"a"}}}, "[ ] 1. a", ToolOutcome::ok()},
      {"todo",
       {{"action", "update"}, {"index", {5}}},
       "[todo update: invalid index (the plan has 1",
       ToolOutcome::error()},
      {"todo", {{"action", "update"}, {"index", {5, 1}}}, "[x] 1. a", ToolOutcome::ok()},
      {"batch_tools",
       {{"calls", base::Json::array()}},
       "[batch_tools: a calls array is required, of the form [{tool, args}, ...]]",
       ToolOutcome::error()},
      {"batch_tools",
       {{"calls", {{{"tool", "batch_tools"}, {"args", base::Json::object()}}}}},
       "[batch_tools: nested batch_tools is not allowed]",
       ToolOutcome::error()},
  };
  expect_results(cases);
}

// The tag could not tell this kind: classify_tool_result reads "[safety gate:" as boundary, so
// sensitive has to come from the gate that refused.
TEST_F(ToolResultTest, AGateRefusalCarriesTheGatesKind) {
  unattended();
  const ToolResult result = run("create_file", {{"path", ".env"}, {"content", "x"}});
  EXPECT_THAT(result.text, StartsWith("[safety gate: path "));
  EXPECT_EQ(result.outcome, ToolOutcome::refused(RefusalKind::sensitive, false));
}

// Both texts begin with a tag that outside_tool_result would turn into an error or nochange. They
// come out as ok because the outcome is set where the text is made, not read back from it.
TEST_F(ToolResultTest, AFileThatQuotesATagStillReadsAsRead) {
  folder_.write("myproj/notes.md", "[tool error: this line is quoted in the notes]\n");
  // This name makes the listing itself open with a known tag; '[' comes before 'n' in byte order,
  // and the check below expects it ahead of notes.md.
  folder_.write("myproj/[no change", "");
  const ToolResult read = run("read_file", {{"path", "notes.md"}});
  EXPECT_EQ(read.text, "[tool error: this line is quoted in the notes]\n");
  EXPECT_EQ(read.outcome, ToolOutcome::ok());
  const ToolResult listed = run("list_dir", {{"path", "."}});
  EXPECT_THAT(listed.text, StartsWith("[no change"));
  EXPECT_EQ(listed.outcome, ToolOutcome::ok());
}

TEST_F(ToolResultTest, TheRunnerAddsWhatTheGuardsRead) {
  context_->gate.would_ask_notes = {"would ask: one"};
  const ToolResult first = run("finish", {{"summary", "x"}});
  EXPECT_THAT(first.scope_notes, ElementsAre("would ask: one"));
  // run_tool moves the notes into the result and leaves the gate empty, so the next call does not
  // report them again.
  EXPECT_TRUE(context_->gate.would_ask_notes.empty());
  EXPECT_FALSE(first.child_violation);
  // A sub-agent that calls outside its face trips the breaker; every call
  // after that reports the cause.
  ChildPathPolicy policy;
  policy.base_dir = workdir_.string();
  policy.tool_face = {"read_file"};
  context_->child_policy = std::move(policy);
  const ToolResult refused = run("run_bash", {{"command", "ls"}});
  EXPECT_EQ(refused.outcome, ToolOutcome::refused(RefusalKind::child, false));
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(refused.child_violation);
  EXPECT_THAT(*refused.child_violation, StartsWith("tool_not_allowed("));
  EXPECT_EQ(refused.child_violation, context_->breaker_cause);
  // read_file is within the face, yet its result still carries the first violation, because the
  // cause of the tripped breaker stays in the context.
  const ToolResult next = run("read_file", {{"path", "nope.txt"}});
  EXPECT_EQ(next.child_violation, refused.child_violation);
  // The text-only road leaves the gate's notes in place.
  context_->gate.would_ask_notes = {"would ask: two"};
  EXPECT_EQ(run_tool_call(*context_, "read_file", {{"path", "nope.txt"}}), "[not found: nope.txt]");
  EXPECT_THAT(context_->gate.would_ask_notes, ElementsAre("would ask: two"));
}

// The refusal is the second of three calls and still decides the batch's outcome, ahead of the
// error before it and the ok after it. batch_outcomes keeps one outcome per call, in call order.
TEST_F(ToolResultTest, ABatchTakesItsFirstRefusal) {
  unattended();
  const base::Json calls = base::Json::array(
      {base::Json{{"tool", "read_file"}, {"args", {{"path", "nope.txt"}}}},
       base::Json{{"tool", "create_file"}, {"args", {{"path", ".env"}, {"content", "x"}}}},
       base::Json{{"tool", "finish"}, {"args", {{"summary", "x"}}}}});
  const ToolResult result = run("batch_tools", {{"calls", calls}});
  EXPECT_THAT(result.text, StartsWith("### [1] read_file\n[not found: nope.txt]"));
  EXPECT_EQ(result.outcome, ToolOutcome::refused(RefusalKind::sensitive, false));
  EXPECT_THAT(context_->batch_outcomes,
              ElementsAre(ToolOutcome::error(), ToolOutcome::refused(RefusalKind::sensitive, false),
                          ToolOutcome::ok()));
  // An error inside a batch does not make the batch an error: its one call finds no file, and the
  // batch as a whole is ok.
  const ToolResult clean = run(
      "batch_tools",
      {{"calls",
        base::Json::array({base::Json{{"tool", "read_file"}, {"args", {{"path", "nope.txt"}}}}})}});
  EXPECT_EQ(clean.outcome, ToolOutcome::ok());
}

TEST(OutsideToolResultTest, AnOutsideTextTakesTheOutcomeOfItsTag) {
  const std::vector<std::pair<std::string, ToolOutcome>> cases = {
      {"[mcp_call error: server said no]", ToolOutcome::error()},
      {"[MCP server 'x' not configured.]", ToolOutcome::error()},
      {"  [no change: same]", ToolOutcome::nochange()},
      {"[safety net: x]", ToolOutcome::refused(RefusalKind::risk, false)},
      {"the server's answer", ToolOutcome::ok()},
      {"", ToolOutcome::ok()},
  };
  for (const auto& [text, outcome] : cases) {
    const ToolResult result = outside_tool_result(text);
    // Blanks ahead of a tag are skipped for matching but kept in the text, as with the two spaces
    // before "[no change: same]". A text without a tag, even an empty one, counts as ok.
    EXPECT_EQ(result.text, text);
    EXPECT_EQ(result.outcome, outcome) << text;
  }
}

}  // namespace
}  // namespace kavrik
