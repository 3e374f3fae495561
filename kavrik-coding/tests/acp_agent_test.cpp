/*
 * Drives an AcpAgent through initialize, session/new, session/load and session/cancel, and through
 * the shutdown of running turns. Up to the last test the handlers are called directly, so their
 * answers come back as RpcOutcome values and only session/update records travel through
 * connection_ into written_; the last test sends raw JSON-RPC lines instead. Session ids come from
 * a frozen clock, and stored sessions are files in a temporary folder. No test here runs a real
 * turn: where a running session is needed, its `running` flag is set by hand through
 * with_sessions.
 */
#include "kavrik_coding/acp_agent.h"
#include "kavrik_coding/stdio_transport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <base/clock.h>
#include <base/files.h>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "support/acp_schema.h"
#include "support/temp_folder.h"
#include "support/written_lines.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::TempFolder;
using testing::WrittenLines;

// A harness that describes a fixed engine.
class FixedEngineHarness final : public CodingHarness {
 public:
  // Default options are enough because nothing here opens a session agent; the harness is only
  // asked for its engine description, which ends up as `_meta` in the answers to session/new and
  // session/load.
  FixedEngineHarness() : CodingHarness(SessionAgentOptions{}) {}
  Json engine_meta(bool offline) const override {
    return Json{{"kavrik", {{"engine", "fixed"}, {"offline", offline}}}};
  }
};

// 2026-03-14 09:30:05 in the tests' time zone (UTC).
base::WallTime frozen_time() { return *base::parseIsoUtc("2026-03-14T09:30:05Z"); }

// The agent, the clock and the folder are shared between the helpers and the test body. The
// constructor body runs once the members below are initialised, so root_ and clock_ are ready when
// the options are filled in.
class AcpAgentTest : public ::testing::Test {
 protected:
  AcpAgentTest() {
    AcpAgentOptions options;
    options.harness = std::make_shared<FixedEngineHarness>();
    options.sessions_dir = sessions();
    options.model = "m";
    options.clock = clock_;
    agent_ = std::make_unique<AcpAgent>(std::move(options));
    // write() depends on this folder: an std::ofstream does not create missing directories and
    // would fail without any report.
    fs::create_directories(sessions());
  }

  fs::path sessions() const { return root_.path() / "sessions"; }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(sessions() / name, std::ios::binary) << text;
  }

  RpcOutcome make_session(const Json& extra = Json::object()) {
    Json params = {{"cwd", "/work/proj"}, {"mcpServers", Json::array()}};
    // update replaces whole top-level keys, so an `mcpServers` given in `extra` takes the place of
    // the empty list and is not merged with it.
    params.update(extra);
    return agent_->handle_session_new(params);
  }

  // The replayed conversation goes out through connection_ and is read from written_. The answer
  // itself is only the return value, because no JSON-RPC request is involved.
  RpcOutcome load(const std::string& id, const std::string& cwd = "/work/proj") {
    return agent_->handle_session_load(
        Json{{"sessionId", id}, {"cwd", cwd}, {"mcpServers", Json::array()}}, connection_);
  }

  // An ASSERT macro cannot be used in a function that returns a value, so a failure is recorded
  // with EXPECT and an empty id is returned, without reading a result that is not there.
  std::string new_id() {
    const RpcOutcome made = make_session();
    EXPECT_TRUE(made.has_value());
    return made ? (*made)["sessionId"].get<std::string>() : "";
  }

  TempFolder root_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(frozen_time());
  std::unique_ptr<AcpAgent> agent_;
  WrittenLines written_;
  // Takes its writer from written_, so it has to stay declared after it.
  JsonRpcConnection connection_{written_.writer()};
};

// A null `capabilities` leaves the key out altogether, which is how a client that announces
// nothing is played. `version` is any JSON value, so wrong types can be sent too.
Json initialize_params(const Json& version, const Json& capabilities) {
  Json params = {{"protocolVersion", version}};
  if (!capabilities.is_null()) params["clientCapabilities"] = capabilities;
  return params;
}

