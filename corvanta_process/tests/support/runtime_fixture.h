#pragma once
// The small application of AppFixture with a workflow runtime booted in its
// folder's "workflow" directory, the application's node executors
// registered, on the engine's manual clock.

#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "corvanta_process/executors.h"
#include "stenza/workflow_runtime.h"
#include "support/app_fixture.h"

namespace corvanta::testing {

class RuntimeFixture : public AppFixture {
 protected:
  void TearDown() override {
    if (_runtime) _runtime->shutdown();
    _runtime.reset();
    AppFixture::TearDown();
  }

  // Boots the runtime; the executors start runs through it and count what
  // they wrote.
  void bootRuntime(std::vector<stenza::NodeExecutorPtr> executors = {}) {
    if (executors.empty()) executors = corvExecutors(*_app, starter(), [this] { ++_wrote; });
    _runtime = stenza::WorkflowRuntime::boot(appFolder() / "workflow", std::move(executors), _loop);
  }
  RunStarterSource starter() {
    return [this] {
      return [this](const std::string& workflow, const base::Json& inputs,
                    const std::string& correlation, const std::string& idempotency) {
        _started.push_back(
            _runtime->runWorkflow(workflow, correlation, idempotency, inputs).instanceId);
      };
    };
  }
  // Registers the definition under its own name.
  void registerDefinition(const base::Json& definition) {
    stenza::WorkflowRegistration registration;
    registration.name = definition.at("name").get<std::string>();
    registration.graph = base::dumpCompact(definition);
    registration.metadata = definition.value("metadata", base::Json());
    _runtime->registry().registerWorkflow(registration);
  }
  stenza::WorkflowInstanceSummary instance(const std::string& id) {
    return _runtime->getInstance(id).value();
  }

  base::RunLoop _loop{_clock};
  std::unique_ptr<stenza::WorkflowRuntime> _runtime;
  std::vector<std::string> _started;
  int _wrote = 0;
};

}  // namespace corvanta::testing
