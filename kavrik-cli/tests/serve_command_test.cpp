// `kavrik serve`: the program started as a child on a free loopback port,
// answering over HTTP; a taken port and an empty --workdir fail before any
// address line.
#include "kavrik_cli/serve_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_conversation/http/http_client.h>

#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using testing::KavrikProcess;

// A socket listening on 127.0.0.1 at a port the system chose.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  ~TakenPort() { ::close(fd_); }
  std::uint16_t port = 0;

 private:
  int fd_ = -1;
};

TEST(ServeCommand, PrintsTheChosenPortAndServes) {
  const base::testing::TempDir temp("kavrik-serve");
  KavrikProcess serve({"serve", "0", "--workdir", "proj"}, {}, temp.path());
  ASSERT_TRUE(serve.read_stdout_until("(local only)\n")) << serve.err();
  const std::string prefix = "kavrik Web UI 0.5.2: http://127.0.0.1:";
  ASSERT_TRUE(serve.out().starts_with(prefix)) << serve.out();
  const std::string port =
      serve.out().substr(prefix.size(), serve.out().find(' ', prefix.size()) - prefix.size());
  EXPECT_NE(port, "0");
  EXPECT_EQ(serve.out(), prefix + port + "  (local only)\n");
  HttpClient client;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + port + "/api/prefs";
  const auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->head.status, 200);
  EXPECT_TRUE(reply->body.starts_with(R"({"prefs":{"ui_mode":"auto")")) << reply->body;
  request.url = "http://127.0.0.1:" + port + "/logo.png";
  EXPECT_EQ(client.send(request)->head.status, 200);
}

TEST(ServeCommand, TakenPortFailsWithoutAnAddressLine) {
  const TakenPort taken;
  KavrikProcess serve({"serve", std::to_string(taken.port)}, {});
  const auto outcome = serve.finish();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Error: cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
                             "\n\nCaused by:\n    0: Address already in use\n");
}

TEST(ServeCommand, EmptyWorkdirFails) {
  KavrikProcess serve({"serve", "0", "--workdir", ""}, {});
  const auto outcome = serve.finish();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Error: cannot make an empty path absolute\n");
}

TEST(ServeCommand, WorkFolder) {
  const auto cwd = std::filesystem::current_path();
  struct Case {
    std::optional<std::filesystem::path> workdir;
    std::map<std::string, std::string> env;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/h/agent_tasks/work"},
      {std::nullopt, {{"USERPROFILE", "/u"}}, "/u/agent_tasks/work"},
      {std::nullopt, {}, "./agent_tasks/work"},
      {"proj", {{"HOME", "/h"}}, cwd / "proj"},
      {"../up/./x", {}, cwd / "../up/./x"},
      {"/abs/missing", {}, "/abs/missing"},
  };
  for (const auto& c : cases) {
    const auto dir = serve_work_dir(ServeCommand{8765, c.workdir}, fixed_env(c.env));
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, c.expected);
  }
  const auto empty = serve_work_dir(ServeCommand{8765, std::filesystem::path()}, fixed_env({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "cannot make an empty path absolute");
}

}  // namespace
}  // namespace kavrik::cli