// Whatever version is asked for, even a string or null, the answer is version 1. The file
// capabilities are replaced as a whole by each initialize and not added up.
TEST_F(AcpAgentTest, InitializeAnswersVersionOneAndKeepsTheLatestFileCapabilities) {
  const std::string expected =
      R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true,"promptCapabilities":{"image":true,"audio":false,"embeddedContext":false},"mcpCapabilities":{"http":true,"sse":false}},"authMethods":[],"agentInfo":{"name":"kavrik","title":"kavrik","version":"0.5.2"}})";
  for (const Json& version : {Json(1), Json(7), Json(0), Json("1"), Json(nullptr)}) {
    const RpcOutcome answer = agent_->handle_initialize(initialize_params(version, nullptr));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(base::dumpCompact(*answer), expected) << version;
    EXPECT_TRUE(testing::AcpSchema::pinned().problems(*answer, "InitializeResponse").empty());
  }
  EXPECT_FALSE(agent_->client_fs().read);
  EXPECT_FALSE(agent_->client_fs().write);
  (void)agent_->handle_initialize(
      initialize_params(1, {{"fs", {{"readTextFile", true}, {"writeTextFile", false}}}}));
  EXPECT_TRUE(agent_->client_fs().read);
  EXPECT_FALSE(agent_->client_fs().write);
  (void)agent_->handle_initialize(initialize_params(1, {{"fs", {{"writeTextFile", true}}}}));
  // The call before had switched reading on. The newest one does not mention readTextFile, so it
  // falls back to false.
  EXPECT_FALSE(agent_->client_fs().read);
  EXPECT_TRUE(agent_->client_fs().write);
  (void)agent_->handle_initialize(initialize_params(1, {{"fs", {{"readTextFile", "yes"}}}}));
  // Only a JSON true switches a capability on; the string "yes" does not.
  EXPECT_FALSE(agent_->client_fs().read);
}

// An id is `acp_`, month and day, then the time: 09:30:05 on March 14 gives acp_0314_093005.
// Further sessions of the same second get _2 and _3, and one second later the plain form is free
// again.
TEST_F(AcpAgentTest, NewSessionsOfOneSecondGetNumberedIds) {
  EXPECT_EQ(new_id(), "acp_0314_093005");
  EXPECT_EQ(new_id(), "acp_0314_093005_2");
  EXPECT_EQ(new_id(), "acp_0314_093005_3");
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(new_id(), "acp_0314_093006");
  // Opening a session writes no conversation file, so the numbers above came from the sessions the
  // agent holds and not from this file.
  EXPECT_FALSE(fs::exists(sessions() / "acp_0314_093005.json"));
}

// Each case puts one entry on disk and looks at which id a new session gets. A conversation, meta,
// state, transcript or files entry makes the plain id taken; a leftover question or log does not.
TEST_F(AcpAgentTest, SessionFilesOnDiskTakeAnIdButAQuestionOrLogAloneDoNot) {
  struct Case {
    std::string entry;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"acp_0314_093005.json", "acp_0314_093005_2"},
      {"acp_0314_093005.meta.json", "acp_0314_093005_2"},
      {"acp_0314_093005.state.json", "acp_0314_093005_2"},
      {"acp_0314_093005.transcript.jsonl", "acp_0314_093005_2"},
      {"acp_0314_093005.files/", "acp_0314_093005_2"},
      {"acp_0314_093005.asking.json", "acp_0314_093005"},
      {"acp_0314_093005.log", "acp_0314_093005"},
  };
  for (const Case& entry : cases) {
    fs::remove_all(sessions());
    fs::create_directories(sessions());
    // A trailing slash in the case marks a folder; the other entries become small files.
    if (entry.entry.ends_with('/')) {
      fs::create_directories(sessions() / entry.entry);
    } else {
      write(entry.entry, "{}");
    }
    AcpAgentOptions options = agent_->options();
    // Each case needs an agent that holds no sessions, or the ids handed out in earlier rounds
    // would count as taken too. It works from a copy of the fixture's options, so it has the same
    // clock and folder.
    AcpAgent fresh(std::move(options));
    const RpcOutcome made =
        fresh.handle_session_new(Json{{"cwd", "/work/proj"}, {"mcpServers", Json::array()}});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)["sessionId"], entry.id) << entry.entry;
  }
}

