/*
 * Connects to MCP servers over stdio and HTTP, lists or calls their tools, and checks the text or
 * list that each ending gives. Stdio tests start a fake server in a named mode, while HTTP tests
 * script the replies of a local server in the order the client will ask for them. Calls go through
 * call_with_startup_timeout, which adds an outer limit for start-up, or straight to
 * mcp_server_session; listings go through probe_mcp_server. Time limits are passed in by each
 * test, so a time-out can be provoked quickly. The tests at the end check result parsing and the
 * client's fixed answers with no server at all.
 */
#include "kavrik_tools/mcp/mcp_connection.h"

#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <base/log.h>

#include "base/testing/temp_dir.h"

#include "support/answer_wait.h"
#include "support/fake_model_server.h"
#include "support/mcp_peers.h"
#include "support/process_probe.h"

namespace kavrik {
namespace {

using base::Json;
using std::chrono::milliseconds;
using testing::fake_mcp_entry;
using testing::kAnswerWait;

// A listing or a call the server answers may take as long as a loaded
// machine needs. The discovery wait is short: a server that does not answer
// it is greeted the older way, and one that answers late is greeted the
// same way.
McpLimits short_limits() {
  McpLimits limits;
  limits.discover = milliseconds(300);
  limits.probe = kAnswerWait;
  limits.call = kAnswerWait;
  return limits;
}

// For a server certain never to answer the call.
McpLimits unanswered_call_limits() {
  McpLimits limits = short_limits();
  // Only the call itself is cut short. Start-up and the handshake keep their longer waits, so a
  // loaded machine does not end in a different time-out from the one being tested.
  limits.call = milliseconds(400);
  return limits;
}

// Calls a tool with empty arguments. The outer limit is for start-up and the handshake and is
// separate from limits.call, and each has its own error text.
std::string call(const ServerConfig& entry, std::string_view tool = "echo",
                 milliseconds outer = kAnswerWait, const McpLimits& limits = short_limits()) {
  return call_with_startup_timeout(entry, tool, Json::object(), outer, limits);
}

TEST(McpConnectionTest, CallOutcomes) {
  struct Case {
    std::string mode;
    std::string expected;
  };
  // Each mode makes the fake server end the call in another way. For "bad-version" the server
  // offers 1999-01-01, which is not among the versions the client lists, so the handshake is given
  // up and both sides are named.
  const Case cases[] = {
      {"plain", "called echo"},
      {"error-answer", "[mcp_call error: Mcp error: -32602: bad(\"x\")]"},
      {"bad-version",
       "[mcp_call error: no compatible protocol version (client: 2024-11-05, 2025-03-26, "
       "2025-06-18, 2025-11-25, 2026-07-28, server: 1999-01-01)]"},
      {"exit", "[mcp_call error: connection closed: initialize response (Transport closed)]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(fake_mcp_entry(c.mode)), c.expected) << c.mode;
  }
  // This mode stands outside the table because it needs the short call limit. The 60s is fixed
  // wording: the wait here is 400 ms.
  EXPECT_EQ(call(fake_mcp_entry("slow-call"), "echo", kAnswerWait, unanswered_call_limits()),
            "[mcp_call error: the echo call timed out (60s). The server may be stuck; use another "
            "tool or retry later.]");
  // The fault is named by its place in the result, and the server by its command, so the expected
  // text has to be built from the path of the fake server.
  EXPECT_EQ(call(fake_mcp_entry("bad-type")),
            fmt::format("[mcp_call error: the server `{}` answered tools/call with a malformed "
                        "result: content[0].type is not a string]",
                        KAVRIK_FAKE_MCP_SERVER));
}

TEST(McpConnectionTest, ServerThatNeverAnswersGetsTheStartUpText) {
  // The 500 ms is the outer limit, which runs out while the handshake is still waiting. The text
  // says 120s whatever limit was passed.
  EXPECT_EQ(call(fake_mcp_entry("silent"), "echo", milliseconds(500)),
            "[mcp_call error: server start-up or handshake timed out (120s). This MCP server may "
            "be stuck or very slow to start; complete this step with another tool.]");
}

// The replies a 2025-11-25 server gives before the first call over HTTP:
// discovery unknown, the initialize answer, the initialized notice taken.
void script_http_handshake(testing::FakeModelServer& server, std::string_view name) {
  // Replies for one method and path are used in the order they are added, so these three must come
  // before the reply to the call. The ids must match the client's own numbering: discovery is
  // request 0 and initialize is request 1.
  server.on(
      "POST", "/mcp",
      testing::FakeReply::json(
          R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"Method not found"}})"));
  // Braces are doubled because fmt reads a single pair as a placeholder. Only the server name is
  // filled in.
  server.on("POST", "/mcp",
            testing::FakeReply::json(
                fmt::format(R"({{"jsonrpc":"2.0","id":1,"result":{{"protocolVersion":"2025-11-25",)"
                            R"("capabilities":{{}},"serverInfo":{{"name":"{}","version":"1"}}}}}})",
                            name)));
  // The initialized notice is a notification and has no JSON-RPC answer, so an empty body with
  // status 202 is enough.
  server.on("POST", "/mcp", testing::FakeReply::json("", 202));
}

// A call the server never answers over HTTP ends with the call's time-out
// text: the HTTP client's own timer, set to the same deadline, may fire a
// moment earlier, and the deadline decides all the same.
TEST(McpConnectionTest, HangingHttpCallEndsWithTheCallsTimeOut) {
  // The five rounds use limits of 100, 150, 200, 250 and 300 ms, which gives the two timers
  // several chances to fire in either order. The text must be the same each time.
  for (int round = 0; round < 5; ++round) {
    testing::FakeModelServer server;
    script_http_handshake(server, "hangs");
    testing::FakeReply hang;
    hang.stall_before_head = true;
    // This is the fourth POST reply, after the three of the handshake, so the stall falls on the
    // tool call.
    server.on("POST", "/mcp", hang);
    ServerConfig entry;
    entry.url = server.base_url() + "/mcp";
    McpLimits limits = short_limits();
    limits.call = milliseconds(100 + 50 * round);
    EXPECT_EQ(mcp_server_session(entry, "slow", Json::object(), limits),
              "[mcp_call error: the slow call timed out (60s). The server may be stuck; use "
              "another tool or retry later.]");
  }
}

// A server that ends every event stream at once, each time with a new event
// id and "retry: 0", is asked again no faster than the least retry delay
// until the call's deadline, not in a tight loop.
TEST(McpConnectionTest, StreamsEndedAtOnceAreResumedNoFasterThanTheLeastDelay) {
  testing::FakeModelServer server;
  script_http_handshake(server, "restless");
  // Builds a stream that carries an event id but no data, so it never holds the answer to the
  // call. The id gives the client a point to resume from, and "retry: 0" asks it to come back
  // without delay.
  const auto ended_stream = [](int id) {
    testing::FakeReply reply;
    reply.content_type = "text/event-stream";
    reply.chunks = {fmt::format("id: {}\nretry: 0\n\n", id)};
    return reply;
  };
  server.on("POST", "/mcp", ended_stream(0));
  constexpr int kStreams = 400;
  // The call's POST gets stream 0 and each resume is a GET. At one resume per 100 ms, a limit of
  // 500 ms needs about five of these, so 400 leave enough for a client in a tight loop to show up
  // in the count.
  for (int id = 1; id <= kStreams; ++id) server.on("GET", "/mcp", ended_stream(id));
  ServerConfig entry;
  entry.url = server.base_url() + "/mcp";
  McpLimits limits = short_limits();
  limits.call = milliseconds(500);
  EXPECT_EQ(mcp_server_session(entry, "slow", Json::object(), limits),
            "[mcp_call error: the slow call timed out (60s). The server may be stuck; use "
            "another tool or retry later.]");
  std::size_t resumes = 0;
  // The handshake and the call are POST requests, so counting GET gives the resumes alone.
  for (const auto& request : server.requests()) resumes += request.method == "GET" ? 1 : 0;
  // 500 ms at one resume per 100 ms at the most.
  EXPECT_LE(resumes, 6u);
}

TEST(McpConnectionTest, EntriesThatCannotBeConnected) {
  // An empty command counts as no command at all, so nothing is spawned.
  ServerConfig neither;
  neither.command = "";
  EXPECT_EQ(call(neither), "[mcp_call error: server has neither command nor url]");

  ServerConfig missing;
  missing.command = "/nonexistent/kavrik-mcp-server";
  EXPECT_EQ(call(missing),
            "[mcp_call error: spawn /nonexistent/kavrik-mcp-server: No such file or directory]");

  // The header is checked before any connection is tried. Otherwise the text would report the
  // failed connection to port 9.
  ServerConfig bad_name;
  bad_name.url = "http://127.0.0.1:9/mcp";
  bad_name.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(call(bad_name), "[mcp_call error: header Bad Name: invalid HTTP header name]");

  ServerConfig bad_value;
  bad_value.url = "http://127.0.0.1:9/mcp";
  // A newline inside a value would end the header line early, so it is refused, while a tab is
  // allowed. The error names the header but does not repeat its value.
  bad_value.headers = {{"Authorization", "Bearer a\nb"}, {"X-Ok", "tab\tis fine"}};
  EXPECT_EQ(call(bad_value),
            "[mcp_call error: header Authorization: failed to parse header value]");
}

TEST(McpConnectionTest, UrlWinsOverCommand) {
  base::testing::TempDir folder("kavrik-mcp-marker");
  const std::filesystem::path marker = folder / "marker";
  ServerConfig entry;
  entry.url = "http://127.0.0.1:9/mcp";
  entry.command = "/bin/sh";
  // If the command were run despite the url, it would leave this marker behind.
  entry.args = {"-c", "touch " + marker.string()};
  const std::string text = call(entry);
  // Only the start is compared, because the rest is the transport's own wording for the failed
  // connection.
  EXPECT_EQ(text.rfind("[mcp_call error: connection closed: initialize response (Transport send "
                       "error: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("http://127.0.0.1:9/mcp"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(McpConnectionTest, ListingFollowsEveryPage) {
  auto tools = probe_mcp_server(fake_mcp_entry("pages"), short_limits());
  ASSERT_TRUE(tools.has_value());
  std::vector<std::string> names;
  // The names are collected in the order received. A listing that stopped after its first page
  // would come out shorter, and one that mixed up the pages would come out in another order.
  for (const ListedTool& tool : *tools) names.push_back(tool.name);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(McpConnectionTest, NoToolsIsAnEmptyListAndAFailureIsNothing) {
  // An empty list is a valid answer and must stay distinct from a failed probe, which gives no
  // value.
  auto none = probe_mcp_server(fake_mcp_entry("no-tools"), short_limits());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(probe_mcp_server(fake_mcp_entry("exit"), short_limits()).has_value());
}

TEST(McpConnectionTest, ServerIgnoringDiscoveryIsStillListed) {
  // The discovery wait of 300 ms runs out first, then the older greeting is tried within the same
  // probe. The probe limit therefore has to be well above the discovery wait.
  auto tools = probe_mcp_server(fake_mcp_entry("discover-silent"), short_limits());
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].name, "only");
}

TEST(McpConnectionTest, SilentServerTimesOutAndIsLogged) {
  auto logger = base::logger("kavrik.mcp");
  // The level is saved here and put back at the end, so that debug output does not stay on for
  // later tests that use this logger.
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  base::LogCapture capture;
  McpLimits limits = short_limits();
  // Unlike the call texts, the log line states the limit that was really used, so this value and
  // the expected "500ms" belong together.
  limits.probe = milliseconds(500);
  EXPECT_FALSE(probe_mcp_server(fake_mcp_entry("silent"), limits).has_value());
  EXPECT_TRUE(capture.contains("kavrik.mcp", "mcp probe timed out after 500ms"));
  // A server that exits ends the probe by itself: a limit far beyond its
  // start-up keeps a loaded machine from turning the close into a time-out.
  limits.probe = kAnswerWait;
  EXPECT_FALSE(probe_mcp_server(fake_mcp_entry("exit"), limits).has_value());
  EXPECT_TRUE(capture.contains("kavrik.mcp", "mcp probe failed: connection closed"));
  logger->set_level(level);
}

TEST(McpConnectionTest, ServerRequestsGetFixedAnswers) {
  // The fake server sends five requests of its own during the call and returns the client's
  // replies as the tool's text. Unsupported methods get code -32601 with the method name as the
  // message.
  const std::string text = call(fake_mcp_entry("ask"));
  // Compared without member order.
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json::parse(
                R"([{"id":0,"result":{}},{"id":1,"result":{"roots":[]}},)"
                R"({"id":2,"result":{"action":"decline"}},)"
                R"({"id":3,"error":{"code":-32601,"message":"sampling/createMessage"}},)"
                R"({"id":4,"error":{"code":-32601,"message":"x-vendor/custom"}}])"));
}

TEST(McpConnectionTest, NothingOfTheServerOutlivesTheCall) {
  base::testing::TempDir folder("kavrik-mcp-pid");
  const std::filesystem::path pid_file = folder / "server.pid";
  // The silent server ends at the start-up limit, which it must outlast to
  // write its process id; the others end at once or at the call's limit.
  const std::pair<const char*, milliseconds> modes[] = {
      {"grandchild", kAnswerWait}, {"slow-call", kAnswerWait}, {"silent", milliseconds(3000)}};
  for (const auto& [mode, outer] : modes) {
    // A process id left by the previous mode could be read as this one's, so the file is removed
    // before each call.
    std::filesystem::remove(pid_file);
    (void)call(fake_mcp_entry(mode, {pid_file.string()}), "echo", outer, unanswered_call_limits());
    // If the file is missing or empty the value stays 0, and the assertion below stops the test
    // before it looks up a meaningless group.
    pid_t group = 0;
    std::ifstream(pid_file) >> group;
    ASSERT_GT(group, 0) << mode;
    // The whole process group is checked, so a child started by the server counts as a leftover
    // too.
    EXPECT_TRUE(testing::group_is_gone(group)) << mode;
  }
}

TEST(McpResultTextTest, Table) {
  struct Case {
    const char* result;
    std::string expected;
  };
  // The first text item is the result. With no text item, the content list itself is given as
  // JSON, and missing content reads as an empty list. The isError flag does not change the text.
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"first"},{"type":"image","data":"AA","mimeType":"image/png"}]})",
       "first"},
      {R"({"content":[{"type":"image","data":"AA","mimeType":"image/png"}]})",
       R"([{"type":"image","data":"AA","mimeType":"image/png"}])"},
      {R"({"content":[]})", "[]"},
      {R"({})", "[]"},
      {R"({"content":[{"type":"text","text":"x"}],"isError":true})", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_result_text(Json::parse(c.result)), c.expected);
  // Long text is cut: 5000 characters go in and the first 4000 come out.
  Json long_text = {
      {"content", Json::array({Json{{"type", "text"}, {"text", std::string(5000, 'y')}}})}};
  EXPECT_EQ(mcp_result_text(long_text), std::string(4000, 'y'));
}

