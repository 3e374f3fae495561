// A loopback model server in Ollama's wire form that plays a script read from
// a JSON file, for tests of programs that run kavrik (the window's user path
// links nothing of kavrik and starts this instead):
//
//   {"model": "m:1b",
//    "replies": [{"text": "...", "tool": "corvanta.set_field", "arguments": {...}},
//                {"tool": "finish", "arguments": {"summary": "..."}}]}
//
// Each chat request gets the next reply (the last one repeats): its text,
// then at most one tool call. Prints its base URL ("http://127.0.0.1:<port>")
// on a line of its own and serves until SIGTERM, SIGINT or SIGHUP, or until
// the process that started it ends. A script it cannot read ends it with
// status 2 and one line on standard error.

#include <cstdio>
#include <exception>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/standalone_server.h"

namespace {

using base::Json;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;

// Queues the script's replies; throws JsonError for a script of another shape.
void play(FakeModelServer& server, const Json& script) {
  const std::string model = script.value("model", "m:1b");
  server.on("GET", "/api/tags",
            FakeReply::json(base::dumpCompact(Json{{"models", {{{"name", model}, {"size", 1}}}}})));
  server.on("GET", "/api/version", FakeReply::json(R"({"version":"0.9.0"})"));
  const Json& replies = base::requireMember(script, "replies");
  if (!replies.is_array() || replies.empty()) {
    throw base::JsonError("replies: expected a list of at least one reply");
  }
  for (const Json& reply : replies) {
    server.on("POST", "/api/chat",
              kavrik::testing::ollama_reply(reply.value("text", ""), reply.value("tool", ""),
                                            reply.value("arguments", Json::object())));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scripted_model_server SCRIPT.json\n");
    return 2;
  }
  const kavrik::testing::StopSignals stops;
  if (stops.orphaned()) return 1;
  FakeModelServer server;
  try {
    const auto text = base::readFile(argv[1]);
    if (!text) throw base::JsonError(text.error().message);
    try {
      play(server, base::parseJson(*text));
    } catch (const base::JsonError& error) {
      throw base::JsonError(std::string(argv[1]) + ": " + error.what());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "scripted_model_server: %s\n", error.what());
    return 2;
  }
  stops.serve_until_stopped(server);
  return 0;
}
