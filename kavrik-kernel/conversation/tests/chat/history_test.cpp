/*
 * Tests the helpers that work on a conversation's messages: the token estimate, the merging of
 * assistant replies at the end, the search for user turns, and the reading of error markers in
 * tool results. The estimate tests recount characters with a plain loop or spell out the sums.
 * Much of the rest is tables of inputs and expected results, where the near misses matter as much
 * as the hits.
 */
#include "kavrik_conversation/chat/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// Each call gets the same argument, {"path":"a.txt"}, whose 16 characters the token test relies
// on.
Message history_calling(std::string content, std::vector<std::string> names) {
  Message message = Message::assistant(std::move(content));
  for (std::string& name : names) {
    message.tool_calls.push_back(ToolCall{FunctionCall{std::move(name), {{"path", "a.txt"}}}, {}});
  }
  return message;
}

std::vector<std::string> history_contents(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (const Message& message : messages) texts.push_back(message.content);
  return texts;
}

// Characters are counted eight bytes at a time: the count is the one a
// byte at a time gives, for any length and any bytes, broken UTF-8 too.
TEST(EstimateTokensTest, CharactersOfAnyLengthAndBytes) {
  // 17 + 3 characters in 23 bytes.
  EXPECT_EQ(estimate_tokens({Message::user(std::string(17, 'a') + "\u00e9\u00e9\u00e9")}, {}), 7u);
  // Characters of one to four bytes, then a stray continuation byte, a byte that UTF-8 never uses
  // and a lead byte without its tail.
  const std::string pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", "\x80", "\xff", "\xc3"};
  std::string text;
  for (int i = 0; i < 40; ++i) {
    // 5 and 7 share no factor, so seven steps visit every piece: 0, 5, 3, 1, 6, 4, 2.
    text += pieces[(i * 5) % 7];
    std::uint64_t characters = 0;
    // Bytes of the form 10xxxxxx continue a character and aren't counted, so a lone 0x80 adds
    // nothing while 0xff adds one.
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(estimate_tokens({Message::user(text)}, {}), characters / 3 + 1) << i;
  }
  // Long texts are summed in blocks of 255 words: lengths about one and
  // several blocks, with continuation bytes in every lane.
  for (const std::size_t length : {2039u, 2040u, 2041u, 2047u, 4080u, 4093u, 20000u}) {
    std::string long_text;
    for (std::size_t i = 0; long_text.size() < length; ++i) long_text += pieces[(i * 3) % 7];
    // The cut may fall inside a character, which leaves a broken tail to count as well.
    long_text.resize(length);
    std::uint64_t characters = 0;
    for (const char c : long_text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(estimate_tokens({Message::user(long_text)}, {}), characters / 3 + 1) << length;
  }
  // Every byte a continuation byte: each lane reaches its most in a block.
  EXPECT_EQ(estimate_tokens({Message::user(std::string(20000, '\x80'))}, {}), 1u);
}

TEST(EstimateTokensTest, CountsTextsImagesCallsAndDefinitions) {
  // A text costs its characters / 3 + 1, so "abc" is 2; an empty text costs nothing, not 1.
  EXPECT_EQ(estimate_tokens({Message::user("abc")}, {}), 2u);
  EXPECT_EQ(estimate_tokens({Message::user("")}, {}), 0u);
  // Characters, not bytes: three two-byte letters are one token plus one.
  EXPECT_EQ(estimate_tokens({Message::user("\u00e9\u00e9\u00e9")}, {}), 2u);

  Message with_image = Message::user("");
  // The text is empty, so the whole estimate comes from the images.
  with_image.images = {std::string(10, 'Q'), std::string(7, 'Q')};
  EXPECT_EQ(estimate_tokens({with_image}, {}), 4u);

  // Thinking and the tool name are not counted; "read_file" is 9
  // characters, {"path":"a.txt"} 16.
  Message call = history_calling("", {"read_file"});
  call.thinking = std::string(300, 't');
  Message result = Message::tool("read_file", "");
  // Name and arguments are rounded separately: 9 / 3 + 1 = 4 and 16 / 3 + 1 = 6. Taken together,
  // 25 characters would give 9.
  EXPECT_EQ(estimate_tokens({call, result}, {}), 4u + 6u);

  // Malformed definitions still cost something: a name that is a number, a missing function and a
  // bare string come to 2 each, the 4 / 3 + 1 of "null".
  const std::vector<base::Json> tools = {
      {{"type", "function"},
       {"function", {{"name", "abc"}, {"description", "abcdef"}, {"parameters", {{"a", 1}}}}}},
      {{"type", "function"}, {"function", {{"name", 5}}}},
      {{"type", "function"}},
      "text"};
  // 2 + 3 + c({"a":1}) = 3; then c("null") = 2 three times.
  EXPECT_EQ(estimate_tokens({}, tools), 2u + 3u + 3u + 2u + 2u + 2u);
}

// A blank last reply is dropped, and others are joined by a newline, but an empty earlier reply
// leaves no newline in front. Replies followed by a user message stay as they are, and so does a
// single blank one.
TEST(MergeTrailingAssistantsTest, Cases) {
  struct Case {
    std::vector<Message> conversation;
    std::vector<std::string> contents;
  };
  const std::vector<Case> cases = {
      {{Message::user("u"), Message::assistant("X"), Message::assistant("  ")}, {"u", "X"}},
      {{Message::user("u"), Message::assistant("X"), Message::assistant("Y")}, {"u", "X\nY"}},
      {{Message::user("u"), Message::assistant("X"), Message::assistant("Y"),
        Message::assistant("Z")},
       {"u", "X\nY\nZ"}},
      {{Message::user("u"), Message::assistant(""), Message::assistant("Y")}, {"u", "Y"}},
      {{Message::user("u"), Message::assistant("X")}, {"u", "X"}},
      {{Message::assistant("X"), Message::user("u")}, {"X", "u"}},
      {{Message::assistant("")}, {""}},
  };
  for (const Case& c : cases) {
    // The merge edits its argument in place, so each case works on a copy.
    std::vector<Message> conversation = c.conversation;
    merge_trailing_assistants(conversation);
    EXPECT_EQ(history_contents(conversation), c.contents);
  }
}

TEST(MergeTrailingAssistantsTest, CallsOfTheLaterReplyWinWhenItHasAny) {
  std::vector<Message> conversation = {history_calling("A", {"read_file"}),
                                       history_calling("B", {"run_bash"})};
  merge_trailing_assistants(conversation);
  // An assertion, not an expectation, because the next lines index into the vector.
  ASSERT_EQ(conversation.size(), 1u);
  EXPECT_EQ(conversation[0].content, "A\nB");
  ASSERT_EQ(conversation[0].tool_calls.size(), 1u);
  EXPECT_EQ(conversation[0].tool_calls[0].function.name, "run_bash");

  // A later reply without calls leaves the earlier reply's calls in place.
  conversation = {history_calling("A", {"read_file"}), Message::assistant("B")};
  merge_trailing_assistants(conversation);
  ASSERT_EQ(conversation.size(), 1u);
  EXPECT_EQ(conversation[0].tool_calls[0].function.name, "read_file");

  // A blank reply that calls a tool is not dropped.
  conversation = {Message::assistant("A"), history_calling("", {"finish"})};
  merge_trailing_assistants(conversation);
  ASSERT_EQ(conversation.size(), 1u);
  // The reply counts because of its call, so its empty text is still joined on, newline included.
  EXPECT_EQ(conversation[0].content, "A\n");
  EXPECT_EQ(conversation[0].tool_calls[0].function.name, "finish");
}

// The result holds indexes into the messages: only "task" at 1 and "next" at 9 start a turn. The
// tool tag and the hint are recognised despite the spaces in front of them.
TEST(UserTurnStartsTest, SkipsNotesToolTagsAndBlankMessages) {
  const std::vector<Message> messages = {
      Message::system("sys"),
      Message::user("task"),
      Message::assistant("a"),
      Message::user("  [tool result] x"),
      Message::user(" \n "),
      Message::user("[ledger] turn 1: a write was declined by the user; no file was written."),
      Message::user("  Hint: x"),
      Message::user("[Earlier context summary] s"),
      Message::tool("read_file", "t"),
      Message::user("next"),
  };
  EXPECT_EQ(user_turn_starts(messages), (std::vector<std::size_t>{1, 9}));
  EXPECT_TRUE(user_turn_starts({}).empty());
}

// No tag check here: a user message that opens with "[tool" is still the first user text.
TEST(FirstUserTextTest, FirstUserMessageOrEmpty) {
  EXPECT_EQ(first_user_text({Message::system("s"), Message::user("[tool x"), Message::user("b")}),
            "[tool x");
  EXPECT_EQ(first_user_text({Message::system("s")}), "");
}

TEST(MissingArgumentNameTest, Cases) {
  // Puts the phrase 213 characters in, after 13 of prefix and 200 of filler, which is too far
  // along to be found.
  const std::string far = "[tool error: " + std::string(200, 'x') + " is missing argument 'old'";
  // A name whose closing quote was cut off runs to the end of the text. The error tag must open
  // the text: one leading space or a missing tag gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[tool error: edit_file is missing argument 'old'. Required arguments: [...]", "old"},
      {"[tool error: edit_file is missing argument 'old", "old"},
      {"[tool error: edit_file failed", std::nullopt},
      {" [tool error: edit_file is missing argument 'old'", std::nullopt},
      {"edit_file is missing argument 'old'", std::nullopt},
      {far, std::nullopt},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(missing_argument_name(text), name) << text;
}

// The last rows fix the edge of the head. After 194 letters "error:" ends at character 200 and
// counts; after 199 it begins inside the head but ends at 205, so a marker has to fit completely.
TEST(ResultReportsFailureTest, MarkersInAnyCaseWithinTheHead) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[edit failed: no match]", true},
      {"[not run: blocked]", true},
      {"[safety gate: refused]", true},
      {"[overwrite guard] x", true},
      {"[mcp_call error: boom]", true},
      {"ERROR: something", true},
      {"Fatal: not a repository", true},
      {"bash: foo: command not found", true},
      {"ls: cannot access: No such file or directory", true},
      {"grep: unknown option -- z", true},
      {"wrote 12 bytes to a.txt", false},
      {"[exit 0]\nSTDOUT:\nok", false},
      {std::string(200, 'a') + "error:", false},
      {std::string(199, 'a') + "error:", false},
      {std::string(194, 'a') + "error:", true},
  };
  for (const auto& [text, failed] : cases) {
    EXPECT_EQ(result_reports_failure(text), failed) << text.substr(0, 40);
  }
}

// The " (from ...)" part is cut from the label. If nothing is left, the ": " goes too and the
// message stands alone.
TEST(EngineErrorTextTest, LabelBeforeFromPart) {
  const ModelError error(ModelError::NotReachable{"connection refused"});
  EXPECT_EQ(engine_error_text("ollama (from config.json)", error),
            "ollama: not reachable (connection refused)");
  EXPECT_EQ(engine_error_text(" (from config.json)", error), "not reachable (connection refused)");
  EXPECT_EQ(engine_error_text("lmstudio", error), "lmstudio: not reachable (connection refused)");
  EXPECT_EQ(engine_error_text("", error), "not reachable (connection refused)");
}

}  // namespace
}  // namespace kavrik
