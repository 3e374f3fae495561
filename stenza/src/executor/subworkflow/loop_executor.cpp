/*
 * Checks a loop node's settings, builds one input map per list item and hands them as a single
 * request to the loop manager, after which the node waits. The manager is called only when the
 * checks on limits, concurrency, failure policy, inputs and workflow have passed. An empty list
 * completes at once without reaching the manager.
 */
#include <variant>
#include <vector>

#include "executor/executor_support.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/child_run_executors.h"
#include "stenza/secret_scope.h"
#include "stenza/template_resolver.h"

namespace stenza {
namespace {

// An integer setting read without templates; the default when it is absent
// or does not read as an integer.
std::int64_t loopSetting(const ExecutorContext& context, std::string_view key,
                         std::int64_t fallback) {
  const base::Json* value = context.rawConfig(key);
  if (value == nullptr) return fallback;
  // A real number is truncated, so 2.9 reads as 2, and a value that does not read as an integer
  // quietly gives the fallback.
  return detail::integerOf(*value).value_or(fallback);
}

class LoopExecutor final : public detail::RuledExecutor<LoopRules> {
 public:
  LoopExecutor(LoopManager& loops, WorkflowRegistry& workflows)
      : _loops(loops), _workflows(workflows) {}

  NodeExecutorResult execute(const ExecutorContext& context) override {
    const std::optional<std::string> body = context.configText("body");
    if (!body || body->empty()) {
      return detail::failure("LOOP requires a non-empty \"body\" config (workflow name or id)",
                             FailureKind::invalidConfig);
    }
    std::variant<base::Json, FailedResult> listed = detail::itemsList(context, "LOOP");
    if (auto* failed = std::get_if<FailedResult>(&listed)) return *failed;
    const base::Json& items = std::get<base::Json>(listed);
    // The item count is checked before any input map is built, so an oversized list is refused
    // without the work of resolving its inputs.
    if (auto failed = checkLimits(context, static_cast<std::int64_t>(items.size()))) {
      return *failed;
    }
    const std::int64_t concurrency = loopSetting(context, "concurrency", 1);
    if (concurrency < 1) {
      return detail::failure("LOOP \"concurrency\" must be >= 1", FailureKind::invalidConfig);
    }
    // A value over the host's limit is refused, not lowered to it. It fails as limitExceeded,
    // while a value below one fails as invalidConfig.
    if (concurrency > context.limits.maxLoopConcurrency) {
      return detail::failure("LOOP \"concurrency\" is " + std::to_string(concurrency) +
                                 ", over the host's limit of " +
                                 std::to_string(context.limits.maxLoopConcurrency),
                             FailureKind::limitExceeded);
    }
    // A policy that does not resolve to text counts as absent and gives "fail-fast"; a text other
    // than the two accepted ones is an error.
    const std::string policy = context.configText("onItemFailure").value_or("fail-fast");
    if (policy != "fail-fast" && policy != "continue") {
      return detail::failure(
          "LOOP \"onItemFailure\" must be \"fail-fast\" or \"continue\" (got \"" + policy + "\")",
          FailureKind::invalidConfig);
    }
    const base::Json* bodyInputs = context.rawConfig("bodyInputs");
    if (bodyInputs != nullptr && !bodyInputs->is_object()) {
      return detail::failure("LOOP \"bodyInputs\" must be a map if present",
                             FailureKind::invalidConfig);
    }
    // The lookup comes before the empty-list exit, so an unknown workflow name is reported even
    // when there is nothing to loop over.
    std::optional<RegisteredWorkflow> workflow = findWorkflow(_workflows, *body);
    if (!workflow) {
      return detail::failure("LOOP: no workflow registered with name or id \"" + *body + "\"",
                             FailureKind::notFound);
    }
    // With no items there is nothing to wait for, so the node completes with both lists present
    // and empty.
    if (items.empty()) {
      return detail::completed(
          base::Json{{"results", base::Json::array()}, {"failures", base::Json::array()}});
    }
    LoopStart request;
    request.bodyDefinitionId = workflow->workflowId;
    request.concurrency = concurrency;
    request.instanceId = context.instanceId;
    request.itemInputs = itemInputs(context, items, bodyInputs);
    // The loop takes the activation's id, so a later activation of the same node with its own id
    // gets a separate loop.
    request.loopId = context.activationId;
    request.nodeId = context.node.id;
    request.onItemFailure = policy;
    // itemInputs leaves secret references unresolved in the inputs, so the keys whose configured
    // value contains one are named in the request. The raw config is examined once, since the keys
    // are the same for all items.
    if (bodyInputs != nullptr) {
      for (const auto& [key, value] : bodyInputs->items()) {
        if (SecretScope::hasReference(value)) request.secretInputs.insert(key);
      }
    }
    // The loop starts while this node is still executing: the engine parks the node only after
    // execute has returned the wait below.
    _loops.start(request);
    // The "kind" here becomes the kind the node is parked under. The output has none of the keys
    // signalReference looks for, so that gives nullopt, and no end time is set for the wait.
    return WaitingResult{
        base::Json{{"kind", "loop"}, {"items", static_cast<std::int64_t>(items.size())}},
        std::nullopt};
  }

