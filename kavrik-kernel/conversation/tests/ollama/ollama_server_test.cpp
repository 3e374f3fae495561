#include "kavrik_conversation/ollama/ollama_server.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kavrik_conversation/ollama/ollama_backend.h"
#include "support/answer_wait.h"
#include "support/fake_model_server.h"
#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using testing::FakeModelServer;
using testing::FakeReply;
using ::testing::HasSubstr;
using testing::kAnswerWait;
using ::testing::Not;

// A probe waits for an answer as long as it takes (a refused connection
// ends it at once); the waits that only pass time while nothing answers
// are short. A test whose server is silent shortens the probes itself.
OllamaWaits quick_waits() {
  OllamaWaits waits;
  waits.first_probe = kAnswerWait;
  waits.probe = kAnswerWait;
  waits.poll_interval = milliseconds(20);
  waits.listener_probe = kAnswerWait;
  waits.quiet_wait = milliseconds(300);
  waits.after_kill = milliseconds(10);
  waits.restart_grace = kAnswerWait;
  return waits;
}

// A fake "ollama" that writes its arguments, folder and environment to a
// record file, then (when asked to) keeps running like a server.
class FakeOllama {
 public:
  explicit FakeOllama(bool keep_running = false) {
    record_ = folder_ / "record.txt";
    script_ = folder_.write(
        "bin/ollama", "#!/bin/sh\n{ echo \"args:$*\"; echo \"cwd:$(pwd)\"; env; } > '" +
                          record_.string() + "'\n" + (keep_running ? "exec sleep 100\n" : ""));
    ::chmod(script_.c_str(), 0755);
  }

