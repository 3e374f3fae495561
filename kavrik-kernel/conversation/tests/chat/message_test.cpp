/*
 * Pins the JSON form of chat messages in both directions: which keys are written and in what
 * order, which input shapes are read, and which text a refused input yields. The small helpers
 * wrap the writer and the reader so that the table tests can compare plain strings. Later tests
 * send a whole conversation through its stored text and back, hold the direct list writer against
 * the dump of the JSON tree, and settle what equality means for JSON values and tool calls.
 */
#include "kavrik_conversation/chat/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace kavrik {
namespace {

std::string compact(const Message& message) { return base::dumpCompact(message_to_json(message)); }

// A failed read is recorded as a test failure and yields a default Message, so a table loop still
// goes on to its next case.
Message read(std::string_view text) {
  auto message = message_from_json_text(text);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
  return message.value_or(Message{});
}

// The echoed input is cut to 80 bytes because one case is 400,000 brackets long. An input that is
// read after all returns an empty string, which then also fails the comparison with the expected
// text.
std::string read_error(std::string_view text) {
  auto message = message_from_json_text(text);
  EXPECT_FALSE(message.has_value()) << text.substr(0, 80);
  return message ? std::string() : message.error().text();
}

TEST(MessageTest, WritesKeysInFixedOrderOnlyWhenPresent) {
  // Content is written even when it is empty, while unset thinking, tool_name, images and
  // extra_content leave no key behind.
  Message call = Message::assistant("");
  call.tool_calls.push_back(ToolCall{FunctionCall{"bash", base::Json{{"command", "ls"}}}, {}});
  EXPECT_EQ(
      compact(call),
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"bash","arguments":{"command":"ls"}}}]})");
  EXPECT_EQ(compact(Message::tool("bash", "a.txt")),
            R"({"role":"tool","content":"a.txt","tool_name":"bash"})");

  // Being set decides, not being non-empty: thinking holds an empty string here and its key is
  // still written.
  Message full = Message::user("hi");
  full.thinking = "";
  // Null arguments are written as null rather than left out, and extra_content keeps z before a,
  // so keys are not sorted on the way out.
  full.tool_calls.push_back(
      ToolCall{FunctionCall{"f", base::Json()}, base::Json{{"z", 1}, {"a", 2}}});
  full.tool_name = "t";
  full.images = {"iVBORw0KGgo"};
  EXPECT_EQ(
      compact(full),
      R"({"role":"user","content":"hi","thinking":"","tool_calls":[{"function":{"name":"f","arguments":null},"extra_content":{"z":1,"a":2}}],"tool_name":"t","images":["iVBORw0KGgo"]})");
}

// Reading is more lenient than writing. Null counts as absent, reasoning_content is taken as
// thinking, and unknown keys such as id, type and extra are dropped. Arguments given as a string
// stay that string instead of being parsed, and missing arguments come back as null.
TEST(MessageTest, ReadsEveryAcceptedShapeAndWritesItBack) {
  struct Case {
    std::string input;
    std::string written_back;
  };
  const std::vector<Case> cases = {
      {R"({"role":"user"})", R"({"role":"user","content":""})"},
      {R"({"role":"assistant","content":null,"reasoning_content":"hmm","tool_calls":null})",
       R"({"role":"assistant","content":"","thinking":"hmm"})"},
      {R"({"role":"tool","content":"ok","tool_name":"bash","extra":{"x":[1,2]}})",
       R"({"role":"tool","content":"ok","tool_name":"bash"})"},
      {R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}}]})"},
      {R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f"}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":null}}]})"},
      {R"({"images":null,"tool_name":null,"thinking":null,"role":"system","content":"s"})",
       R"({"role":"system","content":"s"})"},
      {R"({"role":"user","content":"x","thinking":""})",
       R"({"role":"user","content":"x","thinking":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(read(c.input)), c.written_back) << c.input;
  }
}

TEST(MessageTest, ReadErrorsCarryTheReaderText) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Role names match by exact case, so User is refused. Since reasoning_content and thinking fill
  // the same field, having both counts as a duplicate of thinking. The number 1e400 is refused for
  // its range before its wrong type could matter.
  const std::vector<Case> cases = {
      {R"({"content":"x"})", "missing field `role`"},
      {R"({"role":"User"})",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"({"role":"user","thinking":"a","reasoning_content":"b"})", "duplicate field `thinking`"},
      {R"({"role":"user","content":"a","content":"b"})", "duplicate field `content`"},
      {R"({"role":"user","content":5})", "invalid type: integer `5`, expected a string"},
      {R"({"role":"user","tool_calls":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"role":"assistant","tool_calls":[{"type":"function"}]})", "missing field `function`"},
      {R"({"role":"assistant","tool_calls":[{"function":{"arguments":{}}}]})",
       "missing field `name`"},
      {R"({"role":"assistant","tool_calls":[{"function":{"name":"a","name":"b"}}]})",
       "duplicate field `name`"},
      {R"({"role":"user","images":[1.5]})",
       "invalid type: floating point `1.5`, expected a string"},
      {"[1]", "invalid type: sequence, expected struct Message"},
      {R"({"role":"user","images":[1e400]})", "number out of range"},
      // A reply line from outside may nest without end; copying such a value
      // would exhaust the stack.
      {R"({"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":)" +
           std::string(200000, '[') + std::string(200000, ']') + "}}]}",
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.input), c.error) << c.input.substr(0, 80);
  }
}

