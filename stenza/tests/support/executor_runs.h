#pragma once
// Running one executor on a hand-made ExecutorContext, and showing its result
// as one line of text so that tables of cases can state exact outcomes:
//   "completed <handle> <output JSON>"
//   "failed <kind> [<code>] <message>"
//   "waiting <output JSON>"
//   "fanout <handles joined by ','> <output JSON>"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/executor_context.h"
#include "stenza/node_executor.h"

namespace stenza::testing {

inline std::string describe(const NodeExecutorResult& result) {
  if (const auto* done = std::get_if<CompletedResult>(&result)) {
    return "completed " + done->handle + " " + base::dumpCompact(done->output);
  }
  if (const auto* failed = std::get_if<FailedResult>(&result)) {
    std::string out = "failed " + std::string(toString(failed->kind)) + " ";
    if (failed->code) out += "[" + *failed->code + "] ";
    return out + failed->message;
  }
  if (const auto* waiting = std::get_if<WaitingResult>(&result)) {
    return "waiting " + base::dumpCompact(waiting->output);
  }
  const auto& fan = std::get<FanOutResult>(result);
  std::string handles;
  for (const auto& handle : fan.handles) handles += (handles.empty() ? "" : ",") + handle;
  return "fanout " + handles + " " + base::dumpCompact(fan.output);
}

// A context for one node of the given type and config over the given inputs
// and step outputs.
inline ExecutorContext contextFor(const std::string& type, const base::Json& config,
                                  const base::Json& inputs = base::Json::object(),
                                  const base::Json& stepOutputs = base::Json::object()) {
  NodeDefinition node;
  node.id = "n1";
  node.type = type;
  node.config = config;
  auto context =
      ExecutorContext::make(node, std::make_shared<WorkflowContext>(inputs, stepOutputs));
  context.instanceId = "inst-1";
  context.activationId = "act-1";
  context.visitId = "visit-1";
  return context;
}

inline std::string run(NodeExecutor& executor, const ExecutorContext& context) {
  return describe(executor.execute(context));
}

// One row of an executor table: the node's config and the run's inputs, and
// the outcome as describe() writes it.
struct ExecutorCase {
  const char* name;
  base::Json config;
  base::Json inputs;
  std::string expected;
};

inline void runTable(const NodeExecutorPtr& executor, const std::vector<ExecutorCase>& cases,
                     const base::Json& stepOutputs = base::Json::object(),
                     base::Clock* clock = nullptr) {
  for (const auto& c : cases) {
    auto context = contextFor(executor->nodeType(), c.config, c.inputs, stepOutputs);
    context.clock = clock;
    EXPECT_EQ(run(*executor, context), c.expected) << c.name;
  }
}

}  // namespace stenza::testing
