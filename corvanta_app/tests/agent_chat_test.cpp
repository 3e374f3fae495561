/*
 * Drives AgentChat against a fake agent process and checks both ends: what the chat shows and
 * stores, and what the agent received. A test saves the settings, opens the store, makes a chat
 * and usually starts it, in that order, then runs the loop until a condition holds. Scripted runs
 * replace the agent's default behaviour with a list of steps. Timeouts and log polling follow a
 * clock that the tests advance by hand, so the waits of minutes take no real time.
 */
#include "corvanta_app/agent_chat.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "support/agent_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Helpers over two views of the same run: hasItem and logged look at the chat's own state, read at
// the lines the agent process recorded.
class AgentChatTest : public testing::AgentFixture {
 protected:
  bool hasItem(const AgentChat& chat, ChatItemKind kind, const std::string& text) {
    return std::any_of(chat.items().begin(), chat.items().end(), [&](const ChatItem& item) {
      return item.kind == kind && item.text == text;
    });
  }
  // Matches a whole log line, not a part of one.
  bool logged(const AgentChat& chat, const std::string& line) {
    return std::find(chat.log().begin(), chat.log().end(), line) != chat.log().end();
  }
  // The requests of that method the agent read.
  std::vector<Json> read(const std::string& method) {
    std::vector<Json> out;
    for (const Json& line : recorded()) {
      if (line.value("method", "") == method) out.push_back(line);
    }
    return out;
  }
};

// The settings differ from the defaults on purpose, so each value can be followed into the command
// line, the environment or the session request.
TEST_F(AgentChatTest, StartWritesTheBriefAndHomeAndStartsKavrikWithItsOptions) {
  saveSettings([](AgentSettings& s) {
    s.model = "qwen3:8b";
    s.ctx = 32768;
    s.backend = ModelBackend::LmStudio;
    // The blanks around the address are part of the test: the argument list below expects it
    // trimmed.
    s.baseUrl = "  http://127.0.0.1:1234/v1 ";
  });
  _secrets.items["model_server.lmstudio.api_key"] = "sk-test";
  openStore();
  auto chat = makeChat();
  EXPECT_EQ(chat->stateLabel(), "not started");
  startChat(*chat);
  ASSERT_FALSE(chat->error()) << *chat->error();
  EXPECT_EQ(chat->stateLabel(), "ready");
  EXPECT_EQ(chat->sessionId(), "acp_fake_1");
  EXPECT_EQ(chat->items().back().text, "qwen3:8b is ready. Describe the app, or what to change.");

  const std::string agentDir = (_folder / "agent").string();
  auto brief = base::readFile(_folder / "agent" / "AGENTS.md");
  ASSERT_TRUE(brief);
  EXPECT_EQ(*brief, agentBrief());
  EXPECT_TRUE(std::filesystem::exists(places().root / "kavrik_home" / "config.json"));

  // The first recorded line describes the launch itself, with arguments, folder and environment;
  // the protocol messages follow it.
  const std::vector<Json> lines = recorded();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["args"], Json({"acp", "--model", "qwen3:8b", "--ctx", "32768", "--policy",
                                    "general", "--host-tools", "on", "--backend", "lmstudio",
                                    "--base-url", "http://127.0.0.1:1234/v1"}));
  // A process reports its folder with symbolic links resolved, so this side needs the canonical
  // path. The session request below carries the path as the chat wrote it.
  EXPECT_EQ(lines[0]["cwd"], std::filesystem::canonical(agentDir).string());
  EXPECT_EQ(lines[0]["env"]["KAVRIK_HOME"], (places().root / "kavrik_home").string());
  // The cap is derived from the same tool groups that the session passes to the MCP server,
  // "core,data"; the two have to stay in step.
  EXPECT_EQ(lines[0]["env"]["KAVRIK_HOST_TOOL_CAP"], std::to_string(hostToolCap("core,data")));
  EXPECT_EQ(lines[0]["env"]["KAVRIK_API_KEY"], "sk-test");
  const std::vector<Json> init = read("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["params"],
            Json::parse(R"({"protocolVersion":1,"clientCapabilities":)"
                        R"({"fs":{"readTextFile":false,"writeTextFile":false}}})"));
  const std::vector<Json> session = read("session/new");
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0]["params"]["cwd"], agentDir);
  EXPECT_EQ(session[0]["params"]["mcpServers"],
            Json::array({{{"name", "corvanta"},
                          {"command", "/opt/corvanta_mcp"},
                          {"args", {"--quiet", "--app", _folder.string(), "--groups", "core,data"}},
                          {"env", Json::array()}}}));
}

