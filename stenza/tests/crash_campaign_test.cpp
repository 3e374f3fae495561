// Kills a process that runs a mixed workload (delays, approvals, loops and
// child runs) at points drawn from a seed, boots again on the same folder
// after each kill, and checks that the runs end as if nothing had happened:
// each completed once, no node ran under a second activation, no row twice.
//
// STENZA_CRASH_KILLS and STENZA_CRASH_SEED change the number of kills (5)
// and the seed; scripts/crash_campaign.sh runs a long campaign.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "stenza/instance_recovery.h"
#include "stenza/parked_signals.h"
#include "support/child_run_fixture.h"

namespace stenza {
namespace {

using base::Json;

// Writes "<run> <node> <activation>" to the journal file of executions
// before it completes; the process kills itself at its Nth execution,
// before or after the line is written.
class TickExecutor final : public NodeExecutor {
 public:
  TickExecutor(std::string file, int killAt) : _file(std::move(file)), _killAt(killAt) {}
  std::string nodeType() const override { return "TICK"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    ++_count;
    if (_count == _killAt && _killAt % 2 == 0) kill(getpid(), SIGKILL);
    const std::string line =
        context.instanceId + " " + context.node.id + " " + context.activationId + "\n";
    const int fd = ::open(_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
      const ssize_t written = ::write(fd, line.data(), line.size());
      (void)written;
      ::close(fd);
    }
    if (_count == _killAt) kill(getpid(), SIGKILL);
    return CompletedResult{};
  }

 private:
  std::string _file;
  int _killAt;
  int _count = 0;
};

class CrashCampaignTest : public testing::ChildRunFixture {
 protected:
  void SetUp() override {}

  std::string executionsFile() const { return (_folder.path() / "executions.txt").string(); }

  // The workload: two new runs of each of four workflows per round, started
  // under keys so that a later process finds them instead of starting more.
  void bootWorkload(int killAt, int round) {
    boot({std::make_shared<TickExecutor>(executionsFile(), killAt)});
    addFlow("timed",
            R"("a":{"type":"TICK"},"d":{"type":"DELAY","config":{"durationMs":1500}},)"
            R"("b":{"type":"TICK"})",
            R"({"from":"a","to":"d"},{"from":"d","to":"b"})");
    addFlow("gated", R"("a":{"type":"TICK"},"g":{"type":"APPROVAL_GATE"},"b":{"type":"TICK"})",
            R"({"from":"a","to":"g"},{"from":"g","to":"b","handle":"approved"})");
    addFlow("kid",
            R"("a":{"type":"TICK"},"d":{"type":"DELAY","config":{"durationMs":1000}},)"
            R"("b":{"type":"TICK"})",
            R"({"from":"a","to":"d"},{"from":"d","to":"b"})");
    addFlow("nest",
            R"("a":{"type":"TICK"},"c":{"type":"SUBWORKFLOW","config":{"workflow":"kid"}},)"
            R"("b":{"type":"TICK"})",
            R"({"from":"a","to":"c"},{"from":"c","to":"b"})");
    addFlow("body", R"("a":{"type":"TICK"})");
    addFlow("looped",
            R"("l":{"type":"LOOP","config":{"body":"body","items":[1,2,3,4],"concurrency":2}},)"
            R"("b":{"type":"TICK"})",
            R"({"from":"l","to":"b"})");
    // Runs of earlier rounds that a kill kept from starting start now.
    for (int r = 0; r <= round; ++r) {
      for (const char* name : {"timed", "gated", "nest", "looped"}) {
        for (int i = 0; i < 2; ++i) {
          _runtime->runWorkflow(name, std::nullopt, runKey(name, r, i), Json::object());
        }
      }
    }
  }
  // Half a second of fake time, with every pending approval granted.
  void step() {
    for (const WorkflowPendingApproval& approval : _runtime->approvals().listPending()) {
      _runtime->approvals().approve(approval.id, "campaign");
    }
    _loop.runFor(std::chrono::milliseconds(500));
  }
  static std::string runKey(const char* name, int round, int i) {
    return std::string(name) + "-" + std::to_string(round) + "-" + std::to_string(i);
  }
  std::vector<std::string> topRuns(int rounds) {
    std::vector<std::string> ids;
    for (int round = 0; round < rounds; ++round) {
      for (const char* name : {"timed", "gated", "nest", "looped"}) {
        for (int i = 0; i < 2; ++i) {
          auto found = _runtime->starter().startedBy(runKey(name, round, i), testing::testId(name));
          if (found) ids.push_back(*found);
        }
      }
    }
    return ids;
  }
};

TEST_F(CrashCampaignTest, RunsSurviveKillsAtSeededPoints) {
  const char* killsText = std::getenv("STENZA_CRASH_KILLS");
  const char* seedText = std::getenv("STENZA_CRASH_SEED");
  const int kills = killsText != nullptr ? std::atoi(killsText) : 5;
  const unsigned seed =
      seedText != nullptr ? static_cast<unsigned>(std::atoll(seedText)) : 20261217u;
  std::cout << "crash campaign: seed " << seed << ", " << kills << " kills\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> tick(1, 30);
  int killed = 0;
  for (int round = 0; round < kills; ++round) {
    const int killAt = tick(random);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      _clock.advance(std::chrono::seconds(100 * round));
      bootWorkload(killAt, round);
      for (int i = 0; i < 12; ++i) step();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        << "round " << round << " (kill at " << killAt << ", seed " << seed << ")";
    if (WIFSIGNALED(status)) ++killed;
  }
  std::cout << "crash campaign: " << killed << " of " << kills << " processes killed\n";
  if (kills > 0) {
    EXPECT_GT(killed, 0);
  }

  _clock.advance(std::chrono::seconds(100 * kills));
  bootWorkload(0, kills);
  _runtime->awaitRecovery();
  for (int i = 0; i < 40; ++i) step();
  const int rounds = kills + 1;

  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<std::string> runs = topRuns(rounds);
  ASSERT_EQ(runs.size(), 8u * rounds);
  for (const std::string& id : runs) {
    EXPECT_EQ(statusOf(id), WorkflowStatus::completed) << id;
    const auto statuses = logStatuses(id);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "completed"), 1) << id;
  }
  // Per round: eight runs, two children of "nest", eight loop items.
  EXPECT_EQ(instanceCount(), 18 * rounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_instances WHERE status = 'completed'"),
            18 * rounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_subworkflow_links"), 10 * rounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_pending_approvals"), 2 * rounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_loop_states"), 2 * rounds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_parked_nodes"), 0);
  // A node ran again only under the activation it had.
  std::map<std::string, std::set<std::string>> activations;
  std::ifstream lines(executionsFile());
  std::string run, node, activation;
  while (lines >> run >> node >> activation) activations[run + " " + node].insert(activation);
  // Six runs with two ticks, two with one, two children with two, eight
  // items with one.
  EXPECT_EQ(activations.size(), 26u * rounds);
  for (const auto& [key, seen] : activations) EXPECT_EQ(seen.size(), 1u) << key;
}