 private:
  // Returns the failure, or nullopt when the count is allowed. The smaller of the node's
  // maxIterations and the host's limit applies, and the message names it: 50 items with
  // maxIterations 20 and a host limit of 100 name maxIterations=20, while maxIterations 200 and a
  // host limit of 40 name the host's limit.
  static std::optional<FailedResult> checkLimits(const ExecutorContext& context,
                                                 std::int64_t count) {
    const std::int64_t hostLimit = context.limits.maxLoopItems;
    const std::int64_t maxIterations = loopSetting(context, "maxIterations", hostLimit);
    if (maxIterations < 1) {
      return detail::failure("LOOP \"maxIterations\" must be > 0", FailureKind::invalidConfig);
    }
    if (count <= std::min(maxIterations, hostLimit)) return std::nullopt;
    const std::string head = "LOOP refused to start: " + std::to_string(count) + " items exceeds ";
    if (maxIterations <= hostLimit) {
      return detail::failure(head + "maxIterations=" + std::to_string(maxIterations),
                             FailureKind::limitExceeded);
    }
    return detail::failure(head + "the host's limit of " + std::to_string(hostLimit),
                           FailureKind::limitExceeded);
  }

  // One input map per item: each "bodyInputs" entry resolved against the
  // run's data with the item and its index, secret references kept as text.
  static std::vector<base::Json> itemInputs(const ExecutorContext& context, const base::Json& items,
                                            const base::Json* bodyInputs) {
    std::vector<base::Json> inputs;
    inputs.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
      // Without "bodyInputs" the item still gets an empty map, so the result has one entry per
      // item, in item order.
      base::Json input = base::Json::object();
      if (bodyInputs != nullptr) {
        // The resolver is built anew for each item because the "item" and "index" roots differ.
        // For the second item, "index" is 1.
        TemplateResolverOptions options;
        options.aliasIndex = context.resolver->options().aliasIndex;
        options.localRoots.emplace("item", items[index]);
        options.localRoots.emplace("index", index);
        options.preserveSecretRefs = true;
        const TemplateResolver resolver(context.context, std::move(options));
        for (const auto& [key, value] : bodyInputs->items()) {
          input[key] = resolver.resolveAny(value);
        }
      }
      inputs.push_back(std::move(input));
    }
    return inputs;
  }

  // Held by reference, so the loop manager and the registry have to outlive the executor made from
  // them.
  LoopManager& _loops;
  WorkflowRegistry& _workflows;
};

}  // namespace

NodeExecutorPtr makeLoopExecutor(LoopManager& loops, WorkflowRegistry& workflows) {
  return std::make_shared<LoopExecutor>(loops, workflows);
}

}  // namespace stenza
