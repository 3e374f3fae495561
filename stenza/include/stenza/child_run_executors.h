#pragma once
// The executors whose nodes run other workflows: SUBWORKFLOW (one child run
// of a registered workflow), LOOP (one child run of the body per item) and
// TOOL_INVOKE (a tool from the tool registry: its primitive executor inline,
// or its workflow as a child run). Each parks its node until the child
// runs end; the sub-workflow and loop managers resume it. All three are
// ValidatingNodeExecutors with the built-in rule sets of their types.
//
// Threading: like every executor, run on the engine's RunLoop thread; the
// registries and managers given must outlive the executors.

#include "stenza/loop_manager.h"
#include "stenza/node_executor.h"
#include "stenza/node_executor_registry.h"
#include "stenza/subworkflow_manager.h"
#include "stenza/tool_registry.h"
#include "stenza/workflow_registry.h"

namespace stenza {

NodeExecutorPtr makeSubworkflowExecutor(SubworkflowManager& children, WorkflowRegistry& workflows);
NodeExecutorPtr makeLoopExecutor(LoopManager& loops, WorkflowRegistry& workflows);
NodeExecutorPtr makeToolInvokeExecutor(ToolDefinitionRegistry& tools,
                                       NodeExecutorRegistry& executors,
                                       SubworkflowManager& children, WorkflowRegistry& workflows);

// The registered workflow with that name, else the one with that id.
std::optional<RegisteredWorkflow> findWorkflow(WorkflowRegistry& workflows,
                                               const std::string& nameOrId);

}  // namespace stenza
