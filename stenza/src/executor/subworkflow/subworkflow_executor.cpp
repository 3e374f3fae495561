/*
 * Starts another registered workflow as a child of the current run and leaves the node waiting.
 * The executor checks its config first, then finds the workflow, builds a ChildStart from the
 * inputs and output mapping, and hands that to the SubworkflowManager. Each problem found on the
 * way becomes a failure result, and nothing is started before the checks have passed. findWorkflow
 * sits outside the anonymous namespace because tool invocation uses the same lookup.
 */
#include "executor/executor_support.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/child_run_executors.h"
#include "stenza/secret_scope.h"
#include "stenza/template_resolver.h"

namespace stenza {

std::optional<RegisteredWorkflow> findWorkflow(WorkflowRegistry& workflows,
                                               const std::string& nameOrId) {
  // A name match wins over an id match: if one workflow is named "x" and another has the id "x",
  // the named one is returned.
  if (std::optional<RegisteredWorkflow> byName = workflows.getByName(nameOrId)) return byName;
  return workflows.get(nameOrId);
}

namespace {

// Resolves child inputs that hold secret references: the references travel
// to the child as text, to be expanded only where the child uses them.
TemplateResolver secretKeepingResolver(const ExecutorContext& context) {
  TemplateResolverOptions options;
  // The alias index comes from the context's own resolver, so aliases mean the same here as in
  // inputs resolved through context.resolve.
  options.aliasIndex = context.resolver->options().aliasIndex;
  options.preserveSecretRefs = true;
  return TemplateResolver(context.context, std::move(options));
}

class SubworkflowExecutor final : public detail::RuledExecutor<SubworkflowRules> {
 public:
  SubworkflowExecutor(SubworkflowManager& children, WorkflowRegistry& workflows)
      : _children(children), _workflows(workflows) {}

  NodeExecutorResult execute(const ExecutorContext& context) override {
    const std::optional<std::string> name = context.configText("workflow");
    if (!name || name->empty()) {
      return detail::failure("SUBWORKFLOW requires a non-empty \"workflow\" config (name or id)",
                             FailureKind::invalidConfig);
    }
    std::optional<RegisteredWorkflow> workflow = findWorkflow(_workflows, *name);
    if (!workflow) {
      return detail::failure(
          "SUBWORKFLOW: no workflow registered with name or id \"" + *name + "\"",
          FailureKind::notFound);
    }
    ChildStart request;
    if (const base::Json* inputs = context.rawConfig("inputs")) {
      if (!inputs->is_object()) {
        return detail::failure("SUBWORKFLOW \"inputs\" must be an object if present",
                               FailureKind::invalidConfig);
      }
      const TemplateResolver keeping = secretKeepingResolver(context);
      for (const auto& [key, value] : inputs->items()) {
        // The choice is made per top-level input. One reference anywhere hasReference finds it
        // sends the whole value through the keeping resolver and lists its key in secretInputs;
        // other inputs are fully resolved now.
        if (SecretScope::hasReference(value)) {
          request.secretInputs.insert(key);
          request.inputs[key] = keeping.resolveAny(value);
        } else {
          request.inputs[key] = context.resolve(value);
        }
      }
    }
    if (const base::Json* outputs = context.rawConfig("outputs")) {
      if (!outputs->is_object()) {
        return detail::failure("SUBWORKFLOW \"outputs\" must be an object if present",
                               FailureKind::invalidConfig);
      }
      // Mapping values are only checked for being strings. They travel unresolved.
      for (const auto& [key, value] : outputs->items()) {
        if (!value.is_string()) {
          return detail::failure("SUBWORKFLOW \"outputs." + key + "\" must be a template string",
                                 FailureKind::invalidConfig);
        }
      }
      request.outputsMapping = *outputs;
    }
    request.definitionId = workflow->workflowId;
    // The activation id is offered as the child's id, but the result below reports whatever id
    // start returned.
    request.childId = context.activationId;
    request.parentInstanceId = context.instanceId;
    request.parentNodeId = context.node.id;
    const std::string childId = _children.start(request);
    // The empty second field means this wait carries no deadline.
    return WaitingResult{base::Json{{"kind", "subworkflow"},
                                    {"childInstanceId", childId},
                                    {"childDefinitionId", workflow->workflowId}},
                         std::nullopt};
  }

 private:
  SubworkflowManager& _children;
  WorkflowRegistry& _workflows;
};

}  // namespace

NodeExecutorPtr makeSubworkflowExecutor(SubworkflowManager& children, WorkflowRegistry& workflows) {
  return std::make_shared<SubworkflowExecutor>(children, workflows);
}

}  // namespace stenza
