/*
 * Exercises the compaction of a long conversation, from clipping old tool output to replacing old
 * messages with a model-written summary. Level 1 works locally; levels 2 and 3 send a transcript
 * of the older messages to the backend, then rebuild the conversation as system prompt, summary
 * and newest messages. The fixture shares one scripted backend, call log, transcript cursor and
 * event recorder between the calls of a test, so replies must be pushed before the compaction that
 * uses them. The helpers for argument shortening, transcripts and the file ledger are also tested
 * directly.
 */
#include "kavrik_agent/agent/compaction.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <base/testing/temp_dir.h>

#include "kavrik_conversation/openai/openai_messages.h"
#include "support/scripted_backend.h"

namespace kavrik {
namespace {

using testing::ScriptedBackend;

// The events a compaction emits, in order.
struct CompactionEvents {
  std::vector<std::string> lines;
  std::vector<TurnEvent::Compacted> compacted;
  // The returned callback captures this, so the recorder must outlive it and stay at the same
  // address. Assigning a fresh value to the recorder between compactions is fine, because the
  // address does not change. Event kinds other than Line and Compacted are dropped.
  TurnEventSink sink() {
    return [this](TurnEvent event) {
      if (auto* line = std::get_if<TurnEvent::Line>(&event.value)) lines.push_back(line->text);
      if (auto* done = std::get_if<TurnEvent::Compacted>(&event.value)) compacted.push_back(*done);
    };
  }
};

ChatReply summary_reply(std::string text) {
  ChatReply reply;
  reply.message.content = std::move(text);
  return reply;
}

// A system prompt and then `count - 1` numbered user/assistant messages.
std::vector<Message> numbered_conversation(std::size_t count) {
  std::vector<Message> messages = {Message::system("sys")};
  for (std::size_t i = 1; i < count; ++i) {
    const std::string text = "m" + std::to_string(i);
    messages.push_back(i % 2 == 1 ? Message::user(text) : Message::assistant(text));
  }
  return messages;
}

// Reduces messages to their text for short comparisons. Roles and tool calls are lost here, so
// tests that depend on them need separate checks.
std::vector<std::string> compacted_contents(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (const Message& message : messages) texts.push_back(message.content);
  return texts;
}

class CompactConversationTest : public ::testing::Test {
 protected:
  std::vector<Message> compact(std::vector<Message> conversation, std::uint8_t level,
                               std::optional<std::string> plan = std::nullopt,
                               std::optional<std::string> files = std::nullopt) {
    // The conversation is moved in and the result returned, so a test that wants to compare before
    // and after has to keep its own copy.
    return compact_conversation(log_, "m", std::move(conversation), level, plan, files, cursor_,
                                events_.sink());
  }

