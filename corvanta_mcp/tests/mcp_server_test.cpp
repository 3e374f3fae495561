/*
 * Checks the JSON-RPC side of the server by handing it parsed messages directly, with no streams
 * between. `result` is for requests that must succeed, while `answer` also lets a test see an
 * error or the absence of an answer. Many expectations compare compact JSON text, so the order of
 * the keys and the wording of messages count as well as the values.
 */
#include "corvanta_mcp/mcp_server.h"

#include <gtest/gtest.h>

#include "corvanta_mcp/companion_tools.h"
#include "support/companion_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class McpServerTest : public CompanionTest {
 protected:
  std::optional<Json> answer(const char* message) {
    return _server.answer(base::parseJson(message));
  }
  // The result of a request that must succeed.
  Json result(const char* message) {
    const std::optional<Json> out = answer(message);
    if (!out || !out->contains("result")) {
      // A helper that returns a value cannot use the fatal assertions of GoogleTest, so it records
      // the failure and hands back null instead of reading an empty optional.
      ADD_FAILURE() << message << " => " << (out ? out->dump() : "nothing");
      return Json();
    }
    return (*out)["result"];
  }

  // Members of the derived class are initialised after the base constructor has run, so `_tools`
  // is already made when it is dereferenced here.
  McpServer _server{*_tools};
};

TEST_F(McpServerTest, InitializeAnswersTheAskedVersionWhenKnownElseTheNewest) {
  // The first three versions are known and come back unchanged. A later date, a number in place of
  // a string and a missing field all get 2025-11-25, not an error.
  const struct {
    const char* params;
    const char* version;
  } cases[] = {
      {R"({"protocolVersion": "2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion": "2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion": "2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion": "2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion": 3})", "2025-11-25"},
      {"{}", "2025-11-25"},
  };
  for (const auto& c : cases) {
    const std::string request =
        std::string(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": )") +
        c.params + "}";
    const std::optional<Json> out = answer(request.c_str());
    ASSERT_TRUE(out.has_value()) << c.params;
    EXPECT_EQ(base::dumpCompact(*out),
              std::string(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")") + c.version +
                  R"(","capabilities":{"tools":{"listChanged":false}},)"
                  R"("serverInfo":{"name":"corvanta_mcp","version":"1.0.0"}}})")
        << c.params;
  }
}

TEST_F(McpServerTest, ToolsListGivesTheCataloguesNamesDescriptionsAndSchemas) {
  const Json listed = result(R"({"jsonrpc": "2.0", "id": "a", "method": "tools/list"})");
  // The sizes are settled first, since the loop reads both lists at the same position.
  ASSERT_EQ(listed["tools"].size(), tools().size());
  for (std::size_t i = 0; i < tools().size(); ++i) {
    const Json& tool = listed["tools"][i];
    // Comparing the whole object also catches a key too many.
    EXPECT_EQ(tool, (Json{{"name", tools()[i].name},
                          {"description", tools()[i].description},
                          {"inputSchema", tools()[i].schema}}));
  }
}

TEST_F(McpServerTest, ToolsListOffersOnlyTheChosenGroups) {
  // The unknown group name adds no tools and does not spoil the group beside it.
  CompanionTools logic(*_app, {"logic", "nothing"});
  McpServer server(logic);
  const std::optional<Json> out =
      server.answer(base::parseJson(R"({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})"));
  ASSERT_TRUE(out.has_value());
  std::vector<std::string> names;
  for (const Json& tool : (*out)["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"set_states", "set_transition", "set_rule", "set_formula"}));
}

TEST_F(McpServerTest, ToolsCallAnswersTheOperationsTextAsOneTextContent) {
  // The raw strings with the delimiter `x` are needed because the text contains `)"`, which would
  // end a plain raw string early.
  EXPECT_EQ(base::dumpCompact(result(R"({"jsonrpc": "2.0", "id": 3, "method": "tools/call",
      "params": {"name": "set_entity", "arguments": {"name": "customer"}}})")),
            R"x({"content":[{"type":"text","text":"ok customer: master (name)"}],)x"
            R"x("isError":false})x");
  // A tool that fails is still a request that succeeded: the failure travels inside `result` with
  // isError set, where the agent can read it. JSON-RPC errors are kept for requests that never
  // reach a tool.
  EXPECT_EQ(
      base::dumpCompact(result(R"({"jsonrpc": "2.0", "id": 4, "method": "tools/call",
      "params": {"name": "set_field", "arguments": {"entity": "supplier", "name": "x"}}})")),
      R"x({"content":[{"type":"text","text":"error unknown_entity: no entity \"supplier\". entities: customer.)x"
      R"x( next: set_entity(name=\"supplier\")"}],"isError":true})x");
}

TEST_F(McpServerTest, RequestsItCannotServeGetJsonRpcErrors) {
  // The codes are those of JSON-RPC: -32601 for an unknown method, -32602 for bad parameters and
  // -32600 for a malformed request. Where no usable id can be taken, as with 1.5 or an array of
  // messages, the answer carries a null id. The last row is a ping that succeeds.
  const struct {
    const char* message;
    const char* answer;
  } cases[] = {
      {R"({"jsonrpc": "2.0", "id": 5, "method": "server/discover"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: server/discover"}})"},
      {R"({"jsonrpc": "2.0", "id": 6, "method": "tools/call", "params": {"arguments": {}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tools/call needs the tool's name"}})"},
      {R"({"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": [1]})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"params must be an object"}})"},
      {R"({"jsonrpc": "2.0", "id": 8, "method": 8})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"method must be a string"}})"},
      {R"({"jsonrpc": "2.0", "id": 1.5, "method": "ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id must be a string or an integer"}})"},
      {R"([{"jsonrpc": "2.0", "id": 9, "method": "ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message must be an object"}})"},
      {R"({"jsonrpc": "2.0", "id": 10, "method": "ping"})",
       R"({"jsonrpc":"2.0","id":10,"result":{}})"},
  };
  for (const auto& c : cases) {
    const std::optional<Json> out = answer(c.message);
    ASSERT_TRUE(out.has_value()) << c.message;
    EXPECT_EQ(base::dumpCompact(*out), c.answer);
  }
}

TEST_F(McpServerTest, NotificationsAndClientAnswersGetNothingBack) {
  // The first two messages have no id, so nobody waits for an answer. The third has an id but
  // carries a result and no method, which makes it a reply to the server and not a request.
  for (const char* message : {
           R"({"jsonrpc": "2.0", "method": "notifications/initialized"})",
           R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 1}})",
           R"({"jsonrpc": "2.0", "id": 3, "result": {}})",
       }) {
    EXPECT_FALSE(answer(message).has_value()) << message;
  }
}

}  // namespace
}  // namespace corvanta::testing
