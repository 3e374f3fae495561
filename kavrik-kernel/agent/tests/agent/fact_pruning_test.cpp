/*
 * Pins how old tool results are shrunk to one-line facts while the newest ones stay whole. The
 * first test checks the parser that splits a shell result into header, stdout and stderr; the fact
 * lines for run_bash show the same split at work. The other tests build a conversation by hand,
 * call prune_tool_results with the number of results to keep, and read the changes back from the
 * same vector, since pruning edits it in place and returns how many results it rewrote. Message
 * positions matter throughout, because the assertions index into the conversation.
 */
#include "kavrik_agent/agent/fact_pruning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// Builds an assistant message with empty text and one tool call per pair, in list order. That
// order matters where one message holds several calls, because the results that follow have to be
// matched back to them.
Message fact_calls(std::vector<std::pair<std::string, base::Json>> list) {
  Message message = Message::assistant("");
  for (auto& [name, arguments] : list) {
    message.tool_calls.push_back(ToolCall{FunctionCall{name, arguments}, {}});
  }
  return message;
}

// One call of `tool` answered by `result`, then newer results to keep.
std::string fact_pruned_line(const std::string& tool, base::Json arguments, std::string result) {
  // The result under test sits at index 3 and the newer one at index 5. Keeping one result must
  // therefore rewrite index 3 and report a count of 1, whatever the tool or the text.
  std::vector<Message> conversation = {Message::system("s"),
                                       Message::user("task"),
                                       fact_calls({{tool, std::move(arguments)}}),
                                       Message::tool(tool, std::move(result)),
                                       fact_calls({{"list_dir", base::Json::object()}}),
                                       Message::tool("list_dir", "kept")};
  EXPECT_EQ(prune_tool_results(conversation, 1), 1u);
  EXPECT_EQ(conversation[5].content, "kept");
  return conversation[3].content;
}

