#pragma once
// Readers of the members of an ACP request's params, shared by the
// handlers: a missing member or one of another type reads as absent.
#include <string>
#include <string_view>

#include <base/json.h>

namespace kavrik::coding::detail {

// The member `key` when it is a text; else empty.
inline std::string text_member(const base::Json& params, std::string_view key) {
  if (!params.is_object()) return {};
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

inline const base::Json& member_or_null(const base::Json& params, std::string_view key) {
  static const base::Json kNull;
  if (!params.is_object()) return kNull;
  const auto found = params.find(key);
  return found == params.end() ? kNull : *found;
}

// The text member `key` itself, when the object holds one; else null.
inline const std::string* text_argument(const base::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

inline bool flag_member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace kavrik::coding::detail
