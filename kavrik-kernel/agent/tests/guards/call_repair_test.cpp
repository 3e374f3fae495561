/*
 * Checks the helpers that keep a tool-calling conversation usable after a faulty call: reading
 * arguments that arrive as text, finding required ones that are missing, and cutting an earlier
 * failed attempt out of the history once the same mistake is repeated. The cut edits the message
 * list in place and returns the number of attempts removed, so the tests look at both the count
 * and what is left. The remaining tests cover capped pauses, short excerpts, merged network access
 * logs and the rendering of a saved plan.
 */
#include "kavrik_agent/guards/call_repair.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <base/testing/temp_dir.h>

#include "kavrik_tools/tool_base/tool_definitions.h"

namespace kavrik {
namespace {

// The message has no text and exactly one call, so it appears as an empty string in the lists that
// repair_contents returns.
Message repair_call(std::string name, base::Json arguments) {
  Message message = Message::assistant("");
  message.tool_calls = {ToolCall{FunctionCall{std::move(name), std::move(arguments)}, {}}};
  return message;
}

// The quoted argument is what varies, so a test can have an error that names one argument while it
// asks about another.
std::string repair_missing_error(std::string_view argument) {
  return "[tool error: edit_file is missing argument '" + std::string(argument) +
         "'. Required arguments: [path, old, new]. You passed: [path, new].]";
}

std::vector<std::string> repair_contents(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (const Message& message : messages) texts.push_back(message.content);
  return texts;
}

TEST(ArgumentsAsJsonTest, Cases) {
  const base::Json object = {{"path", "a"}};
  // An object is used as it is, and a string that holds an object is parsed. Anything else gives
  // an empty object, so callers can look up names without checking the type first: text holding an
  // array, text that is not JSON, a real array, null or a number.
  const std::vector<std::pair<base::Json, base::Json>> cases = {
      {object, object},
      {base::Json(R"({"path":"a"})"), object},
      {base::Json("[1,2]"), base::Json::object()},
      {base::Json("not json"), base::Json::object()},
      {base::Json("\"text\""), base::Json::object()},
      {base::Json::array({1}), base::Json::object()},
      {base::Json(), base::Json::object()},
      {base::Json(3), base::Json::object()},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(arguments_as_json(arguments), expected) << arguments.dump();
  }
}

TEST(MissingRequiredArgumentsTest, Cases) {
  EXPECT_EQ(missing_required_arguments("read_file", base::Json::object()),
            required_argument_names("read_file"));
  // Keeps the comparison above from passing on two empty lists.
  EXPECT_FALSE(required_argument_names("read_file").empty());
  // The tool needs path, old and new, so with path and new given just old is reported.
  EXPECT_EQ(missing_required_arguments("edit_file", {{"path", "a"}, {"new", "x"}}),
            (std::vector<std::string>{"old"}));
  // A tool without a known definition has nothing to be missing, so its call is not blocked here.
  EXPECT_TRUE(missing_required_arguments("srv.tool", base::Json::object()).empty());
  EXPECT_TRUE(missing_required_arguments("no_such_tool", base::Json::object()).empty());
}

TEST(CollapseMissingArgumentRetriesTest, RemovesTheEarlierFailedRetryAndItsNote) {
  const base::Json lacking = {{"path", "a.txt"}, {"new", "x"}};
  // The history holds the same failed attempt twice, with a note between them. The first call, its
  // error and the note go, so seven messages become four and the latest attempt stays.
  std::vector<Message> messages = {
      Message::system("sys"),
      Message::user("task"),
      repair_call("edit_file", lacking),
      Message::tool("edit_file", repair_missing_error("old")),
      Message::user(std::string(kMissingArgumentNote) + "add old"),
      repair_call("edit_file", lacking),
      Message::tool("edit_file", repair_missing_error("old")),
  };
  // The result counts attempts, not messages: three messages are removed but 1 is returned.
  EXPECT_EQ(collapse_missing_argument_retries(messages, "edit_file", "old"), 1u);
  EXPECT_EQ(repair_contents(messages),
            (std::vector<std::string>{"sys", "task", "", repair_missing_error("old")}));
}

TEST(CollapseMissingArgumentRetriesTest, KeepsWhatDoesNotMatchAndTheNewestMessage) {
  const base::Json lacking = {{"path", "a.txt"}};
  const std::vector<Message> base_history = {
      Message::system("sys"), Message::user("task"), repair_call("edit_file", lacking),
      Message::tool("edit_file", repair_missing_error("old"))};

  // The pair ends the conversation: the newest message stays.
  std::vector<Message> messages = base_history;
  EXPECT_EQ(collapse_missing_argument_retries(messages, "edit_file", "old"), 0u);
  EXPECT_EQ(messages.size(), 4u);

  // A note that is the newest message stays too.
  std::vector<Message> with_note = base_history;
  with_note.push_back(Message::user(std::string(kMissingArgumentNote) + "add old"));
  // The call and its error are no longer the newest messages, so they go, while the note itself
  // stays: five messages become three.
  EXPECT_EQ(collapse_missing_argument_retries(with_note, "edit_file", "old"), 1u);
  EXPECT_EQ(
      repair_contents(with_note),
      (std::vector<std::string>{"sys", "task", std::string(kMissingArgumentNote) + "add old"}));

  // Another tool, another argument, or a call that has the argument.
  for (const auto& [tool, argument, arguments] :
       std::vector<std::tuple<std::string, std::string, base::Json>>{
           {"create_file", "old", lacking},
           {"edit_file", "new", lacking},
           {"edit_file", "old", {{"old", "x"}}}}) {
    messages = base_history;
    // Each row breaks one condition: the tool differs, the error names old and not new, or the
    // call does carry the argument although the error says otherwise.
    messages[2] = repair_call("edit_file", arguments);
    // With a later message in place, a result of 0 cannot come from the rule that protects the
    // newest message.
    messages.push_back(Message::assistant("end"));
    EXPECT_EQ(collapse_missing_argument_retries(messages, tool, argument), 0u) << tool;
    EXPECT_EQ(messages.size(), 5u);
  }

  // Two calls in one message are not a retry.
  messages = base_history;
  messages[2].tool_calls.push_back(messages[2].tool_calls[0]);
  messages.push_back(Message::assistant("end"));
  EXPECT_EQ(collapse_missing_argument_retries(messages, "edit_file", "old"), 0u);

  // Lists too short to hold a call and its error must be handled without reading before their
  // start.
  std::vector<Message> short_list = {Message::user("a")};
  EXPECT_EQ(collapse_missing_argument_retries(short_list, "edit_file", "old"), 0u);
  std::vector<Message> none;
  EXPECT_EQ(collapse_missing_argument_retries(none, "edit_file", "old"), 0u);
}

TEST(ScaledSleepTest, PauseIsSecondsTimesTheScale) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  EXPECT_EQ(scaled_sleep_duration(3, 0.0F), nanoseconds(0));
  EXPECT_EQ(scaled_sleep_duration(3, -1.0F), nanoseconds(0));
  // NaN compares false with every number, so a check for a scale of zero or less would not catch
  // it.
  EXPECT_EQ(scaled_sleep_duration(3, std::numeric_limits<float>::quiet_NaN()), nanoseconds(0));
  EXPECT_EQ(scaled_sleep_duration(2, 0.5F), seconds(1));
  EXPECT_EQ(scaled_sleep_duration(0, 10.0F), nanoseconds(0));
  // The pause is capped at 86400 seconds, which is one day. The cap must apply before the
  // conversion to whole nanoseconds, because an infinite or oversized floating-point value has no
  // defined integer result.
  EXPECT_EQ(scaled_sleep_duration(1, std::numeric_limits<float>::infinity()), seconds(86400));
  EXPECT_EQ(scaled_sleep_duration(~std::uint64_t{0}, 1.0F), seconds(86400));
  // A zero pause returns without sleeping.
  scaled_sleep(3, 0.0F);
  scaled_sleep(3, -1.0F);
}

TEST(ShortExcerptTest, Cases) {
  const std::string sixty(60, 'x');
  // Runs of blanks become one space, and blanks alone give an empty text. The limit is 60
  // characters: exactly 60 pass unchanged, and a 61st is replaced by an ellipsis. The last row has
  // 61 bytes but 60 characters, as its first letter takes two bytes, so nothing is cut.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a   b\n c", "a b c"},
      {"  ", ""},
      {sixty, sixty},
      {sixty + "y", sixty + "\u2026"},
      {std::string(61, 'x').replace(0, 2, "\u00e9"), "\u00e9" + std::string(59, 'x')},
  };
  for (const auto& [text, excerpt] : cases) EXPECT_EQ(short_excerpt(text), excerpt) << text;
}