// A process parks a run on an approval and one on a retry, then is killed;
// the next boot's recovery takes both up again.
TEST_F(CrashCampaignTest, ParkedRunsOfAKilledProcessGoOnAfterTheNextBoot) {
  class Flaky final : public NodeExecutor {
   public:
    std::string nodeType() const override { return "FLAKY"; }
    NodeExecutorResult execute(const ExecutorContext& context) override {
      if (context.activationId == context.visitId)
        return FailedResult{"down", FailureKind::unavailable};
      return CompletedResult{};
    }
  };
  auto prepare = [&] {
    boot({std::make_shared<Flaky>()});
    addFlow("gated", R"("g":{"type":"APPROVAL_GATE"},"b":{"type":"NOOP"})",
            R"({"from":"g","to":"b","handle":"approved"})");
    addFlow(
        "flaky",
        R"("a":{"type":"FLAKY","retry":{"maxAttempts":3,"backoff":"constant","initialDelay":4000}})");
  };
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    prepare();
    _runtime->runWorkflow("gated", std::nullopt, "gate-run", Json::object());
    _runtime->runWorkflow("flaky", std::nullopt, "retry-run", Json::object());
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  prepare();
  const stenza::RecoveryReport& report = _runtime->awaitRecovery();
  EXPECT_EQ(report.resumed.size(), 2u);
  const std::string gate = *_runtime->starter().startedBy("gate-run", testing::testId("gated"));
  const std::string retry = *_runtime->starter().startedBy("retry-run", testing::testId("flaky"));
  EXPECT_EQ(_runtime->getInstance(retry)->parkedNodes.at(0).kind, "retry");
  ASSERT_TRUE(_runtime->approvals().approve(_runtime->approvals().listPending().at(0).id, "ann"));
  EXPECT_EQ(statusOf(gate), WorkflowStatus::completed);
  _loop.runFor(std::chrono::seconds(5));
  EXPECT_EQ(statusOf(retry), WorkflowStatus::completed);
}

}  // namespace
}  // namespace stenza
