/*
 * Runs AgentProcess against a fake agent program and checks what crosses its pipes, how it is
 * stopped and what is left behind. Each test builds an AgentLaunch, whose mode word picks the
 * fake's behaviour, starts it on the fixture's loop, and then talks through the agent's client.
 * Log lines and the exit callback land in fixture members, which the tests poll while the loop
 * runs. The loop uses a manual clock, so the stopping delays pass only when a test moves time
 * forward with runFor, while waiting for real process output leaves that clock alone.
 */
#include "corvanta_app/agent_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "support/event_wait.h"
#include "support/inherited_pipe.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using namespace std::chrono_literals;

// The agents are locals of the test bodies, so they are destroyed before the loop, the log and the
// exit counter that their callbacks use. A test that kept an agent in a member would have to
// declare it after those.
class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }

  // Copies the current environment and then always sets the mode variable, even to the empty
  // string, so a value inherited from the caller's shell can't change what the fake does.
  AgentLaunch launch(const std::string& mode = "") {
    AgentLaunch out;
    out.program = FAKE_KAVRIK_PROGRAM;
    out.arguments = {"acp", "--model", "gemma4:e4b"};
    out.environment = currentEnvironment();
    out.environment["FAKE_KAVRIK_MODE"] = mode;
    out.workingFolder = _temp.path();
    return out;
  }
  // Gives null after recording a test failure when the start fails, so callers assert on the
  // result before using it. The exit callback is attached here, which means a test that sets its
  // own onExit would lose the count in _exits.
  std::unique_ptr<AgentProcess> start(const AgentLaunch& what, AgentProcessOptions options = {}) {
    auto started = AgentProcess::start(
        _loop, what, [this](const std::string& line) { _log.push_back(line); }, options);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (!started) return nullptr;
    auto agent = std::move(*started);
    agent->client().onExit = [this] { ++_exits; };
    return agent;
  }
  // Matches a whole line exactly; a prefix or a part of a line doesn't count.
  bool logged(const std::string& line) const {
    return std::find(_log.begin(), _log.end(), line) != _log.end();
  }
  // When the line never comes, each line that did arrive is reported as a failure, which shows how
  // far the agent got.
  bool waitForLog(const std::string& line) {
    if (testing::waitFor(
            _loop, [&] { return logged(line); }, 5'000))
      return true;
    for (const std::string& seen : _log) ADD_FAILURE() << "logged: " << seen;
    return false;
  }
  // Sends a request and waits for its answer.
  AcpResult call(AgentProcess& agent, const std::string& method, Json params) {
    // Filled by the callback while waitFor runs the loop. Notifications and agent requests that
    // arrive before the answer are therefore handled inside this call, too. An answer that never
    // comes turns into an error with its own "test:" text, so it can't be mistaken for one made by
    // the client.
    std::optional<AcpResult> out;
    agent.client().request(method, std::move(params), 60s, [&](AcpResult r) { out = r; });
    if (!testing::waitFor(_loop, [&] { return out.has_value(); })) {
      return tl::unexpected(AcpError{AcpErrorKind::agent, "test: no answer"});
    }
    return *out;
  }

  base::testing::TempDir _temp{"agent-process"};
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::vector<std::string> _log;
  int _exits = 0;
};

// The argument with a space and the one with a dollar sign and semicolon must arrive unchanged,
// which they would not if a shell split or expanded the command. The folder is compared in
// canonical form because the temporary path may lead through a symbolic link. The pgid_is_pid
// answer shows that the agent leads its own process group, on which killing it together with its
// children depends.
TEST_F(AgentProcessTest, StartsTheProgramDirectlyWithItsArgumentsEnvironmentAndFolder) {
  AgentLaunch what = launch();
  what.arguments = {"acp", "--model", "two words", "$HOME;"};
  what.environment["FAKE_KAVRIK_ECHO"] = "set by the owner";
  auto agent = start(what);
  ASSERT_TRUE(agent);
  auto answer = call(*agent, "initialize", Json{{"protocolVersion", 1}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ((*answer)["_fake"], (Json{{"args", {"acp", "--model", "two words", "$HOME;"}},
                                      {"cwd", std::filesystem::canonical(_temp.path()).string()},
                                      {"echo", "set by the owner"},
                                      {"pgid_is_pid", true}}));
  EXPECT_TRUE(logged("fake_kavrik: ready"));
  EXPECT_GT(agent->pid(), 0);
}

// The parameter is the fake's mode word, so one conversation is held once for each kind of output.
class AgentLineEnds : public AgentProcessTest, public ::testing::WithParamInterface<std::string> {};

// Both handlers must be in place before the prompt is sent, because the agent's question arrives
// while that call is still waiting. The answer travels the whole way round: "allow" is posted to
// the loop, sent to the agent, and comes back as the second chunk, "chose: allow", before the turn
// ends.
TEST_P(AgentLineEnds, ChatsWithTheAgentAndAnswersItsQuestion) {
  auto agent = start(launch(GetParam()));
  ASSERT_TRUE(agent);
  std::vector<std::string> chunks;
  std::vector<std::string> asked;
  agent->client().onNotification = [&](const std::string& method, const Json& params) {
    if (method == "session/update") {
      chunks.push_back(params["update"]["content"]["text"].get<std::string>());
    }
  };
  agent->client().onRequest = [&](const std::string& method, const Json& params,
                                  AcpClient::Respond respond) {
    asked.push_back(method + ": " + params["toolCall"]["title"].get<std::string>());
    // Answered later, from the loop, as a person would.
    _loop.post([respond] {
      respond(Json{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}});
    });
  };
  ASSERT_TRUE(call(*agent, "initialize", Json{{"protocolVersion", 1}}));
  auto session = call(*agent, "session/new", Json{{"cwd", "/"}, {"mcpServers", Json::array()}});
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ((*session)["sessionId"], "acp_fake_1");
  auto turn =
      call(*agent, "session/prompt",
           Json{{"sessionId", "acp_fake_1"}, {"prompt", {{{"type", "text"}, {"text", "hello"}}}}});
  ASSERT_TRUE(turn) << turn.error().text();
  EXPECT_EQ(*turn, (Json{{"stopReason", "end_turn"}}));
  EXPECT_EQ(chunks, (std::vector<std::string>{"echo: hello", "chose: allow"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"session/request_permission: set_entity customer"}));

  // A notification has no answer to wait for, so its arrival is seen only in the fake's log.
  agent->client().notify(Json{{"sessionId", "acp_fake_1"}});
  EXPECT_TRUE(waitForLog(R"(fake_kavrik: cancel {"sessionId":"acp_fake_1"})"));
  // An error sent by the agent reaches the caller as a failed result with the agent's message in
  // its text, and the connection stays usable.
  auto unknown = call(*agent, "session/load", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "AcpError: method not found: session/load");
}

// With "crlf" the same expectations hold as with the empty mode, so a carriage return before the
// newline must not become part of a message.
INSTANTIATE_TEST_SUITE_P(Output, AgentLineEnds, ::testing::Values("", "crlf"));

TEST_F(AgentProcessTest, ReadsEachLineAsItComesAndSkipsWhatIsNoMessage) {
  const auto script = _temp.path() / "script.txt";
  // In this script "2> " lines come out as log text and "> " lines as protocol output. The unnamed
  // stream is closed at the end of the statement, so the file is complete before the agent starts.
  // A lone carriage return ends a log line just as CR LF does, which makes "log one" and "log two"
  // separate entries.
  std::ofstream(script) << "2> log one\rlog two\r\n"
                           "> \n"
                           "> {\"jsonrpc\": \"2.0\", \"method\": \"session/upd\n"
                           "> [1, 2]\n"
                           "> {\"method\": \"session/update\", \"params\": 3}\n"
                           "> {\"jsonrpc\": \"2.0\", \"id\": 99, \"result\": {}}\n"
                           "> {\"jsonrpc\": \"2.0\", \"id\": \"x1\", \"method\": "
                           "\"fs/read_text_file\", \"params\": {}}\n"
                           "2> log \xff bytes\n";
  AgentLaunch what = launch();
  what.environment["FAKE_KAVRIK_SCRIPT"] = script.string();
  auto agent = start(what);
  ASSERT_TRUE(agent);
  std::vector<std::string> notes;
  agent->client().onNotification = [&](const std::string& method, const Json& params) {
    notes.push_back(method + " " + base::dumpCompact(params));
  };
  // Unanswered agent requests get {} with their own id.
  ASSERT_TRUE(waitForLog(R"(fake_kavrik: other message {"jsonrpc":"2.0","id":"x1","result":{}})"));
  // Of the scripted output only one line counts as a notification: the blank line, the cut-off
  // JSON, the array and the answer to the unknown id 99 are dropped. The params value 3 is no
  // object and is handed on as {}.
  EXPECT_EQ(notes, (std::vector<std::string>{"session/update {}"}));
  EXPECT_TRUE(logged("log one"));
  EXPECT_TRUE(logged("log two"));
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_TRUE(logged("log \xEF\xBF\xBD bytes"));
  // A normal request still works after all the skipped lines, so none of them closed the client.
  EXPECT_TRUE(call(*agent, "session/new", Json::object()));
}

// Going over the limit is final, unlike a line that merely can't be parsed: 4096 is past the limit
// of 1024, so the waiting request fails with the reason and the client closes.
TEST_F(AgentProcessTest, AnOverLongLineFailsTheClientAndStopsTheAgent) {
  AgentProcessOptions options;
  options.maxLine = 1024;
  auto agent = start(launch("long-line=4096"), options);
  ASSERT_TRUE(agent);
  auto answer = call(*agent, "initialize", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "AcpError: agent sent an over-long line");
  EXPECT_TRUE(agent->client().closed());
  // Its input was closed, so it ends.
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return !agent->running(); }));
  EXPECT_EQ(agent->exitCode(), 0);
  EXPECT_EQ(_exits, 1);
}