TEST(MergeNewEntriesTest, FirstListThenTheNewOnesOfTheSecond) {
  EgressLog tools;
  EgressLog mcp;
  tools.add({"example.com", "web_fetch", false});
  tools.add({"127.0.0.1:8080", "web_fetch", true});
  // This entry equals one in the first log and is dropped. The next has the same host but another
  // source, so it counts as new, which makes four entries in the result.
  mcp.add({"example.com", "web_fetch", false});
  mcp.add({"example.com", "mcp:docs", false});
  mcp.add({"api.test", "mcp:docs", false});
  EXPECT_EQ(merge_new_entries(tools, mcp),
            (std::vector<EgressEntry>{{"example.com", "web_fetch", false},
                                      {"127.0.0.1:8080", "web_fetch", true},
                                      {"example.com", "mcp:docs", false},
                                      {"api.test", "mcp:docs", false}}));
  EXPECT_TRUE(merge_new_entries(EgressLog(), EgressLog()).empty());
}

TEST(TodoSnapshotTest, RenderedPlanOrNothing) {
  base::testing::TempDir dir("todo-snapshot");
  // No directory, no file and an empty list all give no snapshot, so a caller has a single case
  // for having no plan.
  EXPECT_EQ(todo_snapshot(std::nullopt), std::nullopt);
  EXPECT_EQ(todo_snapshot(dir.path()), std::nullopt);
  dir.write("todo.json", "[]");
  EXPECT_EQ(todo_snapshot(dir.path()), std::nullopt);
  // Items are numbered from 1 in file order, and the box is filled for those that are done.
  dir.write("todo.json", R"([{"item":"write tests","done":true},{"item":"fix bug","done":false}])");
  EXPECT_EQ(todo_snapshot(dir.path()), "[x] 1. write tests\n[ ] 2. fix bug");
}

}  // namespace
}  // namespace kavrik