// The address is saved, yet this backend gets no --base-url. The key variable set for the chat has
// to be gone in the child, because no key is stored for it.
TEST_F(AgentChatTest, OllamaNeverGetsABaseUrlAndNoKeyMeansNoKeyVariable) {
  saveSettings([](AgentSettings& s) { s.baseUrl = "http://127.0.0.1:1234/v1"; });
  openStore();
  auto chat = makeChat({{"KAVRIK_API_KEY", "inherited"}});
  startChat(*chat);
  ASSERT_FALSE(chat->error()) << *chat->error();
  // Kept in one value so that begin() and end() below belong to the same array.
  const Json args = recorded()[0]["args"];
  EXPECT_EQ(std::find(args.begin(), args.end(), Json("--base-url")), args.end());
  // The backend's name comes last because no address option follows it.
  EXPECT_EQ(args.back(), "ollama");
  EXPECT_TRUE(recorded()[0]["env"]["KAVRIK_API_KEY"].is_null());
}

// Three ways to fail: the program cannot be started, the session answer lacks its id, and the
// agent refuses the session. In a script "<" waits for a method, "=" answers with a result and "!"
// with an error.
TEST_F(AgentChatTest, StartFailuresSayWhyAndLeaveTheAgentNotStarted) {
  struct Case {
    std::string name;
    std::function<void(AgentSettings&)> edit;
    std::vector<std::string> steps;
    // Empty where only the common beginning of the message is checked, since the rest comes from
    // the system.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing program", [](AgentSettings& s) { s.kavrik = "/nonexistent/kavrik"; }, {}, ""},
      {"no session id",
       {},
       {"< initialize", "= {}", "< session/new", "= {\"other\": 1}"},
       "Could not start the agent: AcpError: session/new gave no sessionId"},
      {"refused session",
       {},
       {"< initialize", "= {}", "< session/new", "! no model"},
       "Could not start the agent: AcpError: no model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saveSettings(c.edit);
    // The cases share one store, opened after the first settings are saved; each case makes its
    // own chat.
    if (!_store) openStore();
    auto chat = makeChat({{"FAKE_KAVRIK_SCRIPT", c.steps.empty() ? "" : script(c.steps)}});
    startChat(*chat);
    ASSERT_TRUE(chat->error());
    if (c.error.empty()) {
      EXPECT_EQ(chat->error()->rfind("Could not start the agent: ", 0), 0u) << *chat->error();
    } else {
      EXPECT_EQ(*chat->error(), c.error);
    }
    EXPECT_EQ(chat->stateLabel(), "not started");
    EXPECT_FALSE(chat->running());
  }
}

// The script reads the request and never answers it, and its "2>" step writes to the log.
TEST_F(AgentChatTest, InitializeTimesOutOnTheClock) {
  saveSettings();
  openStore();
  auto chat = makeChat({{"FAKE_KAVRIK_SCRIPT", script({"< initialize", "2> got it"})}});
  bool done = false;
  chat->start([&] { done = true; });
  // Waiting for the log line makes sure the request is out and its time is running before the
  // clock moves. Then 59 s leave it open and one more second reaches the limit of 60 s.
  ASSERT_TRUE(wait([&] { return logged(*chat, "got it"); }));
  EXPECT_EQ(chat->stateLabel(), "starting");
  advance(59s);
  EXPECT_FALSE(chat->error());
  advance(1s);
  EXPECT_TRUE(chat->error());
  ASSERT_TRUE(wait([&] { return done; }));
  EXPECT_EQ(chat->error(), "Could not start the agent: initialize got no answer within 60 s");
}

// Follows a whole turn: the message is trimmed and put after the outline, a question waits for its
// answer, and the exchange ends up in the chat history and the list of turns.
TEST_F(AgentChatTest, SendPutsTheOutlineFirstAsksPermissionAndKeepsTheTurn) {
  saveSettings();
  openStore(true);
  auto chat = makeChat();
  startChat(*chat);
  int notes = 0;
  chat->listen([&] { ++notes; });
  bool ended = false;
  const std::int64_t changesBefore = _store->changes();
  chat->send("  add a phone to customer  ", [&] { ended = true; });
  EXPECT_TRUE(chat->busy());
  EXPECT_EQ(chat->stateLabel(), "thinking");
  ASSERT_TRUE(wait([&] { return chat->pendingAsk() != nullptr; }));
  EXPECT_EQ(chat->pendingAsk()->title(), "set_entity customer");
  EXPECT_EQ(chat->pendingAsk()->options(), (std::vector<std::pair<std::string, std::string>>{
                                               {"allow", "Allow"}, {"deny", "Deny"}}));
  // The refusal shows in three places below: one recorded prompt, no user item with this text, and
  // a history of only two messages.
  chat->send("a second one");  // refused while busy
  chat->pendingAsk()->answer("allow");
  ASSERT_TRUE(wait([&] { return ended; }));
  EXPECT_FALSE(chat->busy());
  EXPECT_GT(notes, 0);
  EXPECT_GT(_store->changes(), changesBefore);

  const std::vector<Json> prompts = read("session/prompt");
  ASSERT_EQ(prompts.size(), 1u);
  const std::string prompt = prompts[0]["params"]["prompt"][0]["text"];
  // The outline is read after the turn, which works because this turn leaves the app's structure
  // unchanged.
  EXPECT_EQ(prompt, "The app so far:\n" + _store->app().outline() + "\n\nadd a phone to customer");
  EXPECT_EQ(prompts[0]["params"]["sessionId"], "acp_fake_1");
  // One agent line, the chunks joined; an agent's closing word needs no note.
  const ChatItem& last = chat->items().back();
  EXPECT_EQ(last.kind, ChatItemKind::agent);
  // The chunks are joined without a separator, so "chose: allow" follows the prompt directly.
  EXPECT_EQ(last.text, "echo: " + prompt + "chose: allow");
  EXPECT_FALSE(hasItem(*chat, ChatItemKind::user, "a second one"));

  const std::vector<Message> history = _store->messaging().chatHistory();
  ASSERT_EQ(history.size(), 2u);
  // The history keeps what the user typed, trimmed and without the outline that the agent got in
  // front of it.
  EXPECT_EQ(history[0].body, "add a phone to customer");
  EXPECT_EQ(history[1].sender, "agent");
  EXPECT_EQ(history[1].body, last.text);
  // An ordinary end leaves no stop reason in the message; the turn record below still has it.
  EXPECT_FALSE(history[1].data.contains("stop"));
  const std::vector<Turn> turns = _store->app().turns();
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.back().session, "acp_fake_1");
  EXPECT_TRUE(turns.back().endedAt);
  EXPECT_EQ(turns.back().stop, "end_turn");
}

