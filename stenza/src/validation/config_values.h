#pragma once
// Reading a node's config the way the rule sets do: JSON null counts as an
// absent key.

#include <string>
#include <string_view>

#include "base/json.h"
#include "context/json_reading.h"
#include "stenza/workflow_graph.h"

namespace stenza::detail {

inline const base::Json* configValue(const NodeDefinition& node, std::string_view key) {
  return presentMember(node.config, key);
}

}  // namespace stenza::detail
