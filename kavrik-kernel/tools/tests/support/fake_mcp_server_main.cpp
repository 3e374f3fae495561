// A scripted MCP server over stdio for what real servers cannot show:
// silence, slowness, paged tool lists, requests sent to the client, and a
// server that starts a process of its own. The first argument names the
// behaviour; an optional second one is a file that receives the server's
// process id.
//
// Modes: "silent" answers nothing; "silent-grandchild" starts a process of
// its own and answers nothing; "slow-list" takes a second to list its tools;
// "many-tools" lists twelve tools; the others are named where they act.

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// One message per line: dump() escapes line feeds inside strings, so a message cannot break across
// lines. The flush matters because the client waits on a pipe and would otherwise see nothing
// while the text sat in the buffer.
void send_line(const json& message) { std::cout << message.dump() << "\n" << std::flush; }

// The id is copied as it came, number or string, so that the client can match the answer to its
// request.
json result_for(const json& request, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(result)}};
}

json text_result(const std::string& text) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}};
}

// The schema accepts an object and names no properties, so it sets no required arguments.
json tool(const std::string& name) {
  return json{{"name", name},
              {"description", "Tool " + name},
              {"inputSchema", json{{"type", "object"}, {"properties", json::object()}}}};
}

// Asks the client everything a server may ask and returns the answers as the
// call's result, in the order asked.
json ask_the_client() {
  // The last method is made up, to see how the client answers a request it cannot know.
  const char* methods[] = {"ping", "roots/list", "elicitation/create", "sampling/createMessage",
                           "x-vendor/custom"};
  // These two messages carry no id and so expect no answer; they do not count towards the five
  // awaited below.
  send_line(json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
  send_line(json{{"jsonrpc", "2.0"},
                 {"method", "notifications/message"},
                 {"params", json{{"level", "info"}, {"data", "working"}}}});
  // These ids run from 0 to 4 and are the server's own; they may equal ids the client uses for its
  // requests, since each side numbers separately.
  int id = 0;
  for (const char* method : methods) {
    send_line(
        json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", method}, {"params", json::object()}});
  }
  json answers = json::array();
  std::string line;
  // The count is tested before reading, so no sixth line is taken from the main loop. If the input
  // closes early, the answers gathered so far are returned.
  while (answers.size() < std::size(methods) && std::getline(std::cin, line)) {
    json answer = json::parse(line, nullptr, false);
    // An answer has an id and no method. Anything else that arrives meanwhile, including a new
    // request, is dropped without a reply.
    if (answer.is_object() && answer.contains("id") && !answer.contains("method")) {
      // The id stays in, so each answer can be paired with the method that was asked.
      answer.erase("jsonrpc");
      answers.push_back(answer);
    }
  }
  return answers;
}

// The child sleeps for ten minutes with the server's standard streams inherited, so it can outlive
// the server and hold its pipes open. The parent does not wait for it. If exec fails, _exit() ends
// the child without flushing buffers copied from the parent.
void start_grandchild() {
  if (::fork() == 0) {
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Written before any mode acts, so even a server that exits at once or stays silent leaves its
  // id. The temporary stream closes at the end of the statement, which puts the number in the file
  // before the first request is read.
  if (argc > 2) std::ofstream(argv[2]) << ::getpid();
  // "grandchild" starts the extra process and then serves normally.
  if (mode == "grandchild" || mode == "silent-grandchild") start_grandchild();
  // Ends before reading any input, with a status that differs from the normal 0.
  if (mode == "exit") return 3;
  std::string line;
  // The client stops the server by closing its input, which ends this loop.
  while (std::getline(std::cin, line)) {
    json request = json::parse(line, nullptr, false);
    // Skips unparsable lines, notifications, which have no id, and answers, which have no method.
    if (!request.is_object() || !request.contains("id") || !request.contains("method")) continue;
    const std::string method = request["method"];
    if (mode == "silent" || mode == "silent-grandchild") continue;
    if (method == "server/discover") {
      // Ignores just this one request; the same server still answers "initialize" if the client
      // goes on to send it.
      if (mode == "discover-silent") continue;
      send_line(json{{"jsonrpc", "2.0"},
                     {"id", request["id"]},
                     {"error", json{{"code", -32601}, {"message", "Method not found"}}}});
    } else if (method == "initialize") {
      // A well-formed answer whose protocol version is the thing to be refused.
      if (mode == "bad-version") {
        send_line(result_for(request, json{{"protocolVersion", "1999-01-01"}}));
        continue;
      }
      send_line(
          result_for(request, json{{"protocolVersion", "2025-06-18"},
                                   {"capabilities", json{{"tools", json::object()}}},
                                   {"serverInfo", json{{"name", "fake"}, {"version", "1"}}}}));
    } else if (method == "tools/list") {
      if (mode == "slow-list") {
        const timespec second{1, 0};
        ::nanosleep(&second, nullptr);
      }
      // The request must carry a params object even for the first page, because value() throws on
      // anything else.
      const std::string cursor = request["params"].value("cursor", "");
      json page{{"tools", json::array()}};
      // No cursor gives tool "one" and the cursor "p2", "p2" gives "two" and "p3", and "p3" gives
      // "three" with no nextCursor, which ends the list.
      if (mode == "pages") {
        const std::string next = cursor.empty() ? "p2" : cursor == "p2" ? "p3" : "";
        page["tools"].push_back(tool(cursor.empty() ? "one" : cursor == "p2" ? "two" : "three"));
        if (!next.empty()) page["nextCursor"] = next;
      } else if (mode == "errors") {
        // These names are the ones "tools/call" looks at to choose a failure.
        for (const char* name : {"rpc-invalid", "rpc-internal", "schema", "check", "denied"}) {
          page["tools"].push_back(tool(name));
        }
      } else if (mode == "many-tools") {
        for (int i = 1; i <= 12; ++i) page["tools"].push_back(tool("t" + std::to_string(i)));
      } else if (mode != "no-tools") {
        page["tools"].push_back(tool("only"));
      }
      send_line(result_for(request, page));
    } else if (method == "tools/call") {
      // Leaves the call unanswered but keeps reading, so later requests are still served.
      if (mode == "slow-call") continue;
      if (mode == "ask") {
        // The questions go out and their answers are read before the call itself is answered, so a
        // client that handled nothing else while waiting for the result would block here.
        send_line(result_for(request, text_result(ask_the_client().dump())));
        continue;
      }
      if (mode == "bad-type") {
        // The type of a content item should be a string; the number 7 tests how the client copes
        // with a malformed result.
        send_line(result_for(request, json{{"content", json::array({json{{"type", 7}}})}}));
        continue;
      }
      if (mode == "errors") {
        // The called tool's name picks the failure.
        const std::string name = request["params"].value("name", "");
        // Two kinds of failure are told apart: these names fail as JSON-RPC errors, the others as
        // ordinary results marked with isError.
        if (name == "rpc-invalid" || name == "rpc-internal") {
          const bool invalid = name == "rpc-invalid";
          send_line(
              json{{"jsonrpc", "2.0"},
                   {"id", request["id"]},
                   {"error", json{{"code", invalid ? -32602 : -32603},
                                  {"message", invalid ? "Invalid params" : "Internal error"}}}});
          continue;
        }
        // The first two texts both report bad arguments in different wording, and the last one
        // reports a refusal that has nothing to do with the arguments' form.
        json result = text_result(
            name == "schema"  ? "MCP error -32602: Input validation error: Invalid arguments for "
                                "tool schema: path is required"
            : name == "check" ? "Invalid arguments for tool check: expected a string"
                              : "Access denied - path outside allowed directories: /etc");
        result["isError"] = true;
        send_line(result_for(request, result));
        continue;
      }
      // Unlike the errors above, this one also carries a data field.
      if (mode == "error-answer") {
        send_line(json{{"jsonrpc", "2.0"},
                       {"id", request["id"]},
                       {"error", json{{"code", -32602}, {"message", "bad"}, {"data", "x"}}}});
        continue;
      }
      // Echoing the name lets a test see which tool the call reached.
      send_line(result_for(request, text_result("called " + request["params"].value("name", ""))));
    }
  }
  return 0;
}