// A send that cannot go out still calls its callback when the chat is not started, so a caller
// waiting on it does not hang, and it leaves no item behind.
TEST_F(AgentChatTest, AnEmptyAppSendsTheBareMessageAndBlankOrIdleSendsNothing) {
  saveSettings();
  openStore();
  auto chat = makeChat();
  bool done = false;
  chat->send("before the start", [&] { done = true; });
  ASSERT_TRUE(wait([&] { return done; }));
  EXPECT_TRUE(chat->items().empty());
  startChat(*chat);
  const std::size_t before = chat->items().size();
  chat->send("   ");
  // Gives anything the blank message might have queued a chance to run before the items are
  // counted.
  _loop.runUntilIdle();
  EXPECT_EQ(chat->items().size(), before);
  bool ended = false;
  chat->send("hello", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return chat->pendingAsk() != nullptr; }));
  chat->pendingAsk()->answer("deny");
  ASSERT_TRUE(wait([&] { return ended; }));
  // With nothing in the app yet the prompt is the message alone, without the outline heading.
  EXPECT_EQ(read("session/prompt")[0]["params"]["prompt"][0]["text"], "hello");
}

// The script opens two calls with the same id, updates an id that was never opened and sends a
// plan. Only the two calls may become items: an item for the others would shift the positions
// checked from the end of the list.
TEST_F(AgentChatTest, ToolCallsBecomeItemsAndTheirEndRefreshesTheStore) {
  saveSettings();
  openStore();
  // Wraps an update in the full notification; the leading ">" makes the script send the line as it
  // is.
  const auto update = [](const std::string& body) {
    return "> {\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":"
           "{\"sessionId\":\"acp_fake_1\",\"update\":" +
           body + "}}";
  };
  auto chat =
      makeChat({{"FAKE_KAVRIK_SCRIPT",
                 script({"< initialize", "= {}", "< session/new",
                         "= {\"sessionId\":\"acp_fake_1\"}", "< session/prompt",
                         update(R"({"sessionUpdate":"tool_call","toolCallId":"t1",)"
                                R"("title":"set_entity job"})"),
                         update(R"({"sessionUpdate":"tool_call","toolCallId":"t1"})"),
                         update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t9",)"
                                R"("status":"completed"})"),
                         update(R"({"sessionUpdate":"plan","entries":[]})"),
                         update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1",)"
                                R"("status":"completed","content":[)"
                                R"({"type":"content","content":{"type":"text","text":"ok"}},)"
                                R"({"type":"diff","path":"x"},)"
                                R"({"type":"content","content":{"type":"text","text":"done"}}]})"),
                         "= {\"stopReason\":\"end_turn\"}"})}});
  startChat(*chat);
  const std::int64_t changesBefore = _store->changes();
  bool ended = false;
  chat->send("make jobs", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return ended; }));
  const auto& items = chat->items();
  ASSERT_GE(items.size(), 3u);
  // Counted from the end, because notes from the start come first: the first call, the second
  // call, then the closing note.
  const ChatItem& first = items[items.size() - 3];
  const ChatItem& second = items[items.size() - 2];
  EXPECT_EQ(first.title, "set_entity job");
  EXPECT_EQ(first.status, "pending");
  EXPECT_EQ(first.text, "");
  // The update went to the newer call of the same id.
  EXPECT_EQ(second.title, "t1");
  EXPECT_EQ(second.status, "completed");
  // Only the text blocks count, joined by a line break; the diff between them is skipped.
  EXPECT_EQ(second.text, "ok\ndone");
  // The turn ended normally but the agent said nothing, so a note takes the place of its closing
  // word.
  EXPECT_EQ(items.back().text, AgentChat::kNoClosingWord);
  // begin, the completed call and the end of the turn.
  EXPECT_GE(_store->changes(), changesBefore + 3);
  const Json parts = _store->messaging().chatHistory().back().data["parts"];
  // Part 0 is the first call, so index 1 is the one that was completed.
  EXPECT_EQ(
      parts[1],
      (Json{{"kind", "tool"}, {"text", "ok\ndone"}, {"title", "t1"}, {"status", "completed"}}));
}