TEST_F(AcpAgentTest, NewSessionChecksItsFolderAndReadsTheOfflineWish) {
  // Empty, relative, dotted and home-relative paths are all refused; `~` is not expanded into an
  // absolute path.
  for (const std::string cwd : {"", "work/proj", "./x", "~/x"}) {
    const RpcOutcome made = agent_->handle_session_new(Json{{"cwd", cwd}});
    ASSERT_FALSE(made.has_value()) << cwd;
    EXPECT_EQ(made.error(), rpc_error_because(kInvalidParams, "cwd must be an absolute path"));
  }
  EXPECT_FALSE(agent_->handle_session_new(Json{{"cwd", 5}}).has_value());
  // A refused request must leave no half-made session behind.
  EXPECT_EQ(agent_->sessions().with_sessions([](auto& sessions) { return sessions.size(); }), 0U);

  struct Case {
    Json meta;
    bool offline;
  };
  // Offline is on only for a boolean true at `_meta.kavrik.offline`. A string, a `kavrik` that is
  // no object, a key one level too high and a `_meta` that is no object all count as false and do
  // not fail the request.
  const std::vector<Case> cases = {
      {Json{{"kavrik", {{"offline", true}}}}, true},
      {Json{{"kavrik", {{"offline", "yes"}}}}, false},
      {Json{{"kavrik", {{"offline", false}}}}, false},
      {Json{{"kavrik", true}}, false},
      {Json{{"offline", true}}, false},
      {Json("offline"), false},
  };
  for (const Case& entry : cases) {
    const RpcOutcome made = make_session(Json{{"_meta", entry.meta}});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)["_meta"],
              (Json{{"kavrik", {{"engine", "fixed"}, {"offline", entry.offline}}}}))
        << entry.meta;
    const std::string id = (*made)["sessionId"];
    EXPECT_EQ(
        agent_->sessions().with_sessions([&](auto& sessions) { return sessions.at(id).offline; }),
        entry.offline);
    EXPECT_TRUE(testing::AcpSchema::pinned().problems(*made, "NewSessionResponse").empty());
  }
  // The root folder is a valid absolute path, and a request without `mcpServers` is accepted.
  EXPECT_TRUE(agent_->handle_session_new(Json{{"cwd", "/"}}).has_value());
}

// Servers are kept in a map by name, so for a repeated name the last one wins: the three entries
// become two, and "app" has the command /bin/b.
TEST_F(AcpAgentTest, NewSessionKeepsTheClientsServersByName) {
  const Json servers = Json::array(
      {Json{
           {"name", "app"}, {"command", "/bin/a"}, {"args", Json::array()}, {"env", Json::array()}},
       Json{{"type", "sse"},
            {"name", "web"},
            {"url", "http://127.0.0.1:9/sse"},
            {"headers", Json::array({Json{{"name", "X"}, {"value", "1"}}})}},
       Json{{"name", "app"},
            {"command", "/bin/b"},
            {"args", Json::array()},
            {"env", Json::array()}}});
  const RpcOutcome made = make_session(Json{{"mcpServers", servers}});
  ASSERT_TRUE(made.has_value());
  const McpServers kept = agent_->sessions().with_sessions([&](auto& sessions) {
    return sessions.at((*made)["sessionId"].get<std::string>()).mcp_servers;
  });
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept.at("app").command, "/bin/b");
  EXPECT_EQ(kept.at("web").url, "http://127.0.0.1:9/sse");
}

