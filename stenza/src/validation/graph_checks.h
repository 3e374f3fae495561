#pragma once
// The template checks of GraphValidator, kept apart from its structural
// checks.

#include "stenza/definition_validator.h"

namespace stenza::detail {

// Input and step references in every node's config (foreign-scope keys left
// out): declared inputs, existing steps, steps that run before the node.
void checkTemplateReferences(const WorkflowGraph& graph, const GraphValidator& validator,
                             ValidationFindings& out);

// Roots of the templates under per-item config keys.
void checkPerItemRoots(const WorkflowGraph& graph, const GraphValidator& validator,
                       ValidationFindings& out);

}  // namespace stenza::detail
