#pragma once
// Reading members of JSON objects the way every reader of the engine does:
// JSON null counts as an absent key.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"

namespace stenza::detail {

// The member under key when it is present and not null; nullptr otherwise,
// and for a value that is no object.
inline const base::Json* presentMember(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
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