TEST(McpResultTextTest, MalformedResultsAreNamedAndNeverThrow) {
  struct Case {
    const char* result;
    std::optional<std::string> fault;
  };
  // A missing type is reported like one of the wrong kind. Absent content is no fault, but content
  // that is not a list is one. An image without a mimeType passes.
  const Case cases[] = {
      {R"({"content":[{"type":7,"text":"x"}]})", "content[0].type is not a string"},
      {R"({"content":[{"text":"x"}]})", "content[0].type is not a string"},
      {R"({"content":[{"type":"text","text":5}]})", "content[0].text is not a string"},
      {R"({"content":[3]})", "content[0] is not an object"},
      {R"({"content":{"type":"text"}})", "content is not a list"},
      {R"([1,2])", "the result is not an object"},
      {R"({"content":[{"type":"text","text":"fine"}]})", std::nullopt},
      {R"({"content":[{"type":"image","data":"AA"}]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json result = Json::parse(c.result);
    EXPECT_EQ(mcp_result_fault(result), c.fault) << c.result;
    // The text function must cope with a malformed result by itself, even when nobody asked
    // mcp_result_fault first.
    EXPECT_NO_THROW((void)mcp_result_text(result)) << c.result;
  }
}

TEST(McpClientHandlerTest, AnswersAndIdentity) {
  McpClientHandler handler;
  // std::get throws if the variant holds an error, so these lines check the kind of answer as well
  // as its value.
  EXPECT_EQ(std::get<Json>(handler.answer("ping")), Json::object());
  EXPECT_EQ(std::get<Json>(handler.answer("roots/list")).dump(), R"({"roots":[]})");
  EXPECT_EQ(std::get<Json>(handler.answer("elicitation/create")).dump(), R"({"action":"decline"})");
  // Any method without a fixed answer is refused under its own name, even the empty one.
  for (const char* method : {"sampling/createMessage", "tools/list", ""}) {
    const McpAnswer answer = handler.answer(method);
    const auto& error = std::get<McpRpcError>(answer);
    EXPECT_EQ(error.code, -32601);
    EXPECT_EQ(error.message, method);
  }
  // The dumped text is compared, so member order matters and a new version number has to be
  // entered here too.
  EXPECT_EQ(McpClientHandler::client_info().dump(), R"({"name":"kavrik","version":"0.5.2"})");
  EXPECT_EQ(McpClientHandler::capabilities().dump(), "{}");
}

}  // namespace
}  // namespace kavrik
