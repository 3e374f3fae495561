// `kavrik serve`: the program started as a child on a free loopback port,
// answering over HTTP; a taken port and an empty --workdir fail before any
// address line.
#include "kavrik_cli/serve_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_conversation/http/http_client.h>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

using testing::KavrikProcess;

// A socket listening on 127.0.0.1 at a port the system chose.
class TakenPort {
 public:
  // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
  // writes the real port back into the same struct. The checks are EXPECT because ASSERT returns
  // from the function, which a constructor does not allow.
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The kernel reports the port in network byte order.
    port = ntohs(address.sin_port);
  }
  // A copy would close the same descriptor a second time.
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  ~TakenPort() { ::close(fd_); }
  std::uint16_t port = 0;

 private:
  int fd_ = -1;
};

TEST(ServeCommand, PrintsTheChosenPortAndServes) {
  // Declared before the process, so the child is killed and reaped before this folder object is
  // destroyed.
  const base::testing::TempDir temp("kavrik-serve");
  KavrikProcess serve({"serve", "0", "--workdir", "proj"}, {}, temp.path());
  ASSERT_TRUE(serve.read_stdout_until("(local only)\n")) << serve.err();
  const std::string prefix = "kavrik Web UI 0.5.2: http://127.0.0.1:";
  ASSERT_TRUE(serve.out().starts_with(prefix)) << serve.out();
  // The port is the text between the prefix and the next space: for "...127.0.0.1:43127  (local
  // only)" the space is found five characters after the prefix, which gives "43127".
  const std::string port =
      serve.out().substr(prefix.size(), serve.out().find(' ', prefix.size()) - prefix.size());
  // 0 on the command line asks for any free port, so the printed line has to carry the port really
  // bound.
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

// Reads GET /api/events of a server on a thread of its own.
class EventReader {
 public:
  // The thread starts in the constructor's body, when the mutex, the condition variable and the
  // text it uses already exist. It captures this, so the object must stay where it is until the
  // thread is joined.
  explicit EventReader(const std::string& url) {
    thread_ = std::thread([this, url] {
      HttpRequest request;
      request.url = url;
      // The request shares the flag with this object, so the destructor can signal a transfer that
      // is still running.
      request.cancel = cancel_;
      request.max_body_bytes = std::size_t{1} << 30;
      HttpStreamHandlers handlers;
      handlers.on_head = [](const HttpResponseHead&) {};
      handlers.on_chunk = [this](std::string_view chunk) {
        const std::lock_guard lock(mutex_);
        text_ += chunk;
        changed_.notify_all();
        // Turns false once the destructor has set the flag, so a chunk that arrives after that
        // also reports the cancellation.
        return !cancel_->load();
      };
      HttpClient client;
      (void)client.send_streamed(request, handlers);
      // Marking the end under the mutex and notifying wakes a waiter at once; without it a stream
      // that closed early would cost wait_for its full minute.
      const std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;
  // The flag has to be set before the join, because the event stream may otherwise stay open and
  // the join would block. Leaving out the join would terminate the test program, since a
  // std::thread may not be destroyed while joinable.
  ~EventReader() {
    cancel_->store(true);
    thread_.join();
  }
  // Waits until the text holds `needle` (a minute at most).
  bool wait_for(std::string_view needle) {
    std::unique_lock lock(mutex_);
    // The predicate is also true when the stream has ended, so the text is searched once more to
    // tell a match from an early end. The lock is still held for that second search.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return text_.find(needle) != std::string::npos || ended_;
    }) && text_.find(needle) != std::string::npos;
  }
  // Returns a copy made under the lock, because the reader thread may still be appending.
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

// The event lines of a stream's text, without "data: ".
std::vector<std::string> event_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Keeps what follows the six characters of "data: ", so `data: {"type":"exit"}` yields
    // `{"type":"exit"}`. Blank lines and the "retry" line are dropped.
    if (line.starts_with("data: ")) lines.push_back(line.substr(6));
  }
  return lines;
}

// A whole web chat: the model writes a file and finishes; both readers of
// the stream see the same events, a chat sent meanwhile is refused as busy,
// and the next chat after the end is accepted.
TEST(ServeCommand, ChatTurnWritesTheFileAndStreamsItsEvents) {
  kavrik::testing::FakeModelServer model;
  model.on("GET", "/api/tags", kavrik::testing::FakeReply::json(R"({"models":[{"name":"m:1b"}]})"));
  // The first answer waits for release(), so the turn is still running while
  // the second chat is refused.
  kavrik::testing::FakeReply first_answer = kavrik::testing::ollama_reply(
      "Writing it. ", "create_file",
      base::Json{{"path", "hello.txt"}, {"content", "hello from the model\n"}});
  first_answer.stall_before_head = true;
  // The two replies for this path are used in the order they are added: the first asks for
  // create_file, the second, sent after the tool has run, asks for finish.
  model.on("POST", "/api/chat", first_answer);
  model.on(
      "POST", "/api/chat",
      kavrik::testing::ollama_reply("", "finish", base::Json{{"summary", "hello.txt written"}}));
  const base::testing::TempDir temp("kavrik-serve-chat");
  const KavrikProcess::Env env = {{"HOME", (temp / "home").string()},
                                  {"KAVRIK_HOME", (temp / "kavrik-home").string()},
                                  {"OLLAMA_HOST", model.base_url()}};
  // Declared after the model server and before the readers. Destruction runs the other way round,
  // so the readers cancel and join first, then the child is killed, and the model server goes
  // last.
  KavrikProcess serve({"serve", "0", "--workdir", "proj"}, env, temp.path());
  ASSERT_TRUE(serve.read_stdout_until("(local only)\n")) << serve.err();
  const std::string prefix = "kavrik Web UI 0.5.2: ";
  // Here the prefix stops before the scheme, so the text up to the next space is the whole base
  // URL.
  const std::string base =
      serve.out().substr(prefix.size(), serve.out().find(' ', prefix.size()) - prefix.size());
  EventReader first(base + "/api/events");
  EventReader second(base + "/api/events");
  HttpClient client;
  const auto post = [&](const std::string& path, const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = base + path;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}};
    return client.send(request);
  };
  // Both streams are open once each has its "retry" line.
  ASSERT_TRUE(first.wait_for("retry"));
  // Both readers must be connected before the chat is posted; one that joined later could miss
  // early events and the comparison of the two streams below would fail.
  ASSERT_TRUE(second.wait_for("retry"));
  const auto started = post("/api/chat", R"({"prompt":"Create hello.txt","model":"m:1b"})");
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_EQ(started->head.status, 200);
  // Once the model has received the request the turn is certainly under way, so the 409 below does
  // not depend on timing.
  model.wait_for_requests("POST", 1);
  const auto refused = post("/api/chat", R"({"prompt":"Something else","model":"m:1b"})");
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->head.status, 409);
  EXPECT_EQ(refused->body, R"({"error":"busy"})");
  model.release();
  ASSERT_TRUE(first.wait_for(R"("type":"exit")")) << first.text();
  // Waiting for the exit event on both streams means the file is written before it is read, and
  // neither text is compared while still short of its end.
  ASSERT_TRUE(second.wait_for(R"("type":"exit")")) << second.text();
  std::ifstream written(temp / "proj/hello.txt");
  std::stringstream content;
  content << written.rdbuf();
  EXPECT_EQ(content.str(), "hello from the model\n");
  const std::string text = first.text();
  EXPECT_NE(text.find("====== start \u00b7 m:1b ======"), std::string::npos) << text;
  EXPECT_NE(text.find("create_file"), std::string::npos) << text;
  EXPECT_NE(text.find("Writing it. "), std::string::npos) << text;
  EXPECT_NE(text.find("TASK COMPLETE"), std::string::npos) << text;
  EXPECT_EQ(event_lines(first.text()), event_lines(second.text()));
  const auto next = post("/api/chat", R"({"prompt":"Create hello.txt"})");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->head.status, 200);
}

TEST(ServeCommand, TakenPortFailsWithoutAnAddressLine) {
  // Holds the port for the whole test; the child's attempt to listen has to fail while this socket
  // is open.
  const TakenPort taken;
  KavrikProcess serve({"serve", std::to_string(taken.port)}, {});
  const auto outcome = serve.finish();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Error: cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
                             "\n\nCaused by:\n    0: Address already in use\n");
}

TEST(ServeCommand, EmptyWorkdirFails) {
  // The empty string is passed as a real argument, which is different from leaving --workdir out.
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
  // Without a workdir HOME wins over USERPROFILE, and with neither the folder is relative to ".".
  // A given relative path is joined to the current folder with its dots kept: path equality
  // compares element by element, so "../up/./x" would not match a normalised form.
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
  // An optional holding an empty path is an error, whereas an empty optional in the table above
  // selects the default folder.
  const auto empty = serve_work_dir(ServeCommand{8765, std::filesystem::path()}, fixed_env({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "cannot make an empty path absolute");
}

}  // namespace
}  // namespace kavrik::cli
