// The model server of the release smoke test (scripts/smoke-release.sh): the
// tests' loopback fake server with a model "m:1b" that, asked for a chat
// reply, creates hello.txt and then finishes, in Ollama's wire form. Prints
// its base URL ("http://127.0.0.1:<port>") on a line of its own and serves
// until SIGTERM, SIGINT or SIGHUP, or until the process that started it ends.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include "support/fake_model_server.h"
#include "support/scripted_model.h"

int main() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  // Blocked before the server's threads start, so that they inherit the
  // mask and the signal reaches the sigwait below.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // A test script that dies without its clean-up leaves no server behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;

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

  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stops, &received);
  return 0;
}
