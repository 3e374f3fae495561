#pragma once
// Reading a node's config the way the rule sets do: JSON null counts as an
// absent key.

#include <string>
#include <string_view>

#include "base/json.h"
#include "stenza/workflow_graph.h"

namespace stenza::detail {

inline const base::Json* configValue(const NodeDefinition& node, std::string_view key) {
  auto it = node.config.find(std::string(key));
  if (it == node.config.end() || it->is_null()) return nullptr;
  return &*it;
}

inline bool isNonEmptyText(const base::Json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

inline bool isTextIn(const base::Json* value, std::initializer_list<std::string_view> allowed) {
  if (value == nullptr || !value->is_string()) return false;
  for (auto candidate : allowed) {
    if (value->get_ref<const std::string&>() == candidate) return true;
  }
  return false;
}

}  // namespace stenza::detail