  std::string path() const { return script_.string(); }
  std::string folder() const { return script_.parent_path().string(); }
  bool ran() const { return std::filesystem::exists(record_); }
  std::string record() const {
    std::ifstream file(record_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  testing::TempFolder folder_;
  std::filesystem::path record_;
  std::filesystem::path script_;
};

OllamaServer server_at(std::string url, const FakeOllama& fake) {
  OllamaServer server;
  server.base_url = std::move(url);
  server.waits = quick_waits();
  server.env = fixed_env({{"OLLAMA_BIN", "  " + fake.path() + "  "}});
  server.base_env = std::map<std::string, std::string>{
      {"PATH", "/usr/bin:/bin"}, {"KAVRIK_API_KEY", "k1"}, {"KAVRIK_CLOUD_API_KEY", "k2"}};
  server.ollama_env = {{"OLLAMA_MODELS", "/models"}};
  return server;
}

std::optional<pid_t> child_pid(OllamaServer& server) {
  std::lock_guard lock(server.child->mutex);
  if (!server.child->child) return std::nullopt;
  return server.child->child->pid();
}

TEST(OllamaServerTest, ReachableServerIsUsedAndNothingStarts) {
  FakeModelServer running;
  running.on("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));
  FakeOllama fake;
  OllamaServer server = server_at(running.base_url() + "//", fake);
  EXPECT_TRUE(engine_reachable(server.base_url, kAnswerWait));
  EXPECT_TRUE(start_ollama(server, kAnswerWait));
  EXPECT_FALSE(fake.ran());
  EXPECT_EQ(running.requests().at(0).path, "/api/tags");
}

TEST(OllamaServerTest, ReachabilityLooksOnlyAtTheStatus) {
  FakeModelServer server;
  server.on("GET", "/api/tags",
            FakeReply::json(R"({"models":[)" + std::string(3 * 1024 * 1024, ' ') + "]}"));
  server.on("GET", "/api/tags", FakeReply::json("{}", 500));
  EXPECT_TRUE(engine_reachable(server.base_url(), kAnswerWait));
  EXPECT_FALSE(engine_reachable(server.base_url(), kAnswerWait));
  EXPECT_FALSE(engine_reachable(testing::unused_loopback_url(), kAnswerWait));
}

TEST(OllamaServerTest, AListenerThatNeverAnswersStartsNothing) {
  FakeModelServer silent;
  FakeReply stalled = FakeReply::json("{}");
  stalled.stall_before_head = true;
  silent.on("GET", "/api/tags", stalled);
  FakeOllama fake;
  OllamaServer server = server_at(silent.base_url(), fake);
  // The listener is certain to stay silent, so short probes time out.
  server.waits.first_probe = milliseconds(100);
  server.waits.probe = milliseconds(100);
  EXPECT_TRUE(address_listening(server.base_url, kAnswerWait));
  EXPECT_FALSE(start_ollama(server, milliseconds(300)));
  EXPECT_FALSE(fake.ran());
  silent.release();
}

TEST(OllamaServerTest, StartsTheServerWithItsEnvironmentAndFolder) {
  FakeOllama fake;
  OllamaServer server = server_at(testing::unused_loopback_url(), fake);
  // The script ends at once, which ends the wait: once it has returned, the
  // record is written whole, however slowly the script ran.
  EXPECT_FALSE(start_ollama(server, std::chrono::hours(1)));
  ASSERT_TRUE(fake.ran());
  const std::string record = fake.record();
  EXPECT_THAT(record, HasSubstr("args:serve\n"));
  EXPECT_THAT(record, HasSubstr("cwd:" + fake.folder() + "\n"));
  EXPECT_THAT(record, HasSubstr("OLLAMA_MODELS=/models\n"));
  EXPECT_THAT(record, Not(HasSubstr("KAVRIK_API_KEY")));
  EXPECT_THAT(record, Not(HasSubstr("KAVRIK_CLOUD_API_KEY")));
  // The script ended: the record has let its handle go.
  EXPECT_FALSE(child_running(server));
}

// A server that ends at once, or a program that cannot run, will never
// answer: the start gives up then, not when its wait is over.
TEST(OllamaServerTest, AStartThatEndsOrFailsStopsTheWait) {
  FakeOllama ends;
  testing::TempFolder folder;
  const std::string not_runnable = folder.write("bin/ollama", "#!/bin/sh\nexit 0\n").string();
  for (const std::string& program : {ends.path(), not_runnable}) {
    SCOPED_TRACE(program);
    OllamaServer server = server_at(testing::unused_loopback_url(), ends);
    server.env = fixed_env({{"OLLAMA_BIN", program}});
    EXPECT_FALSE(start_ollama(server, std::chrono::hours(1)));
    EXPECT_FALSE(child_running(server));
  }
  EXPECT_TRUE(ends.ran());
}

TEST(OllamaServerTest, ExecutableSearchOrder) {
  FakeOllama fake;
  testing::TempFolder other;
  const std::string in_path = other.write("bin/ollama", "").string();
  OllamaServer server;
  server.env = fixed_env({{"OLLAMA_BIN", other.path().string()},
                          {"PATH", "/nonexistent:" + (other / "bin").string()}});
  server.ollama_exe = "  " + fake.path() + " ";
  EXPECT_EQ(find_ollama_executable(server), fake.path());
  server.ollama_exe = "";
  EXPECT_EQ(find_ollama_executable(server), in_path);
  server.env = fixed_env({{"PATH", "/nonexistent"}});
  // The usual install folders are not on this machine, or are.
  const std::string found = find_ollama_executable(server);
  EXPECT_TRUE(found == "ollama" || found == "/usr/local/bin/ollama") << found;
}

TEST(OllamaServerTest, RestartStopsOnlyOurOwnServerAndStartsItAgain) {
  FakeOllama fake(/*keep_running=*/true);
  OllamaBackendSettings settings;
  settings.base_url = testing::unused_loopback_url();
  settings.server = server_at(settings.base_url, fake);
  settings.restart_start_wait = milliseconds(300);
  ASSERT_FALSE(start_ollama(*settings.server, milliseconds(100)));
  const auto first = child_pid(*settings.server);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(child_running(*settings.server));
  const std::shared_ptr<OllamaChildSlot> slot = settings.server->child;

  OllamaBackend backend(std::move(settings));
  EXPECT_EQ(backend.restart_engine(), RestartOutcome::NotReady);
  EXPECT_TRUE(testing::group_is_gone(*first));
  // A new server was started in its place; this test ends it.
  std::lock_guard lock(slot->mutex);
  ASSERT_TRUE(slot->child.has_value());
  EXPECT_NE(slot->child->pid(), *first);
  const pid_t second = slot->child->pid();
  slot->child->kill_and_wait();
  slot->child.reset();
  EXPECT_TRUE(testing::group_is_gone(second));
}

TEST(OllamaServerTest, RestartWithoutOurServerOnlyWaitsForItToAnswer) {
  FakeModelServer running;
  running.on("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));
  FakeOllama fake;
  OllamaBackendSettings settings;
  settings.base_url = running.base_url();
  settings.server = server_at(running.base_url(), fake);
  OllamaBackend backend(std::move(settings));
  EXPECT_EQ(backend.restart_engine(), RestartOutcome::Restarted);
  EXPECT_FALSE(fake.ran());

  OllamaBackendSettings down;
  down.base_url = testing::unused_loopback_url();
  down.server = server_at(down.base_url, fake);
  // Nothing listens there: the grace passes in silence whatever its length.
  down.server->waits.restart_grace = milliseconds(300);
  OllamaBackend stopped(std::move(down));
  EXPECT_EQ(stopped.restart_engine(), RestartOutcome::NotReady);
  EXPECT_FALSE(fake.ran());
}

TEST(OllamaServerTest, ReadinessCheckWarnings) {
  Config config;
  config.ollama_host = testing::unused_loopback_url();
  config.no_start_engine = true;
  std::ostringstream out;
  EXPECT_TRUE(ensure_engine_ready(fixed_env({}), config, out));
  EXPECT_EQ(out.str(), "⚠️ Ollama not answering at " + config.ollama_host +
                           "; not starting it (--no-start-engine).\n");

  FakeModelServer running;
  running.on("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));
  config.ollama_host = running.base_url();
  out.str("");
  ensure_engine_ready(fixed_env({}), config, out);
  EXPECT_EQ(out.str(), "");

  const std::string local = testing::unused_loopback_url() + "/v1";
  config.backend = Backend::LmStudio;
  config.local_backend = base::Json{{"base_url", local}};
  out.str("");
  ensure_engine_ready(fixed_env({}), config, out);
  EXPECT_EQ(out.str(),
            "⚠️ LM Studio not ready at " + local + " — start it first, then retry.\n");

  // An address that carries credentials is shown without them.
  const std::string port_url = testing::unused_loopback_url();
  config.local_backend =
      base::Json{{"base_url", "http://user:secret@" + port_url.substr(7) + "/v1"}};
  out.str("");
  ensure_engine_ready(fixed_env({}), config, out);
  EXPECT_EQ(out.str(),
            "⚠️ LM Studio not ready at " + port_url + "/v1 — start it first, then retry.\n");

  // A backend choice that cannot be used: nothing is probed or said, the
  // agent's build reports it.
  Config unusable;
  unusable.ollama_host = testing::unused_loopback_url();
  unusable.no_start_engine = true;
  unusable.backend = Backend::OpenAi;
  out.str("");
  EXPECT_TRUE(ensure_engine_ready(fixed_env({}), unusable, out));
  EXPECT_EQ(out.str(), "");

  Config hidden;
  hidden.ollama_host = "user:secret@" + testing::unused_loopback_url().substr(7);
  hidden.no_start_engine = true;
  out.str("");
  ensure_engine_ready(fixed_env({}), hidden, out);
  EXPECT_EQ(out.str(), "⚠️ Ollama not answering at " + hidden.ollama_host.substr(12) +
                           "; not starting it (--no-start-engine).\n");
}

}  // namespace
}  // namespace kavrik