// Repeats are errors for the keys the reader knows, such as content or name, but not for x or id,
// which it ignores. Arguments are free-form JSON where the last value counts: k is 1, then 2, and
// 2 remains.
TEST(MessageTest, RepeatedUnknownKeysAndKeysInsideArgumentsAreNotErrors) {
  const Message message = read(
      R"({"role":"assistant","x":1,"x":2,"tool_calls":[{"id":"a","id":"b","function":{"name":"f","arguments":{"k":1,"k":2}}}]})");
  ASSERT_EQ(message.tool_calls.size(), 1u);
  EXPECT_EQ(message.tool_calls[0].function.arguments, (base::Json{{"k", 2}}));
}

TEST(MessageTest, SyntaxErrorsCarryLineAndColumn) {
  auto message = message_from_json_text("{\n  \"role\": tru\n}");
  ASSERT_FALSE(message.has_value());
  // get_if gives null for another kind of error, so this must stop the test before the pointer is
  // used.
  ASSERT_NE(message.error().get_if<KernelError::Json>(), nullptr);
  EXPECT_EQ(message.error().get_if<KernelError::Json>()->line, 2u);
  EXPECT_NE(message.error().text().find(" at line 2 column "), std::string::npos)
      << message.error().text();
}

TEST(MessageTest, StoredConversationRoundTripsByteForByte) {
  std::vector<Message> conversation = {Message::system("You are kavrik."),
                                       Message::user("list files, ünïcödé ✓")};
  Message reply = Message::assistant("");
  reply.thinking = "I should call bash.";
  // The arguments hold what a careless round trip would change: 1.0 could become 1, the keys z, a,
  // m could be sorted, and the nested null could vanish.
  reply.tool_calls.push_back(ToolCall{
      FunctionCall{"bash", base::Json::parse(R"({"z":1.0,"a":[-1,2,{"q":null}],"m":"x"})")},
      base::Json::parse(R"({"google":{"thought_signature":"abc"}})")});
  conversation.push_back(reply);
  conversation.push_back(Message::tool("bash", "a.txt\nb.txt"));
  conversation.back().images = {"/9j/4AAQ"};

  const std::string stored = base::dumpPretty(messages_to_json(conversation));
  auto read_back = messages_from_json_text(stored);
  ASSERT_TRUE(read_back.has_value()) << read_back.error().text();
  // Equality alone is not enough, as it ignores the key order inside JSON values. The second dump
  // compares the bytes as well.
  EXPECT_EQ(*read_back, conversation);
  EXPECT_EQ(base::dumpPretty(messages_to_json(*read_back)), stored);
}

// The list's text written without the JSON tree is the dump of the tree,
// also where a text is not valid UTF-8 (the dump replaces its bytes).
TEST(MessageTest, ListTextIsTheCompactDump) {
  Message call = Message::assistant("line\n\"q\" \u00e9");
  call.thinking = "t";
  // One call has extra content and the other has none, so the direct writer is held to both forms.
  call.tool_calls = {ToolCall{FunctionCall{"f", {{"b", 1.5}, {"a", nullptr}}},
                              base::Json{{"k", base::Json::array({1, -2})}}},
                     ToolCall{FunctionCall{"g", nullptr}, std::nullopt}};
  Message image = Message::tool("read_file", "");
  image.images = {"abc", ""};
  // The empty list checks the bare brackets. The last text ends in \xc3, which opens a two-byte
  // UTF-8 sequence that never gets its second byte, so both writers have to replace it alike.
  const std::vector<std::vector<Message>> lists = {
      {},
      {Message::system("s"), Message::user("u"), call, image},
      {Message::user("fine"), Message::user("caf\xc3")},
  };
  for (const std::vector<Message>& list : lists) {
    EXPECT_EQ(messages_json_text(list), base::dumpCompact(messages_to_json(list)));
  }
}

// Order is ignored for object keys but counts in arrays, and 1 differs from 1.0 because one is an
// integer and the other a floating point number.
TEST(MessageTest, JsonEqualityIgnoresKeyOrderButNotNumberKind) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {"1", "1.0", false},
      {"-1", "-1", true},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"("x")", R"("x")", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_values_equal(base::Json::parse(c.a), base::Json::parse(c.b)), c.equal)
        << c.a << " vs " << c.b;
  }
  // A number built from a C++ int has to equal the same number read from text, whatever integer
  // kind each side holds.
  EXPECT_TRUE(json_values_equal(base::Json(5), base::Json::parse("5")));
}

TEST(MessageTest, ToolCallEqualityLooksAtExtraContent) {
  const ToolCall a{FunctionCall{"f", base::Json{{"x", 1}}}, std::nullopt};
  ToolCall b = a;
  EXPECT_TRUE(tool_calls_equal(a, b));
  // An empty object is not the same as no extra content, so this alone makes the calls differ.
  b.extra_content = base::Json::object();
  EXPECT_FALSE(tool_calls_equal(a, b));
  ToolCall c = b;
  EXPECT_TRUE(tool_calls_equal(b, c));
  // The change from 1 to 1.0 is enough, as the arguments follow the same number rule as
  // json_values_equal.
  c.function.arguments = base::Json{{"x", 1.0}};
  EXPECT_FALSE(tool_calls_equal(b, c));
}

}  // namespace
}  // namespace kavrik
