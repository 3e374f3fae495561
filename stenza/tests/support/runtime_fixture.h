#pragma once
// A booted WorkflowRuntime in a temporary folder, on a manual clock, with
// helpers to register workflows and read what runs left behind.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stenza/workflow_runtime.h"
#include "support/fake_run_starter.h"
#include "support/temp_folder.h"

namespace stenza::testing {

// {"schemaVersion":"1.0","name":<name>,"nodes":{<nodes>},"edges":[<edges>]}.
inline std::string flowGraph(const std::string& name, const std::string& nodes,
                             const std::string& edges = "") {
  return R"({"schemaVersion":"1.0","name":")" + name + R"(","nodes":{)" + nodes + R"(},"edges":[)" +
         edges + "]}";
}

class RuntimeFixture : public ::testing::Test {
 protected:
  TempFolder _folder;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::unique_ptr<WorkflowRuntime> _runtime;

  std::filesystem::path runtimeFolder() const { return _folder.path() / "workflow"; }
  void boot(std::vector<NodeExecutorPtr> host = {}) {
    _runtime = WorkflowRuntime::boot(runtimeFolder(), std::move(host), _loop);
  }
  void TearDown() override {
    if (_runtime) _runtime->shutdown();
  }

  // Registers a workflow whose id is testId(name).
  RegisteredWorkflow add(const std::string& name, const std::string& nodes,
                         const std::string& edges = "", const std::string& status = "active") {
    WorkflowRegistration registration;
    registration.name = name;
    registration.workflowId = testId(name);
    registration.graph = flowGraph(name, nodes, edges);
    registration.status = status;
    return _runtime->registry().registerWorkflow(registration);
  }

  // The status words of the run's log rows, in order.
  std::vector<std::string> logStatuses(const std::string& instanceId) {
    return _runtime->database().select<std::string>(
        "SELECT status FROM workflow_execution_logs WHERE instance_id = ? ORDER BY id",
        {instanceId}, [](const base::Statement& row) { return row.getText(0); });
  }
  int instanceCount() {
    return static_cast<int>(
        _runtime->database()
            .select<std::int64_t>("SELECT COUNT(*) FROM workflow_instances", {},
                                  [](const base::Statement& row) { return row.getInt(0); })
            .front());
  }
};

}  // namespace stenza::testing
