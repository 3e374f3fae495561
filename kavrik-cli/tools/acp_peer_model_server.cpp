// The model server of the ACP peer tests (tests/acp_peer): the tests'
// loopback fake server with a model "m:1b" in Ollama's wire form, playing
// one script per run:
//   create        a create_file of hello.txt in the working folder, then finish;
//   outside=PATH  a create_file of the absolute PATH (outside the working
//                 folder, so the person is asked), then finish;
//   stall         a chat reply that never comes (the turn waits until cancelled);
//   answer        a finish whose summary is the answer, with no tool before it.
// Prints its base URL ("http://127.0.0.1:<port>") on a line of its own and
// serves until SIGTERM, SIGINT or SIGHUP, or until the process that started
// it ends.

#include <cstdio>
#include <string>

#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/standalone_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: acp_peer_model_server create|outside=PATH|stall|answer\n");
    return 2;
  }
  const std::string script = argv[1];
  const kavrik::testing::StopSignals stops;
  if (stops.orphaned()) return 1;

  using kavrik::testing::FakeReply;
  using kavrik::testing::ollama_reply;
  kavrik::testing::FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
  server.on("GET", "/api/version", FakeReply::json(R"({"version":"0.9.0"})"));
  if (script == "stall") {
    FakeReply stalled = ollama_reply("never");
    stalled.stall_before_head = true;
    server.on("POST", "/api/chat", stalled);
  } else if (script == "answer") {
    server.on("POST", "/api/chat",
              ollama_reply("", "finish", {{"summary", "Hello from the model."}}));
  } else {
    const std::string path =
        script.starts_with("outside=") ? script.substr(8) : std::string("hello.txt");
    server.on("POST", "/api/chat",
              ollama_reply("Writing the file. ", "create_file",
                           {{"path", path}, {"content", "hello from the model\n"}}));
    server.on("POST", "/api/chat",
              ollama_reply("", "finish", {{"summary", "the file is written"}}));
  }
  stops.serve_until_stopped(server);
  return 0;
}