// Closing settles a request that is still open, so its callback runs exactly as it would for an
// answer. Either outcome is accepted because the agent may answer before it reads the end of its
// input.
TEST_F(AgentProcessTest, StoppingClosesTheInputAndTheAgentLeavesAtOnce) {
  auto agent = start(launch());
  ASSERT_TRUE(agent);
  ASSERT_TRUE(call(*agent, "initialize", Json::object()));
  std::optional<AcpResult> open;
  agent->client().request("session/new", Json::object(), 60s, [&](AcpResult r) { open = r; });
  int closed = 0;
  agent->close([&] { ++closed; });
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return closed == 1; }));
  // No time passed on the loop's clock: end of input was enough.
  EXPECT_EQ(agent->exitCode(), 0);
  EXPECT_EQ(_exits, 1);
  ASSERT_TRUE(open);
  // The agent either answered before it read the end, or left it open.
  if (!*open) {
    EXPECT_EQ(open->error().text(), "AcpError: agent closed its stdout");
  }
  // Once the agent has ended, a new request fails with an error instead of waiting, and a second
  // close still reports back through its callback.
  auto late = call(*agent, "session/new", Json::object());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "AcpError: agent is not running");
  agent->close([&] { ++closed; });
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return closed == 2; }));
}

// The delay counts from close, and waiting for the log line doesn't use any of it up. After 9,999
// ms the agent must still be there; one more millisecond reaches the ten seconds.
TEST_F(AgentProcessTest, AnAgentThatIgnoresEndOfInputGetsSigtermAfterTenSeconds) {
  auto agent = start(launch("ignore-eof"));
  ASSERT_TRUE(agent);
  ASSERT_TRUE(waitForLog("fake_kavrik: ready"));
  bool closed = false;
  agent->close([&] { closed = true; });
  ASSERT_TRUE(waitForLog("fake_kavrik: input ended, staying"));
  // Between close and the actual exit the error differs from the one after the exit: the input is
  // gone although the process still runs.
  auto late = call(*agent, "session/new", Json::object());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "AcpError: stdio is not connected");
  _loop.runFor(9'999ms);
  EXPECT_FALSE(closed);
  _loop.runFor(1ms);
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return closed; }));
  // A process ended by a signal has no exit code, so the value is empty and not zero.
  EXPECT_EQ(agent->exitCode(), std::nullopt) << "ended by the signal";
  EXPECT_FALSE(logged("fake_kavrik: SIGTERM ignored"));
  EXPECT_EQ(_exits, 1);
}