// One script serves two turns: the first ends early with a result, the second with an error. Only
// the error sets the chat's error, and since the process still runs the chat is ready for another
// message.
TEST_F(AgentChatTest, OtherStopReasonsAndAgentErrorsAreNoted) {
  saveSettings();
  openStore();
  auto chat = makeChat(
      {{"FAKE_KAVRIK_SCRIPT",
        script({"< initialize", "= {}", "< session/new", "= {\"sessionId\":\"acp_fake_1\"}",
                "< session/prompt", "= {\"stopReason\":\"max_tokens\"}", "< session/prompt",
                "! model went away"})}});
  startChat(*chat);
  bool ended = false;
  chat->send("one", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return ended; }));
  EXPECT_EQ(chat->items().back().text, "turn ended: max_tokens");
  ended = false;
  chat->send("two", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return ended; }));
  EXPECT_EQ(chat->error(), "The turn failed: model went away. The log has the details.");
  EXPECT_EQ(_store->app().turns().back().stop, "failed");
  EXPECT_EQ(chat->stateLabel(), "ready");
}

// The agent never answers the prompt, so only the clock can end the turn: 899 s leave it running,
// and the next second makes 900 s, the 15 minutes of the note.
TEST_F(AgentChatTest, ATurnThatRunsOutItsTimeIsCancelled) {
  saveSettings();
  openStore();
  auto chat = makeChat({{"FAKE_KAVRIK_SCRIPT", script({"< initialize", "= {}", "< session/new",
                                                       "= {\"sessionId\":\"acp_fake_1\"}",
                                                       "< session/prompt", "2> got it"})}});
  startChat(*chat);
  bool ended = false;
  chat->send("slow", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return logged(*chat, "got it"); }));
  advance(899s);
  EXPECT_FALSE(ended);
  advance(1s);
  ASSERT_TRUE(wait([&] { return ended; }));
  EXPECT_EQ(chat->items().back().text, "turn timed out after 15 minutes and was cancelled");
  EXPECT_EQ(_store->app().turns().back().stop, "timeout");
  // The turn ends in the chat before the agent has necessarily read the cancel. Its log line shows
  // that it has, so the record can be read after this.
  ASSERT_TRUE(
      wait([&] { return logged(*chat, "fake_kavrik: cancel {\"sessionId\":\"acp_fake_1\"}"); }));
  EXPECT_EQ(read("session/cancel")[0]["params"], (Json{{"sessionId", "acp_fake_1"}}));
}