// The first case is wrong in both ways and must be answered with the folder's reason. In the
// others only the id is wrong: a dot, a slash, nothing at all, 129 letters, or a letter outside
// ASCII.
TEST_F(AcpAgentTest, LoadChecksTheFolderFirstThenTheId) {
  struct Case {
    std::string id;
    std::string cwd;
    std::string reason;
  };
  const std::string letters128(128, 'a');
  const std::vector<Case> cases = {
      {"bad/id", "rel", "cwd must be an absolute path"},
      {"a.b", "/w", "not a kavrik session id"},
      {"a/b", "/w", "not a kavrik session id"},
      {"", "/w", "not a kavrik session id"},
      {letters128 + "a", "/w", "not a kavrik session id"},
      {"caf\xC3\xA9", "/w", "not a kavrik session id"},
  };
  for (const Case& entry : cases) {
    const RpcOutcome loaded = load(entry.id, entry.cwd);
    ASSERT_FALSE(loaded.has_value()) << entry.id;
    EXPECT_EQ(loaded.error(), rpc_error_because(kInvalidParams, entry.reason)) << entry.id;
  }
  // 128 letters is the longest id that passes. It gets as far as the lookup and fails there with a
  // different error, which carries the id in its data.
  const RpcOutcome missing = load(letters128);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), rpc_error(kResourceNotFound, Json{{"sessionId", letters128}}));
  EXPECT_EQ(agent_->sessions().with_sessions([](auto& sessions) { return sessions.size(); }), 0U);
}

// Holds a system message, which is not replayed, and a user text with spaces around it, which
// shows that the replay trims.
std::string stored_conversation() {
  return pretty_messages_text(
      {Message::system("sys"), Message::user("  hello  "), Message::assistant("hi there")});
}

TEST_F(AcpAgentTest, LoadReplaysTheConversationBeforeItAnswers) {
  write("s1.json", stored_conversation());
  const RpcOutcome loaded = load("s1");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, (Json{{"_meta", {{"kavrik", {{"engine", "fixed"}, {"offline", false}}}}}}));
  // Both updates are already written when the handler returns, so a client sees the conversation
  // before the answer. Of three stored messages two are sent, with "  hello  " cut to "hello"; the
  // history checked below still has all three.
  EXPECT_EQ(
      written_.take(),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"hello"}}}})",
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi there"}}}})"}));
  agent_->sessions().with_sessions([](auto& sessions) {
    const HostedSession& session = sessions.at("s1");
    EXPECT_EQ(session.history.size(), 3U);
    EXPECT_EQ(session.cwd, "/work/proj");
    EXPECT_FALSE(session.running);
    EXPECT_FALSE(session.prompted);
    return 0;
  });
}

// take() empties the record, so the second comparison covers only what the second load wrote. The
// flag is compared as a pointer: code that got hold of it before the reload must still be watching
// the session's own flag.
TEST_F(AcpAgentTest, LoadingAnIdleSessionAgainReplaysTheSameAndKeepsItsStopFlag) {
  write("s1.json", stored_conversation());
  ASSERT_TRUE(load("s1").has_value());
  const std::vector<std::string> first = written_.take();
  const CancelFlag stop =
      agent_->sessions().with_sessions([](auto& sessions) { return sessions.at("s1").stop; });
  agent_->handle_session_cancel(Json{{"sessionId", "s1"}});
  EXPECT_TRUE(stop->load());
  ASSERT_TRUE(load("s1").has_value());
  EXPECT_EQ(written_.take(), first);
  EXPECT_EQ(agent_->sessions().with_sessions([](auto& sessions) { return sessions.at("s1").stop; }),
            stop);
}

TEST_F(AcpAgentTest, LoadOfARunningSessionIsRefusedBeforeAnyFileIsTouched) {
  write("s1.json", stored_conversation());
  ASSERT_TRUE(load("s1").has_value());
  (void)written_.take();
  agent_->sessions().with_sessions([](auto& sessions) { return sessions.at("s1").running = true; });
  const std::string question = R"({"tool":"run_bash","args":{"command":"ls"}})";
  // Written after the first load, so if the file is intact after the second one, the refusal came
  // before that load did anything to a pending question.
  write("s1.asking.json", question);
  const RpcOutcome loaded = load("s1");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            rpc_error_because(kInvalidRequest, "a prompt is running in this session"));
  EXPECT_EQ(*base::readFile(sessions() / "s1.asking.json"), question);
  EXPECT_TRUE(written_.take().empty());
}