TEST_F(AgentProcessTest, AnAgentThatIgnoresSigtermIsKilledWithItsGroupThreeSecondsLater) {
  testing::InheritedPipe pipe;
  auto agent = start(launch("ignore-eof,ignore-term,grandchild"));
  ASSERT_TRUE(agent);
  // Dropped only after the start, so the agent and its child have inherited it. If the test kept
  // its own copy, the pipe would always have a holder and the later wait could not succeed.
  pipe.dropWriteEnd();
  ASSERT_TRUE(waitForLog("fake_kavrik: ready"));
  bool closed = false;
  agent->close([&] { closed = true; });
  ASSERT_TRUE(waitForLog("fake_kavrik: input ended, staying"));
  // SIGTERM falls due at ten seconds. The log line must be seen before time moves on, or the kill
  // could come before the agent has shown that it ignores the signal.
  _loop.runFor(10s);
  ASSERT_TRUE(waitForLog("fake_kavrik: SIGTERM ignored"));
  // The second delay is three seconds from SIGTERM: 2,999 ms is too short, and 1 ms more brings
  // the kill, 13 seconds after close in all.
  _loop.runFor(2'999ms);
  EXPECT_FALSE(closed);
  _loop.runFor(1ms);
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return closed; }));
  EXPECT_EQ(agent->exitCode(), std::nullopt);
  // The agent's own child went with the group.
  EXPECT_TRUE(pipe.waitForAllHoldersGone());
  // Reaped: the process id is free again.
  EXPECT_EQ(::kill(static_cast<pid_t>(agent->pid()), 0), -1);
  // Signal 0 only asks whether the process exists. A dead process that has not been reaped still
  // exists for this call, so ESRCH shows more than that it was killed.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(AgentProcessTest, DestroyingARunningAgentKillsAndReapsIt) {
  testing::InheritedPipe pipe;
  auto agent = start(launch("ignore-eof,ignore-term,grandchild"));
  ASSERT_TRUE(agent);
  pipe.dropWriteEnd();
  ASSERT_TRUE(waitForLog("fake_kavrik: ready"));
  // Taken before the reset, since the agent can't be asked afterwards.
  const auto pid = static_cast<pid_t>(agent->pid());
  // The destructor does its work before it returns: the checks that follow find the process gone
  // although the loop has not run in between.
  agent.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(pipe.waitForAllHoldersGone());
  EXPECT_EQ(_exits, 0) << "no callbacks while going";
}

// Both failures are reported by start itself and leave no agent behind. The message must begin
// with the program's path, which rfind with position 0 tests, and the second case has a good
// program but a working folder that was never created.
TEST_F(AgentProcessTest, AProgramThatCannotStartFailsTheStart) {
  AgentLaunch missing = launch();
  missing.program = (_temp.path() / "no-such-kavrik").string();
  auto started = AgentProcess::start(_loop, missing, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "process");
  EXPECT_EQ(started.error().message.rfind(missing.program + ": ", 0), 0u)
      << started.error().message;

  AgentLaunch nowhere = launch();
  nowhere.workingFolder = _temp.path() / "gone";
  EXPECT_FALSE(AgentProcess::start(_loop, nowhere, {}));
}

}  // namespace
}  // namespace corvanta
