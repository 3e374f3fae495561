/*
 * Builds the output of a join node from what has arrived at it, and holds two small executors
 * beside it: one that completes with an optional label and one that ends in a failure with a
 * configured message. The join does not look up run state itself; it calls a reader given at
 * construction, and joinArrivalsFrom makes such a reader over the actor manager. Data goes from
 * the run's state through that reader into a map of source to output, then "mode" and "expose" may
 * add further keys.
 */
#include "base/check.h"
#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/errors.h"
#include "stenza/value_text.h"
#include "stenza/workflow_actor_manager.h"

namespace stenza {
namespace {

class JoinExecutor final : public NodeExecutor {
 public:
  explicit JoinExecutor(JoinArrivalsReader arrivals) : _arrivals(std::move(arrivals)) {
    CHECK(_arrivals != nullptr, "JOIN needs a reader of the run's arrivals");
  }

  std::string nodeType() const override { return "JOIN"; }

  NodeExecutorResult execute(const ExecutorContext& context) override {
    base::Json arrivals = _arrivals(context.instanceId, context.node.id);
    base::Json outputs = base::Json::object();
    if (arrivals.is_object()) {
      for (const auto& [from, arrival] : arrivals.items()) {
        // An arrival without an "output" still keeps its key, with null, so the map names each
        // source that arrived.
        outputs[from] =
            arrival.is_object() && arrival.contains("output") ? arrival["output"] : base::Json();
      }
    }
    base::Json output{{"arrivals", outputs}};
    const auto* mode = context.rawConfig("mode");
    if (mode != nullptr && !mode->is_null() && !mode->is_string()) {
      throw TypeError("JOIN \"mode\" must be a text, got " + valueText(*mode));
    }
    // A non-empty outputs map proves that arrivals is a non-empty object, so begin() below can be
    // read.
    if (mode != nullptr && mode->is_string() && *mode == "any" && !outputs.empty()) {
      auto first = arrivals.begin();
      output["firedFrom"] = first.key();
      output["firedHandle"] =
          first->is_object() ? first->value("handle", base::Json()) : base::Json();
    }
    const auto* expose = context.rawConfig("expose");
    if (expose != nullptr && expose->is_object()) {
      // Written last, so an exposed key named "arrivals" or "firedFrom" replaces the value set
      // above.
      for (const auto& [key, value] : expose->items()) output[key] = context.resolve(value);
    }
    return detail::completed(std::move(output));
  }

 private:
  JoinArrivalsReader _arrivals;
};

class NoopExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "NOOP"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto label = context.configText("label");
    if (label && !label->empty()) return detail::completed(base::Json{{"label", *label}});
    return detail::completed(base::Json::object());
  }
};

class StopErrorExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "STOP_ERROR"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto message = context.configText("message");
    if (!message || message->empty()) {
      return detail::failure("STOP_ERROR requires a non-empty \"message\" config",
                             FailureKind::invalidConfig);
    }
    return detail::failure(*message, FailureKind::denied, context.configText("code"));
  }
};

}  // namespace

JoinArrivalsReader joinArrivalsFrom(WorkflowActorManager& actors) {
  // The manager is captured by reference and must outlive the reader and the executor holding it.
  return [&actors](const std::string& instanceId, const std::string& joinNodeId) {
    base::Json out = base::Json::object();
    const auto& state = actors.getStarted(instanceId)->currentState();
    const auto* arrivals = state->joinArrivals().find(joinNodeId);
    if (arrivals == nullptr) return out;
    for (const auto& [from, arrival] : *arrivals) {
      // A null arrival becomes JSON null, which execute() then reports as a null output.
      out[from] = arrival ? *arrival : base::Json();
    }
    return out;
  };
}

NodeExecutorPtr makeJoinExecutor(JoinArrivalsReader arrivals) {
  return std::make_shared<JoinExecutor>(std::move(arrivals));
}
NodeExecutorPtr makeNoopExecutor() { return std::make_shared<NoopExecutor>(); }
NodeExecutorPtr makeStopErrorExecutor() { return std::make_shared<StopErrorExecutor>(); }

}  // namespace stenza