// Stopping must not leave the agent's question open or the turn's callback uncalled. The question
// and the ready state are gone at once, while both callbacks come later through the loop.
TEST_F(AgentChatTest, StopAnswersAnOpenQuestionWithDeny) {
  saveSettings();
  openStore();
  auto chat = makeChat();
  startChat(*chat);
  bool ended = false;
  chat->send("hello", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return chat->pendingAsk() != nullptr; }));
  bool stopped = false;
  chat->stop([&] { stopped = true; });
  EXPECT_EQ(chat->pendingAsk(), nullptr);
  EXPECT_EQ(chat->stateLabel(), "not started");
  ASSERT_TRUE(wait([&] { return stopped && ended; }));
  bool denied = false;
  for (const Json& line : recorded()) {
    // Lines with a result are the chat's answers to the agent's requests, and the permission
    // answer carries the chosen option's id.
    if (line.contains("result")) denied = line["result"]["outcome"]["optionId"] == "deny";
  }
  EXPECT_TRUE(denied);
  EXPECT_FALSE(chat->error());
}

// Covers three cases: a turn left open by an earlier run, an agent killed during a turn and an
// agent killed while idle. The last two give different errors, since only the first of them has a
// turn to fail.
TEST_F(AgentChatTest, TheAgentExitingSaysSoAndACrashedTurnIsClosedByTheNextStart) {
  saveSettings();
  openStore();
  // A turn the application left open when it went away.
  const std::string open = _store->app().beginTurn("m", "lost", std::string("old"));
  auto chat = makeChat();
  startChat(*chat);
  EXPECT_TRUE(_store->app().turns().back().endedAt);
  // The same id shows that the start closed the old turn and did not begin one of its own.
  EXPECT_EQ(_store->app().turns().back().id, open);

  bool ended = false;
  chat->send("hello", [&] { ended = true; });
  // The open question holds the turn in progress, so the kill is sure to hit a running turn.
  ASSERT_TRUE(wait([&] { return chat->pendingAsk() != nullptr; }));
  ::kill(static_cast<pid_t>(chat->agentPid()), SIGKILL);
  ASSERT_TRUE(wait([&] { return ended; }));
  EXPECT_EQ(chat->error(), "The turn failed: agent closed its stdout. The log has the details.");
  EXPECT_EQ(chat->stateLabel(), "not started");

  startChat(*chat);
  ASSERT_FALSE(chat->error());
  ::kill(static_cast<pid_t>(chat->agentPid()), SIGKILL);
  // No turn is running here, so there is no callback to wait for; the test watches the process
  // state.
  ASSERT_TRUE(wait([&] { return !chat->running(); }));
  EXPECT_EQ(chat->error(), "the agent stopped");
}

// A cancel only asks. The turn stays open with its question pending until the agent ends it, here
// after the answer.
TEST_F(AgentChatTest, CancelAsksTheAgentAndNotes) {
  saveSettings();
  openStore();
  auto chat = makeChat();
  startChat(*chat);
  chat->cancel();  // no turn: nothing
  EXPECT_TRUE(read("session/cancel").empty());
  bool ended = false;
  chat->send("hello", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return chat->pendingAsk() != nullptr; }));
  chat->cancel();
  EXPECT_EQ(chat->items().back().text, "cancel requested");
  chat->pendingAsk()->answer("allow");
  ASSERT_TRUE(wait([&] { return ended; }));
  // The earlier cancel without a turn sent nothing, so exactly one request is on record.
  EXPECT_EQ(read("session/cancel").size(), 1u);
}

