#pragma once
// What the model graph draws of an entity: its node's header and rows, and
// the type text of each field.
//
// Threading: pure functions of their arguments.

#include <string>

#include "corvanta_core/model.h"
#include "graph_node.h"

namespace corvanta::detail {

// "→ customer", "→ tag[]", "⇉ invoice_item", "[a|b]", "(open>paid)",
// "(status)", "= …", "auto", else the type's name.
std::string fieldTypeText(const Entity& entity, const Field& field);
// The node of an entity of the model.
NodeLook nodeLook(const AppModel& model, const Entity& entity);

}  // namespace corvanta::detail
