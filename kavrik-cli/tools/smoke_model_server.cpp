// The model server of the release smoke test (scripts/smoke-release.sh): the
// tests' loopback fake server with a model "m:1b" that, asked for a chat
// reply, creates hello.txt and then finishes, in Ollama's wire form. Prints
// its base URL ("http://127.0.0.1:<port>") on a line of its own and serves
// until SIGTERM, SIGINT or SIGHUP, or until the process that started it ends.

#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/standalone_server.h"

int main() {
  const kavrik::testing::StopSignals stops;
  if (stops.orphaned()) return 1;

  using kavrik::testing::FakeReply;
  kavrik::testing::FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
  server.on("GET", "/api/version", FakeReply::json(R"({"version":"0.9.0"})"));
  server.on("POST", "/api/chat",
            kavrik::testing::ollama_reply(
                "Writing the file. ", "create_file",
                {{"path", "hello.txt"}, {"content", "hello from the model\n"}}));
  server.on("POST", "/api/chat",
            kavrik::testing::ollama_reply("", "finish", {{"summary", "hello.txt written"}}));
  stops.serve_until_stopped(server);
  return 0;
}
