/*
 * Runs a registered tool as a workflow node. The tool definition decides the path: a
 * workflow-backed tool starts a child run and waits for it, while any other backing is looked up
 * as a node executor and run in place. Both paths first pass checkArguments, which keeps callers
 * from replacing values the tool has bound, and both combine bound values and arguments through
 * boundWith. They differ in when templates are resolved: the workflow path resolves the arguments
 * itself, the primitive path hands them on as written.
 */
#include <set>
#include <variant>

#include "executor/executor_support.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/child_run_executors.h"
#include "stenza/secret_scope.h"

namespace stenza {
namespace {

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

class ToolInvokeExecutor final : public detail::RuledExecutor<ToolInvokeRules> {
 public:
  ToolInvokeExecutor(ToolDefinitionRegistry& tools, NodeExecutorRegistry& executors,
                     SubworkflowManager& children, WorkflowRegistry& workflows)
      : _tools(tools), _executors(executors), _children(children), _workflows(workflows) {}

  NodeExecutorResult execute(const ExecutorContext& context) override {
    const std::optional<std::string> toolId = context.configText("toolId");
    if (!toolId || toolId->empty()) {
      return detail::failure("TOOL_INVOKE requires a non-empty \"toolId\" config",
                             FailureKind::invalidConfig);
    }
    std::optional<ToolDefinition> tool = _tools.get(*toolId);
    if (!tool) {
      return detail::failure("TOOL_INVOKE: no tool registered with id \"" + *toolId + "\"",
                             FailureKind::notFound);
    }
    base::Json args = base::Json::object();
    // The raw config is taken so that names can be checked before any template is expanded. Absent
    // args count as an empty object.
    if (const base::Json* given = context.rawConfig("args")) {
      if (!given->is_object()) {
        return detail::failure("TOOL_INVOKE \"args\" must be a map", FailureKind::invalidConfig);
      }
      args = *given;
    }
    if (auto refused = checkArguments(*tool, args)) return *refused;
    if (tool->backingKind == ToolBackingKind::workflow) return startWorkflow(context, *tool, args);
    return runPrimitive(context, *tool, args);
  }

 private:
  static std::optional<FailedResult> checkArguments(const ToolDefinition& tool,
                                                    const base::Json& args) {
    // Names are gathered first so that one failure can list all of its kind. Overrides are
    // reported before unknown names: with "url" bound and "body" the only parameter, args {"url",
    // "bdy"} fail naming "url", and "bdy" is reported only once "url" is gone.
    std::vector<std::string> overrides;
    std::vector<std::string> unknown;
    std::set<std::string> parameters;
    for (const ToolParameter& parameter : tool.parameterSchema) parameters.insert(parameter.name);
    for (const auto& [name, value] : args.items()) {
      // The bound check comes first, so a name that is both bound and a declared parameter is
      // still refused.
      if (tool.boundConfig.is_object() && tool.boundConfig.contains(name)) {
        overrides.push_back(name);
      } else if (parameters.count(name) == 0) {
        unknown.push_back(name);
      }
    }
    if (!overrides.empty()) {
      return detail::failure("TOOL_INVOKE: args cannot override values bound by tool \"" +
                                 tool.displayName + "\": " + joinedNames(overrides),
                             FailureKind::invalidConfig);
    }
    if (!unknown.empty()) {
      return detail::failure("TOOL_INVOKE: tool \"" + tool.displayName + "\" has no parameter(s) " +
                                 joinedNames(unknown),
                             FailureKind::invalidConfig);
    }
    return std::nullopt;
  }

  static base::Json boundWith(const ToolDefinition& tool, const base::Json& args) {
    // A bound config that is not an object counts as empty. Since checkArguments has refused names
    // that are also bound, the loop below only adds keys and never replaces a bound value.
    base::Json merged = tool.boundConfig.is_object() ? tool.boundConfig : base::Json::object();
    for (const auto& [name, value] : args.items()) merged[name] = value;
    return merged;
  }