  // Must stay declared before log_: members are initialised in declaration order, and log_ is
  // constructed from this backend.
  ScriptedBackend backend_;
  ModelCallLog log_{backend_};
  TranscriptCursor cursor_;
  CompactionEvents events_;
};

std::string shorten_repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(ShortenCallArgumentsTest, LongStringArgumentsOnly) {
  // 161 characters but 322 bytes in UTF-8, one character over the limit of 160. A limit or cut
  // counted in bytes would give a different length in the note and could split a character.
  const std::string long_text = shorten_repeat("\u00e9", 161);
  std::vector<ToolCall> calls = {
      ToolCall{FunctionCall{"create_file",
                            {{"path", "a.txt"},
                             {"content", long_text},
                             {"exact", std::string(160, 'x')},
                             {"list", base::Json::array({std::string(200, 'y')})},
                             {"n", 5}}},
               {}},
      ToolCall{FunctionCall{"run_bash", base::Json(std::string(300, 'z'))}, {}}};
  const std::vector<ToolCall> before = calls;
  shorten_call_arguments(calls);
  const base::Json& arguments = calls[0].function.arguments;
  // The first 80 characters are kept and the note records the original length. The result has 93
  // characters, below the limit, which is why a second pass leaves it alone.
  EXPECT_EQ(arguments["content"], shorten_repeat("\u00e9", 80) + "\u2026 (161 chars)");
  EXPECT_EQ(arguments["exact"], std::string(160, 'x'));
  // Only strings directly under an argument name are shortened. The 200-character string inside
  // the list stays whole, as do the arguments of the second call, which are a bare string and not
  // an object.
  EXPECT_EQ(arguments["list"], before[0].function.arguments["list"]);
  EXPECT_EQ(arguments["path"], "a.txt");
  EXPECT_EQ(arguments["n"], 5);
  EXPECT_EQ(calls[1], before[1]);
  // Shortened arguments are not shortened again.
  const std::vector<ToolCall> once = calls;
  shorten_call_arguments(calls);
  EXPECT_EQ(calls, once);
}

TEST_F(CompactConversationTest, FourMessagesAreLeftAloneAtEveryLevel) {
  // Four messages are too few for any level, including 0 and the out-of-range 7. The early return
  // must come before any event, model call or phase change.
  for (const std::uint8_t level : {0, 1, 2, 3, 7}) {
    const std::vector<Message> four = numbered_conversation(4);
    EXPECT_EQ(compact(four, level), four);
  }
  EXPECT_TRUE(events_.lines.empty());
  EXPECT_TRUE(events_.compacted.empty());
  EXPECT_TRUE(backend_.calls().empty());
  EXPECT_EQ(log_.phase(), kPhaseTurn);
}

TEST_F(CompactConversationTest, LevelOneClipsOldToolOutputOnce) {
  std::vector<Message> conversation = {
      Message::system("sys"),
      Message::user("task"),
      Message::tool("read_file", std::string(120, 'a')),
      Message::tool("read_file", std::string(121, 'b')),
      Message::tool("read_file",
                    "x\u2026 (truncated, originally 999 chars)" + std::string(200, 'c')),
      Message::tool("read_file", std::string(200, 'd')),
      Message::tool("read_file", std::string(200, 'e')),
  };
  Message call = Message::assistant("");
  call.tool_calls = {
      ToolCall{FunctionCall{"create_file", {{"content", std::string(161, 'z')}}}, {}}};
  // Inserting the call at index 2 puts it ahead of the tool results and moves each of them up by
  // one, so the 120-character output is now at index 3.
  conversation.insert(conversation.begin() + 2, call);
  const std::vector<Message> result = compact(conversation, 1);
  EXPECT_EQ(result[3].content, std::string(120, 'a'));
  // 120 characters is the longest output left whole; at 121 the text is cut to 120 and the marker
  // added. The clipped text is therefore longer than the limit itself, and the marker has to be
  // recognised for a later pass to leave it unchanged.
  EXPECT_EQ(result[4].content, std::string(120, 'b') + "\u2026 (truncated, originally 121 chars)");
  EXPECT_EQ(result[5].content, conversation[5].content);
  // The two newest tool outputs keep all 200 characters, although they are over the limit.
  EXPECT_EQ(result[6].content, std::string(200, 'd'));
  EXPECT_EQ(result[7].content, std::string(200, 'e'));
  EXPECT_EQ(result[2].tool_calls[0].function.arguments["content"],
            std::string(80, 'z') + "\u2026 (161 chars)");
  ASSERT_EQ(events_.lines.size(), 1u);
  EXPECT_TRUE(events_.lines[0].starts_with(
      "[context compaction L1: truncated old tool outputs and arguments, ~"))
      << events_.lines[0];
  // Clipping keeps the number of messages, so only the text line is reported, with no Compacted
  // event.
  EXPECT_TRUE(events_.compacted.empty());
  EXPECT_TRUE(backend_.calls().empty());

  // A second pass changes nothing and still reports its line.
  EXPECT_EQ(compact(result, 0), result);
  EXPECT_EQ(events_.lines.size(), 2u);
}

TEST_F(CompactConversationTest, LevelTwoSummarisesAllButTheNewestFive) {
  backend_.push(summary_reply("We set up the project."));
  // Cleared first so that the check after the compaction proves that compact_conversation set it.
  cursor_.reset_pending = false;
  const std::vector<Message> result =
      compact(numbered_conversation(10), 2, "[ ] 1. test", std::string("a.txt\nb.txt"));
  // Of sys and m1 to m9, the newest five stay, m1 to m4 go into the summary and sys is kept: 1 + 1
  // + 5 = 7 messages. Plan and file list are appended to the summary message by the compaction
  // itself, so they do not depend on what the model wrote.
  EXPECT_EQ(
      compacted_contents(result),
      (std::vector<std::string>{
          "sys",
          "[Earlier context summary] We set up the project.\n\n[Current plan (todo); continue "
          "from this]\n[ ] 1. test\n\n[Files already in the working directory (finished "
          "artefacts; do not create them again)]\na.txt\nb.txt",
          "m5", "m6", "m7", "m8", "m9"}));
  EXPECT_EQ(result[1].role, Role::User);
  EXPECT_TRUE(result[1].tool_calls.empty());
  EXPECT_FALSE(result[1].thinking);
  ASSERT_EQ(backend_.calls().size(), 1u);
  const ScriptedBackend::Call& request = backend_.calls()[0];
  // The summary request offers no tools, so it consists of just the instruction and the
  // transcript.
  EXPECT_TRUE(request.tools.empty());
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_EQ(request.messages[0].role, Role::System);
  EXPECT_TRUE(request.messages[0].content.starts_with("Compress this into a summary"));
  EXPECT_EQ(request.messages[1].content,
            "[user]: m1\n[assistant]: m2\n[user]: m3\n[assistant]: m4");
  EXPECT_EQ(events_.lines,
            (std::vector<std::string>{"[context compaction L2: 10 \u2192 7 messages]"}));
  ASSERT_EQ(events_.compacted.size(), 1u);
  EXPECT_EQ(events_.compacted[0].before, 10u);
  EXPECT_EQ(events_.compacted[0].after, 7u);
  EXPECT_EQ(events_.compacted[0].level, 2);
  EXPECT_TRUE(cursor_.reset_pending);
  ASSERT_EQ(log_.records().size(), 1u);
  // The phase is switched to compaction for the summary request and must be back at turn
  // afterwards, or later model calls would be logged under the wrong phase.
  EXPECT_EQ(log_.records()[0].phase, kPhaseCompaction);
  EXPECT_EQ(log_.phase(), kPhaseTurn);
}

TEST_F(CompactConversationTest, SmallestConversationsPerLevel) {
  // Level 2 needs seven messages: with six, the system prompt and the newest five already cover
  // everything and nothing is left to summarise.
  EXPECT_EQ(compact(numbered_conversation(6), 2), numbered_conversation(6));
  EXPECT_TRUE(backend_.calls().empty());

  backend_.push(summary_reply("s2"));
  EXPECT_EQ(compacted_contents(compact(numbered_conversation(7), 2)),
            (std::vector<std::string>{"sys", "[Earlier context summary] s2", "m2", "m3", "m4", "m5",
                                      "m6"}));
  backend_.push(summary_reply("s3"));
  // Level 3 keeps the newest three, so five messages are enough to leave m1 for the summary. Level
  // 9 is treated as level 3 and also reported as L3.
  EXPECT_EQ(compacted_contents(compact(numbered_conversation(5), 9)),
            (std::vector<std::string>{"sys", "[Earlier context summary] s3", "m2", "m3", "m4"}));
  EXPECT_EQ(backend_.calls()[0].messages[1].content, "[user]: m1");
  EXPECT_TRUE(backend_.calls()[1].messages[0].content.starts_with("Compress the following"));
  EXPECT_EQ(events_.lines,
            (std::vector<std::string>{"[context compaction L2: 7 \u2192 7 messages]",
                                      "[context compaction L3: 5 \u2192 5 messages]"}));
  // Replacing one message by one summary leaves the count as it was, 7 to 7 and 5 to 5. The line
  // is still emitted, but no Compacted event.
  EXPECT_TRUE(events_.compacted.empty());
  EXPECT_TRUE(cursor_.reset_pending);
}

TEST_F(CompactConversationTest, EmptySummaryAndFailedRequest) {
  backend_.push(summary_reply(""));
  const std::vector<Message> result =
      compact(numbered_conversation(8), 3, "", std::string("(empty)"));
  // An empty reply still compacts, with "(summary failed)" in place of the summary. The empty plan
  // adds no section, whereas the file list "(empty)" is ordinary text and does.
  EXPECT_EQ(result[1].content,
            "[Earlier context summary] (summary failed)\n\n[Files already in the working directory "
            "(finished artefacts; do not create them again)]\n(empty)");

  events_ = {};
  cursor_.reset_pending = false;
  backend_.push(tl::unexpected(ModelError(ModelError::Http{503, std::string(300, 'x')})));
  const std::vector<Message> eight = numbered_conversation(8);
  // A failed request returns the conversation untouched, so no message is lost without a summary
  // to replace it.
  EXPECT_EQ(compact(eight, 2), eight);
  // The error text is cut to 120 characters: "HTTP 503: " takes 10 and leaves room for 110 of the
  // 300.
  EXPECT_EQ(events_.lines,
            (std::vector<std::string>{"[context compaction L2 failed, level skipped: "
                                      "HTTP 503: " +
                                      std::string(110, 'x') + "]"}));
  EXPECT_TRUE(events_.compacted.empty());
  EXPECT_FALSE(cursor_.reset_pending);
  // The one record comes from the successful request above; the failed one adds none.
  EXPECT_EQ(log_.records().size(), 1u);
  EXPECT_EQ(log_.phase(), kPhaseTurn);
}

// A conversation whose plain cut at levels 2 and 3 falls between a call
// and its results (at result A and at result C).
std::vector<Message> split_calls_conversation() {
  Message calls = Message::assistant("");
  calls.tool_calls = {ToolCall{FunctionCall{"read_file", {{"path", "a"}}}, {}},
                      ToolCall{FunctionCall{"read_file", {{"path", "b"}}}, {}},
                      ToolCall{FunctionCall{"read_file", {{"path", "c"}}}, {}}};
  // With ten messages, level 2 would cut at index 10 - 5 = 5, which is result A, and level 3 at 10
  // - 3 = 7, which is result C. The call itself is at index 4.
  return {Message::system("sys"),
          Message::user("task"),
          Message::assistant("plan"),
          Message::user("go on"),
          calls,
          Message::tool("read_file", "A"),
          Message::tool("read_file", "B"),
          Message::tool("read_file", "C"),
          Message::assistant("done"),
          Message::user("next")};
}

// Every tool message's call id was issued by an assistant message before it.
void expect_every_result_has_its_call(const std::vector<Message>& conversation) {
  std::set<std::string> issued;
  // Uses the converted form because the call ids that link results to calls are looked up there.
  for (const base::Json& message : to_openai_messages(conversation)) {
    if (message.contains("tool_calls")) {
      for (const base::Json& call : message["tool_calls"])
        issued.insert(call["id"].get<std::string>());
    }
    if (message["role"] == "tool") {
      EXPECT_TRUE(issued.contains(message["tool_call_id"].get<std::string>())) << message.dump();
    }
  }
  // Stays set across consecutive tool results, since one assistant message can issue several
  // calls. It changes only at the next assistant message.
  bool after_calls = false;
  for (const Message& message : conversation) {
    if (message.role == Role::Tool) {
      EXPECT_TRUE(after_calls) << message.content;
    }
    if (message.role == Role::Assistant) after_calls = !message.tool_calls.empty();
  }
}

TEST_F(CompactConversationTest, TheKeptTailBeginsWithTheCallOfItsResults) {
  for (const std::uint8_t level : {2, 3}) {
    backend_.push(summary_reply("s"));
    const std::vector<Message> result = compact(split_calls_conversation(), level);
    // Both levels move the cut back to the call at index 4, so more than the usual five or three
    // messages are kept. Cutting between them would leave results whose call exists only in the
    // summary.
    EXPECT_EQ(compacted_contents(result),
              (std::vector<std::string>{"sys", "[Earlier context summary] s", "", "A", "B", "C",
                                        "done", "next"}));
    EXPECT_EQ(backend_.calls().back().messages[1].content,
              "[user]: task\n[assistant]: plan\n[user]: go on");
    expect_every_result_has_its_call(result);
  }
}

TEST_F(CompactConversationTest, ResultsGoIntoTheSummaryWhenTheCallCannotBeKept) {
  Message calls = Message::assistant("");
  calls.tool_calls = {ToolCall{FunctionCall{"read_file", {{"path", "a"}}}, {}},
                      ToolCall{FunctionCall{"read_file", {{"path", "b"}}}, {}}};
  // Level 3 would cut at index 6 - 3 = 3, result B. Moving back to the call at index 1 would leave
  // nothing to summarise, so the cut moves forward past the results to "x", and call and results
  // are summarised together.
  const std::vector<Message> conversation = {
      Message::system("sys"),          calls,
      Message::tool("read_file", "A"), Message::tool("read_file", "B"),
      Message::assistant("x"),         Message::user("y")};
  backend_.push(summary_reply("s"));
  const std::vector<Message> result = compact(conversation, 3);
  EXPECT_EQ(compacted_contents(result),
            (std::vector<std::string>{"sys", "[Earlier context summary] s", "x", "y"}));
  EXPECT_EQ(backend_.calls()[0].messages[1].content, "[assistant]: \n[tool]: A\n[tool]: B");
  expect_every_result_has_its_call(result);
  ASSERT_EQ(events_.compacted.size(), 1u);
  EXPECT_EQ(events_.compacted[0].after, 4u);
}

TEST(SummaryTranscriptTest, RolesAndClippedContent) {
  Message call = Message::assistant("thinking out loud");
  call.thinking = "hidden";
  call.tool_calls = {ToolCall{FunctionCall{"run_bash", {{"command", "ls"}}}, {}}};
  // Each message's content is clipped to 400 characters, and neither the thinking nor the tool
  // calls appear in the transcript. Line breaks inside a message are kept, so a line does not
  // always start with a role.
  EXPECT_EQ(summary_transcript({Message::system("s"), Message::user(std::string(401, 'u')), call,
                                Message::tool("run_bash", "out\nmore")}),
            "[system]: s\n[user]: " + std::string(400, 'u') +
                "\n[assistant]: thinking out loud\n[tool]: out\nmore");
  EXPECT_EQ(summary_transcript({}), "");
}

TEST(FilesLedgerTest, SmallestThirtyNamesInByteOrder) {
  base::testing::TempDir dir("ledger");
  EXPECT_EQ(files_ledger(dir.path()), "(empty)");
  // A missing directory reads the same as an empty one and raises no error.
  EXPECT_EQ(files_ledger(dir / "missing"), "(empty)");
  std::vector<std::string> names;
  for (int i = 0; i < 43; ++i) names.push_back(fmt::format("f{:02}.txt", i));
  names.push_back(".hidden");
  names.push_back("Zdir");
  for (const std::string& name : names) {
    if (name == "Zdir") {
      dir.folder(name);
    } else {
      dir.write(name, "x");
    }
  }
  std::sort(names.begin(), names.end());
  // 45 entries exist and 30 are listed: in byte order "." sorts before "Z" and "Z" before "f", so
  // .hidden and Zdir come first, followed by f00.txt to f27.txt. Hidden files and folders count
  // like any other entry, and nothing in the text shows that names were left out.
  names.resize(30);
  EXPECT_EQ(files_ledger(dir.path()), fmt::format("{}", fmt::join(names, "\n")));
  EXPECT_TRUE(files_ledger(dir.path()).starts_with(".hidden\nZdir\nf00.txt"));
}

}  // namespace
}  // namespace kavrik
