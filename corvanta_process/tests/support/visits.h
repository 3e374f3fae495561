#pragma once
// One node visit on a hand-made ExecutorContext, and its result as one line
// of text so that tests can state exact outcomes:
//   "completed <handle> <output JSON>", "failed <kind> <message>",
//   "waiting <output JSON>".

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/executor_context.h"
#include "stenza/node_executor.h"

namespace corvanta::testing {

inline std::string outcomeText(const stenza::NodeExecutorResult& result) {
  if (const auto* done = std::get_if<stenza::CompletedResult>(&result)) {
    return "completed " + done->handle + " " + base::dumpCompact(done->output);
  }
  if (const auto* failure = std::get_if<stenza::FailedResult>(&result)) {
    return "failed " + std::string(stenza::toString(failure->kind)) + " " + failure->message;
  }
  if (const auto* waiting = std::get_if<stenza::WaitingResult>(&result)) {
    return "waiting " + base::dumpCompact(waiting->output);
  }
  return "fanout";
}

// The delay timers a visit asked for.
class RecordedDelays final : public stenza::DelayScheduler {
 public:
  struct Timer {
    std::string activationId;
    base::WallTime due;
    std::string instanceId;
    std::string nodeId;
  };
  void schedule(const std::string& activationId, base::WallTime due, const std::string& instanceId,
                const std::string& nodeId) override {
    timers.push_back(Timer{activationId, due, instanceId, nodeId});
  }
  std::vector<Timer> timers;
};

// A visit of node `nodeId` with the config, in run "run-1" whose input
// "record" is `record`; visit id "visit-1" unless given.
inline stenza::ExecutorContext visitOf(const std::string& nodeId, const base::Json& config,
                                       const base::Json& record,
                                       const std::string& visitId = "visit-1") {
  stenza::NodeDefinition node;
  node.id = nodeId;
  node.type = "ANY";
  node.config = config;
  base::Json inputs = base::Json::object();
  inputs["record"] = record;
  auto context = stenza::ExecutorContext::make(
      node, std::make_shared<stenza::WorkflowContext>(inputs, base::Json::object()));
  context.instanceId = "run-1";
  context.activationId = visitId + "-a";
  context.visitId = visitId;
  return context;
}

}  // namespace corvanta::testing