// Each step changes the file and then advances 500 ms, the time after which the chat looks at it
// again.
TEST_F(AgentChatTest, TheLogFollowerReadsWholeLinesAndKeeps500) {
  saveSettings();
  openStore();
  auto chat = makeChat();
  startChat(*chat);
  const auto logFile = places().root / "kavrik_home" / "sessions" / "acp_fake_1.log";
  std::filesystem::create_directories(logFile.parent_path());
  const std::size_t before = chat->log().size();
  {
    // The inner block closes the stream, so the text is in the file before the clock moves.
    std::ofstream out(logFile, std::ios::binary);
    out << "2026-06-01 09:00:01 \x1B[32mstarted\x1B[0m\n  \nhalf of";
  }
  advance(500ms);
  // Of the three pieces written only one counts: the blank line is dropped and "half of" waits for
  // its line break.
  ASSERT_EQ(chat->log().size(), before + 1);
  EXPECT_EQ(chat->log().back(), "2026-06-01 09:00:01 started");
  // The log keeps the time stamp, lastLog shows the line without it.
  EXPECT_EQ(chat->lastLog(), "started");
  {
    std::ofstream out(logFile, std::ios::binary | std::ios::app);
    out << " a line\n";
  }
  advance(500ms);
  // The waiting piece and the new text make one line.
  EXPECT_EQ(chat->log().back(), "half of a line");
  // A shorter file is read again from its start.
  {
    std::ofstream out(logFile, std::ios::binary);
    out << "anew\n";
  }
  advance(500ms);
  EXPECT_EQ(chat->log().back(), "anew");
  {
    std::ofstream out(logFile, std::ios::binary | std::ios::app);
    for (int i = 0; i < 501; ++i) out << "line " << i << "\n";
  }
  advance(500ms);
  ASSERT_EQ(chat->log().size(), AgentChat::kMaxLog);
  EXPECT_EQ(chat->log().front(), "line 1");
  EXPECT_EQ(chat->log().back(), "line 500");
}

// Joined to the sessions folder, this id would lead one level up, to the file written below. The
// chat still runs with it, but two polls add nothing to the log.
TEST_F(AgentChatTest, AnUnsafeSessionIdFollowsNoLog) {
  saveSettings();
  openStore();
  auto chat = makeChat({{"FAKE_KAVRIK_SCRIPT", script({"< initialize", "= {}", "< session/new",
                                                       "= {\"sessionId\":\"../escape\"}"})}});
  startChat(*chat);
  ASSERT_TRUE(chat->running());
  _temp.write("data/Vemilota/kavrik_home/escape.log", "outside\n");
  const std::size_t before = chat->log().size();
  advance(500ms);
  advance(500ms);
  EXPECT_EQ(chat->log().size(), before);
}

TEST(AgentChatText, SessionIdsColoursAndTimeStamps) {
  // Letters, digits, dots, dashes and underscores pass. Only the exact names "." and ".." are
  // refused among the dotted ones, so "..." is accepted.
  for (const char* ok : {"acp_fake_1", "a.b-c_D9", "..."}) EXPECT_TRUE(safeSessionId(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "é"}) {
    EXPECT_FALSE(safeSessionId(bad)) << bad;
  }
  // Colour codes end in "m" and are removed; the erase code ending in "K" stays.
  EXPECT_EQ(withoutColours("\x1B[1;31mred\x1B[0m \x1B[2Kkept"), "red \x1B[2Kkept");
  EXPECT_EQ(withoutTimeStamp("  2026-06-01 09:00:01 text "), "text");
  // Only a stamp with a blank between date and time is cut; with a "T" the text stays whole.
  EXPECT_EQ(withoutTimeStamp("2026-06-01T09:00:01 text"), "2026-06-01T09:00:01 text");
}

// The chat is never started here: making it is enough to load the history.
TEST_F(AgentChatTest, TheEarlierConversationShowsAboveItsDivider) {
  saveSettings();
  openStore();
  const std::string t1 = _store->app().beginTurn("m", "first", std::nullopt);
  _store->messaging().chatSaid(t1, "first");
  // This reply has parts, so the items come from them. Its body and stop reason would only repeat
  // "done" and the note, and each is expected once.
  _store->messaging().chatReplied(
      t1, "done",
      Json::array({{{"kind", "tool"}, {"title", "set_entity a"}},
                   {{"kind", "agent"}, {"text", "done"}},
                   {{"kind", "note"}, {"text", "turn ended: cancelled"}}}),
      "cancelled");
  const std::string t2 = _store->app().beginTurn("m", "second", std::nullopt);
  // Without parts the body becomes the agent's item and the stop reason becomes a note. No user
  // message was stored for this turn, so none is shown.
  _store->messaging().chatReplied(t2, "plain", Json::array(), "max_tokens");
  auto chat = makeChat();
  std::vector<ChatItem> want = {
      {ChatItemKind::user, "first"},
      {ChatItemKind::tool, "", "set_entity a", false, "completed"},
      {ChatItemKind::agent, "done"},
      {ChatItemKind::note, "turn ended: cancelled"},
      {ChatItemKind::agent, "plain"},
      {ChatItemKind::note, "turn ended: max_tokens"},
      {ChatItemKind::note, AgentChat::kEarlier, std::nullopt, true},
  };
  EXPECT_EQ(chat->items(), want);
}

}  // namespace
}  // namespace corvanta
