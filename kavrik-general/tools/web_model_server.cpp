// The model server of the web page's browser tests: the tests' loopback fake
// server in Ollama's wire form, scripted for one scenario named on the
// command line. Prints its base URL ("http://127.0.0.1:<port>") on a line of
// its own and serves until SIGTERM, SIGINT or SIGHUP, or until the process
// that started it ends.
//
// Scenarios:
//   (none)  the model "m:1b" and nothing to chat about
//   chat    thinks, creates notes/hello.txt, then finishes with an answer
//   ask     reads a file outside the work folder, then the work folder's
//           .env (both asked about), then finishes
//   voice   also lists "whisper:tiny", which transcribes every recording
#include <string>

#include <base/json.h>

#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/standalone_server.h"

namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ollama_reply;

// A streamed reply that thinks first, then says `text` and calls `tool`.
FakeReply thinking_reply(const std::string& thought, const std::string& text,
                         const std::string& tool, const base::Json& arguments) {
  FakeReply reply = ollama_reply(text, tool, arguments);
  const base::Json thinking = {
      {"model", "m"},
      {"message", {{"role", "assistant"}, {"content", ""}, {"thinking", thought}}},
      {"done", false}};
  reply.chunks.insert(reply.chunks.begin(), base::dumpCompact(thinking) + "\n");
  return reply;
}

void script(FakeModelServer& server, const std::string& scenario) {
  const char* models =
      scenario == "voice"
          ? R"({"models":[{"name":"m:1b","size":1},{"name":"whisper:tiny","size":1}]})"
          : R"({"models":[{"name":"m:1b","size":1}]})";
  server.on("GET", "/api/tags", FakeReply::json(models));
  server.on("GET", "/api/version", FakeReply::json(R"({"version":"0.9.0"})"));
  if (scenario == "chat") {
    server.on("POST", "/api/chat",
              thinking_reply("The user wants a note.", "Writing the note. ", "create_file",
                             {{"path", "notes/hello.txt"}, {"content", "hello from the model\n"}}));
    server.on(
        "POST", "/api/chat",
        ollama_reply("", "finish",
                     {{"summary", "Wrote **notes/hello.txt** with `create_file`. <i>plain</i>"}}));
  } else if (scenario == "ask") {
    server.on("POST", "/api/chat",
              ollama_reply("Checking the files. ", "read_file", {{"path", "/etc/hostname"}}));
    server.on("POST", "/api/chat", ollama_reply("", "read_file", {{"path", ".env"}}));
    server.on("POST", "/api/chat",
              ollama_reply("", "finish", {{"summary", "Both reads were answered."}}));
  } else if (scenario == "voice") {
    server.on("POST", "/api/chat",
              FakeReply::json(
                  R"({"model":"whisper:tiny","message":{"role":"assistant",)"
                  R"("content":"Hello world, this is a test of voice input."},"done":true})"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const kavrik::testing::StopSignals stops;
  if (stops.orphaned()) return 1;
  FakeModelServer server;
  script(server, argc > 1 ? argv[1] : "");
  stops.serve_until_stopped(server);
  return 0;
}
