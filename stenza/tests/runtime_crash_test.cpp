#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "holdra/sqlite_storage.h"
#include "support/runtime_fixture.h"

namespace stenza {
namespace {

using base::Json;

class RuntimeCrashTest : public testing::RuntimeFixture {};

// A child process boots the runtime, parks a run on a DELAY and is killed
// without a shutdown; the next boot finds the timer and finishes the run.
TEST_F(RuntimeCrashTest, ADelayOfAKilledProcessFiresAfterTheNextBoot) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    boot();
    add("flow", R"("d":{"type":"DELAY","config":{"durationMs":5000}},"b":{"type":"NOOP"})",
        R"({"from":"d","to":"b"})");
    const std::string id =
        _runtime->runWorkflow("flow", std::nullopt, "only-run", Json{}).instanceId;
    const bool parked = _runtime->getInstance(id)->parkedNodes.size() == 1;
    kill(getpid(), parked ? SIGKILL : SIGTERM);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL) << "the child did not park its run";

  _clock.advance(std::chrono::seconds(10));
  boot();
  const std::optional<std::string> id =
      _runtime->starter().startedBy("only-run", testing::testId("flow"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(_runtime->getInstance(*id)->status, WorkflowStatus::running);
  _loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(_runtime->getInstance(*id)->status, WorkflowStatus::completed);
  EXPECT_EQ(logStatuses(*id).back(), "completed");
}

// The killed process had taken the due timer from the queue when it died:
// its lease would hold the timer back for minutes, but the next boot owns
// the folder alone and fires the timer at once.
TEST_F(RuntimeCrashTest, ATimerAKilledProcessHadTakenFiresAtOnceAfterTheNextBoot) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    boot();
    add("flow", R"("d":{"type":"DELAY","config":{"durationMs":5000}},"b":{"type":"NOOP"})",
        R"({"from":"d","to":"b"})");
    const std::string id =
        _runtime->runWorkflow("flow", std::nullopt, "only-run", Json{}).instanceId;
    const bool parked = _runtime->getInstance(id)->parkedNodes.size() == 1;
    _clock.advance(std::chrono::seconds(6));
    holdra::StorageOptions options;
    options.clock = &_clock;
    holdra::SQLiteStorage queue((runtimeFolder() / "holdra" / "queue.sqlite").string(), options);
    const bool taken = queue.retrieve(WorkflowRuntime::kTimerQueue).has_value();
    kill(getpid(), parked && taken ? SIGKILL : SIGTERM);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL) << "the child did not take its timer";

  _clock.advance(std::chrono::seconds(10));
  boot();
  const std::optional<std::string> id =
      _runtime->starter().startedBy("only-run", testing::testId("flow"));
  ASSERT_TRUE(id.has_value());
  _loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(_runtime->getInstance(*id)->status, WorkflowStatus::completed);
  EXPECT_EQ(logStatuses(*id).back(), "completed");
}

}  // namespace
}  // namespace stenza