  NodeExecutorResult startWorkflow(const ExecutorContext& context, const ToolDefinition& tool,
                                   const base::Json& args) {
    // Only the arguments are resolved. Bound values are merged in afterwards exactly as the tool
    // stores them, so a template or secret reference inside them reaches the child as text.
    const base::Json inputs = boundWith(tool, context.resolve(args));
    std::optional<RegisteredWorkflow> workflow = findWorkflow(_workflows, tool.backingRef);
    if (!workflow) {
      return detail::failure("TOOL_INVOKE: no workflow registered with name or id \"" +
                                 tool.backingRef + "\" (tool " + tool.displayName + ")",
                             FailureKind::notFound);
    }
    ChildStart request;
    request.definitionId = workflow->workflowId;
    request.inputs = inputs;
    request.childId = context.activationId;
    request.parentInstanceId = context.instanceId;
    request.parentNodeId = context.node.id;
    // Every bound name is listed as a secret input, whether or not its value holds a reference.
    // Names that came from the arguments are not listed.
    if (tool.boundConfig.is_object()) {
      for (const auto& [name, value] : tool.boundConfig.items()) request.secretInputs.insert(name);
    }
    const std::string childId = _children.start(request);
    return WaitingResult{
        base::Json{{"kind", "subworkflow"}, {"childInstanceId", childId}, {"toolId", tool.id}},
        std::nullopt};
  }

  NodeExecutorResult runPrimitive(const ExecutorContext& context, const ToolDefinition& tool,
                                  const base::Json& args) {
    // Secrets for the bound config are prepared before the executor is looked up or run, so an
    // unavailable one ends the node early with its own code, "secret.unresolved", and the
    // primitive never starts.
    try {
      const SecretScope& scope = context.secrets ? *context.secrets : *SecretScope::empty();
      scope.prepare(tool.boundConfig);
    } catch (const SecretUnavailable& error) {
      return detail::failure(
          "TOOL_INVOKE: \"" + tool.displayName + "\" needs a secret it cannot get: " + error.what(),
          FailureKind::invalidConfig, "secret.unresolved");
    }
    NodeExecutorPtr primitive = _executors.get(tool.backingRef);
    if (!primitive) {
      return detail::failure("TOOL_INVOKE: no executor registered for primitive \"" +
                                 tool.backingRef + "\" (tool " + tool.displayName + ")",
                             FailureKind::notFound);
    }
    NodeDefinition node;
    // The primitive runs under a made-up node, with an id built from the calling node and the
    // tool: node "n1" invoking tool "t7" gives "tool:n1:t7".
    node.id = "tool:" + context.node.id + ":" + tool.id;
    node.type = tool.backingRef;
    // The arguments are still unresolved here; the primitive meets them as ordinary node config
    // and resolves what it reads through its own context.
    node.config = boundWith(tool, args);
    NodeExecutorResult result;
    // A standard exception from the primitive becomes an internal failure of this node instead of
    // escaping to the engine. Failures that the primitive returns itself are passed on unchanged.
    try {
      result = primitive->execute(context.forNode(std::move(node)));
    } catch (const std::exception& error) {
      return detail::failure(
          "TOOL_INVOKE execution threw for \"" + tool.displayName + "\": " + error.what(),
          FailureKind::internal);
    }
    // This is tested after the run because the result type is only known then. Waiting is refused
    // for primitives only; startWorkflow returns a WaitingResult of its own.
    if (std::holds_alternative<WaitingResult>(result)) {
      return detail::failure(
          "TOOL_INVOKE: primitive backing \"" + tool.backingRef +
              "\" returned WaitingResult. Async primitives (APPROVAL_GATE, WAIT_FOR_EVENT, etc.) "
              "cannot back a tool. The tool editor sheet should be filtering these out; if you "
              "see this at runtime the tool was authored before the filter shipped.",
          FailureKind::internal);
    }
    return result;
  }

  ToolDefinitionRegistry& _tools;
  NodeExecutorRegistry& _executors;
  SubworkflowManager& _children;
  WorkflowRegistry& _workflows;
};

}  // namespace

NodeExecutorPtr makeToolInvokeExecutor(ToolDefinitionRegistry& tools,
                                       NodeExecutorRegistry& executors,
                                       SubworkflowManager& children, WorkflowRegistry& workflows) {
  return std::make_shared<ToolInvokeExecutor>(tools, executors, children, workflows);
}

}  // namespace stenza