// An unknown id and a missing sessionId are both ignored without an error, and neither may touch
// the flag of another session.
TEST_F(AcpAgentTest, CancelSetsTheFlagOfAKnownSessionOnly) {
  const std::string id = new_id();
  agent_->handle_session_cancel(Json{{"sessionId", "unknown"}});
  agent_->handle_session_cancel(Json::object());
  const CancelFlag stop =
      agent_->sessions().with_sessions([&](auto& sessions) { return sessions.at(id).stop; });
  EXPECT_FALSE(stop->load());
  agent_->handle_session_cancel(Json{{"sessionId", id}});
  EXPECT_TRUE(stop->load());
}

TEST_F(AcpAgentTest, AtTheEndRunningTurnsAreStoppedAndTheLoopRunsUntilTheyEnd) {
  const std::string id = new_id();
  const CancelFlag stop = agent_->sessions().with_sessions([&](auto& sessions) {
    sessions.at(id).running = true;
    return sessions.at(id).stop;
  });
  EXPECT_TRUE(agent_->sessions().has_running_turns());
  base::SystemClock clock;
  base::RunLoop loop(clock);
  auto wake = LoopWake::attach(loop);
  // Has to come before the thread is started: a failed ASSERT leaves the test at once, and
  // destroying a std::thread that is still joinable ends the process.
  ASSERT_TRUE(wake.has_value());
  // The turn sees its stop flag and hands the session back through the loop.
  std::thread turn([&] {
    while (!stop->load()) std::this_thread::yield();
    // The hand-back is posted, so the session changes on the thread that runs the loop. Until that
    // loop runs, the turn still counts as running.
    loop.post([&] {
      agent_->sessions().with_sessions(
          [&](auto& sessions) { return sessions.at(id).running = false; });
    });
  });
  // Must come before the loop is run. The thread spins until its flag is set, so without this the
  // hand-back would never be posted.
  agent_->sessions().stop_running_turns();
  run_loop_until(loop, **wake, [&] { return !agent_->sessions().has_running_turns(); });
  EXPECT_FALSE(agent_->sessions().has_running_turns());
  // The thread refers to locals of this test and must be finished before they go away.
  turn.join();
}

TEST_F(AcpAgentTest, TheConnectionRoutesTheFourMethods) {
  agent_->serve_on(connection_);
  write("s1.json", stored_conversation());
  connection_.receive_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}})");
  connection_.receive_line(
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})");
  connection_.receive_line(
      R"({"jsonrpc":"2.0","id":2,"method":"session/load","params":{"sessionId":"s1","cwd":"/w","mcpServers":[]}})");
  connection_.receive_line(
      R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})");
  connection_.receive_line(R"({"jsonrpc":"2.0","id":3,"method":"authenticate","params":{}})");
  const std::vector<Json> lines = written_.take_json();
  // Five requests and one notification give six lines: one answer each, plus the two replayed
  // messages, which come before the answer to load. The cancel writes nothing, so its effect is
  // read from the stop flag at the end.
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0]["id"], 0);
  EXPECT_EQ(lines[1]["result"]["sessionId"], "acp_0314_093005");
  EXPECT_EQ(lines[2]["method"], "session/update");
  EXPECT_EQ(lines[3]["method"], "session/update");
  EXPECT_EQ(lines[4]["id"], 2);
  EXPECT_EQ(lines[5]["error"]["code"], kMethodNotFound);
  EXPECT_TRUE(agent_->sessions().with_sessions(
      [](auto& sessions) { return sessions.at("s1").stop->load(); }));
}

}  // namespace
}  // namespace kavrik::coding
