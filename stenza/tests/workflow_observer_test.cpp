/*
 * Checks that the engine reports node starts and ends to an observer, and that the logging
 * observer turns an error into a log line. Events reach a recording observer through onEvent while
 * a flow runs up to a gate that waits.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "stenza/execution_log.h"
#include "stenza/parked_signals.h"
#include "support/child_run_fixture.h"

namespace stenza {
namespace {

using base::Json;

class RecordingObserver final : public WorkflowObserver {
 public:
  // Events share one base type, so the concrete type is found by dynamic_cast. Kinds other than
  // these two are ignored, which keeps the expected list free of them.
  void onEvent(const ObservabilityEvent& event) override {
    if (const auto* start = dynamic_cast<const NodeExecStart*>(&event)) {
      lines.push_back("start " + start->nodeId + " " + start->nodeType);
    } else if (const auto* end = dynamic_cast<const NodeExecEnd*>(&event)) {
      lines.push_back("end " + end->nodeId + " " + end->nodeType + " " + end->outcome);
    }
  }
  std::vector<std::string> lines;
};

class WorkflowObserverTest : public testing::ChildRunFixture {};

TEST_F(WorkflowObserverTest, NodeExecutionsAreOfferedToTheObserver) {
  RecordingObserver observer;
  _runtime->engine().setObserver(&observer);
  addFlow("flow",
          R"("a":{"type":"NOOP"},"g":{"type":"APPROVAL_GATE"},)"
          R"("x":{"type":"STOP_ERROR","config":{"message":"no"}})",
          R"({"from":"a","to":"g"},{"from":"g","to":"x","handle":"approved"})");
  const std::string id = run("flow");
  // The gate ends as "waiting", so the step behind it never starts and x does not appear.
  EXPECT_EQ(observer.lines,
            (std::vector<std::string>{"start a NOOP", "end a NOOP completed",
                                      "start g APPROVAL_GATE", "end g APPROVAL_GATE waiting"}));
  // The engine holds a plain pointer and belongs to the fixture, which outlives this local
  // observer. Without the reset the pointer would dangle during teardown.
  _runtime->engine().setObserver(nullptr);
  EXPECT_EQ(statusOf(id), WorkflowStatus::running);
}

TEST(DeveloperLogObserverTest, SwallowedFailuresAreLoggedUnderTheEnginesName) {
  base::LogCapture log;
  DeveloperLogObserver observer;
  observer.onError("trigger fire", std::runtime_error("disk full"));
  EXPECT_TRUE(log.contains("stenza", "trigger fire failed: disk full"));
  NoopObserver quiet;
  quiet.onEvent(NodeExecStart{});
}

}  // namespace
}  // namespace stenza