TEST(ParseExecResultTest, Cases) {
  using R = std::optional<ExecResult>;
  // The newline before the STDERR marker belongs to the marker: "hello\n\nSTDERR:" gives
  // "hello\n", while "out\nSTDERR:" gives "out". A last stderr line wrapped in square brackets is
  // dropped as a note, but "[not a note" has no closing bracket and stays. Text without a
  // bracketed header followed by an upper-case STDOUT marker gives nullopt, so a refusal such as
  // "[not run: refused]" is not taken for command output.
  const std::vector<std::pair<std::string, R>> cases = {
      {"[exit 0]\nSTDOUT:\nhello\n\nSTDERR:\n", ExecResult{"[exit 0]", "hello\n", ""}},
      {"[exit 2]\r\nSTDOUT:\nout\nSTDERR:\nbad thing", ExecResult{"[exit 2]", "out", "bad thing"}},
      {"[exit 1]\nSTDOUT (tail):\n…x\nSTDERR (tail):\n…y", ExecResult{"[exit 1]", "…x", "…y"}},
      // The plain marker does not end a tail-form stdout.
      {"[exit 1]\nSTDOUT (tail):\na\nSTDERR:\nb", ExecResult{"[exit 1]", "a\nSTDERR:\nb", ""}},
      {"[exit 0]\nSTDOUT:\nonly", ExecResult{"[exit 0]", "only", ""}},
      {"[exit 1]\nSTDOUT:\n\nSTDERR:\nerr line\n[note: cut]  ",
       ExecResult{"[exit 1]", "", "err line"}},
      {"[exit 1]\nSTDOUT:\n\nSTDERR:\n  [only a note]  ", ExecResult{"[exit 1]", "", ""}},
      {"[exit 1]\nSTDOUT:\n\nSTDERR:\nx\n[not a note",
       ExecResult{"[exit 1]", "", "x\n[not a note"}},
      {"[exit 0]", std::nullopt},
      {"[exit 0]\nstdout:\nx", std::nullopt},
      {"exit 0\nSTDOUT:\nx", std::nullopt},
      {"[not run: refused]", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_exec_result(text), expected) << text;
}

TEST(PruneToolResultsTest, FactLines) {
  // Blank lines at both ends are skipped, so the fact joins the first line with text to the last
  // one, the closing brace.
  EXPECT_EQ(
      fact_pruned_line("read_file", {{"path", "src/main.rs"}}, "\nfn main() {\n  x();\n}\n\n"),
      "[earlier] read_file(src/main.rs) \u2192 fn main() { \u2026 }");
  // The command is cut at its first newline. With exit 0 the last stdout line is shown, and the
  // warning on stderr is ignored.
  EXPECT_EQ(fact_pruned_line("run_bash", {{"command", "cargo test\n--all"}},
                             "[exit 0]\nSTDOUT:\nrunning\nok\n\nSTDERR:\nwarning: x\n"),
            "[earlier] run_bash(cargo test) \u2192 [exit 0] \u2026 ok");
  // With a non-zero exit the last stderr line wins over stdout, as that is where the reason for
  // the failure stands.
  EXPECT_EQ(fact_pruned_line("run_bash", {{"command", "make"}},
                             "[exit 2]\nSTDOUT:\nbuilding\nSTDERR:\nerror one\nerror two\n"),
            "[earlier] run_bash(make) \u2192 [exit 2] \u2026 error two");
  // A failing command without stderr shows the last stdout line.
  EXPECT_EQ(
      fact_pruned_line("run_bash", {{"command", "make"}}, "[exit 1]\nSTDOUT:\nlast\nSTDERR:\n"),
      "[earlier] run_bash(make) \u2192 [exit 1] \u2026 last");
  // Both streams are empty, so the header stands alone without an ellipsis.
  EXPECT_EQ(fact_pruned_line("run_bash", {{"command", "true"}}, "[exit 0]\nSTDOUT:\n\nSTDERR:\n"),
            "[earlier] run_bash(true) \u2192 [exit 0]");
  EXPECT_EQ(fact_pruned_line("read_file", {{"path", "a"}}, "  single line  "),
            "[earlier] read_file(a) \u2192 single line");
  // When the first and last lines are equal the text appears once.
  EXPECT_EQ(fact_pruned_line("read_file", {{"path", "a"}}, "same\nsame"),
            "[earlier] read_file(a) \u2192 same");
  // An empty result still gets its line; the arrow and the space after it remain.
  EXPECT_EQ(fact_pruned_line("read_file", {{"path", "a"}}, ""), "[earlier] read_file(a) \u2192 ");
  // An argument is cut to 60 characters and marked with an ellipsis, here from 70.
  EXPECT_EQ(fact_pruned_line("run_bash", {{"command", std::string(70, 'c')}}, "x"),
            "[earlier] run_bash(" + std::string(60, 'c') + "\u2026) \u2192 x");
  // The path is a number and is passed over; the string under "pattern" is shown in its place.
  EXPECT_EQ(fact_pruned_line("search_files", {{"path", 3}, {"pattern", "TODO"}}, "x"),
            "[earlier] search_files(TODO) \u2192 x");
  // No argument here is one the fact line shows, so the parentheses go as well.
  EXPECT_EQ(fact_pruned_line("todo", {{"items", "x"}}, "x"), "[earlier] todo \u2192 x");
  // These arguments are one JSON string, not an object, so no url can be looked up in them.
  EXPECT_EQ(fact_pruned_line("web_fetch", "{\"url\":\"u\"}", "x"), "[earlier] web_fetch \u2192 x");
  // The first line is cut from 130 to 120 characters without a mark of its own; the ellipsis is
  // the joint to the last line.
  EXPECT_EQ(fact_pruned_line("read_file", {{"path", "a"}}, std::string(130, 'f') + "\nlast"),
            "[earlier] read_file(a) \u2192 " + std::string(120, 'f') + " \u2026 last");
}

TEST(PruneToolResultsTest, KeepsTheNewestResults) {
  std::vector<Message> conversation = {Message::user("task")};
  // Each round adds a call and its result, so results r0, r1 and r2 land at indexes 2, 4 and 6.
  for (int i = 0; i < 3; ++i) {
    conversation.push_back(fact_calls({{"read_file", {{"path", std::to_string(i)}}}}));
    conversation.push_back(Message::tool("read_file", "r" + std::to_string(i)));
  }
  // Pruning works in place, so a copy is pruned and the original serves as the untouched
  // reference.
  std::vector<Message> three = conversation;
  EXPECT_EQ(prune_tool_results(three, 3), 0u);
  EXPECT_EQ(three, conversation);

  conversation.push_back(fact_calls({{"read_file", {{"path", "3"}}}}));
  conversation.push_back(Message::tool("read_file", "r3"));
  EXPECT_EQ(prune_tool_results(conversation, 3), 1u);
  EXPECT_EQ(conversation[2].content, "[earlier] read_file(0) \u2192 r0");
  EXPECT_EQ(conversation[4].content, "r1");
  // Pruned once, never again.
  EXPECT_EQ(prune_tool_results(conversation, 3), 0u);
  // Lowering the limit to 2 makes both r0 and r1 old, yet the count is 1 because r0 is already a
  // fact line and is not wrapped a second time.
  EXPECT_EQ(prune_tool_results(conversation, 2), 1u);
  EXPECT_EQ(conversation[2].content, "[earlier] read_file(0) \u2192 r0");
  EXPECT_EQ(conversation[4].content, "[earlier] read_file(1) \u2192 r1");
}

TEST(PruneToolResultsTest, PairsResultsWithTheirCalls) {
  Message two = fact_calls({{"read_file", {{"path", "a"}}}, {"list_dir", {{"path", "b"}}}});
  // The user note between the two results must not break the pairing with the calls of message 1.
  // The third result has no call left, and the one after the plain assistant text must not borrow
  // arguments from the earlier calls, so both appear without parentheses.
  std::vector<Message> conversation = {
      Message::user("task"),
      two,
      Message::tool("read_file", "ra"),
      Message::user("[tool note] between"),
      Message::tool("list_dir", "rb"),
      Message::tool("", "beyond the calls"),
      Message::assistant("text only"),
      Message::tool("run_bash", "after text"),
      Message::tool("keep", "kept"),
  };
  // Without a tool name the fact line falls back to the word "tool".
  conversation[5].tool_name.reset();
  EXPECT_EQ(prune_tool_results(conversation, 1), 4u);
  EXPECT_EQ(conversation[2].content, "[earlier] read_file(a) \u2192 ra");
  EXPECT_EQ(conversation[4].content, "[earlier] list_dir(b) \u2192 rb");
  EXPECT_EQ(conversation[5].content, "[earlier] tool \u2192 beyond the calls");
  EXPECT_EQ(conversation[7].content, "[earlier] run_bash \u2192 after text");
  EXPECT_EQ(conversation[8].content, "kept");
}

TEST(PruneToolResultsTest, TheAnsweredCallLosesThinkingAndLongArguments) {
  Message call =
      fact_calls({{"create_file", {{"path", "a.txt"}, {"content", std::string(200, 'z')}}}});
  call.thinking = "let me write";
  std::vector<Message> conversation = {Message::user("task"), call,
                                       Message::tool("create_file", "wrote a.txt")};
  conversation[2].images = {"AAA"};
  // This newer result takes the single kept place, which makes the create_file result old enough
  // to prune.
  conversation.push_back(Message::tool("x", "kept"));
  EXPECT_EQ(prune_tool_results(conversation, 1), 1u);
  EXPECT_FALSE(conversation[1].thinking);
  // A long argument keeps its first 80 characters and states its full length of 200; the short
  // path stays as it was. The call thus still says what was written where.
  EXPECT_EQ(conversation[1].tool_calls[0].function.arguments["content"],
            std::string(80, 'z') + "\u2026 (200 chars)");
  EXPECT_EQ(conversation[1].tool_calls[0].function.arguments["path"], "a.txt");
  EXPECT_TRUE(conversation[2].images.empty());
}

}  // namespace
}  // namespace kavrik
