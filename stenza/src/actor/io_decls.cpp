/*
 * Reads the input and output declarations of a workflow from JSON and writes them back. Each
 * fromMap checks the keys it knows, throwing TypeError for a missing required key or a wrong type,
 * and gathers the rest in extra. Each toMap starts from extra and sets the known keys on top, so
 * unknown keys survive a round trip.
 */
#include <algorithm>

#include "context/json_reading.h"
#include "stenza/errors.h"
#include "stenza/value_text.h"
#include "stenza/workflow_graph.h"

namespace stenza {
namespace {

using detail::presentMember;

// The owner and key form the name in the message, as in "input.name". An empty string is accepted;
// only its type is checked here.
std::string requiredText(const base::Json& map, const char* owner, const char* key) {
  const auto* value = presentMember(map, key);
  if (value == nullptr || !value->is_string()) {
    throw TypeError(std::string(owner) + "." + key + " is required and must be a string; got " +
                    (value == nullptr ? std::string("null") : valueText(*value)));
  }
  return value->get<std::string>();
}

std::optional<std::string> optionalDeclText(const base::Json& map, const char* owner,
                                            const char* key) {
  const auto* value = presentMember(map, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    throw TypeError(std::string(owner) + "." + key + " must be a string; got " + valueText(*value));
  }
  return value->get<std::string>();
}

// The known list must name each key that the calling fromMap reads. A key left out would also land
// in extra, and toMap would then write its old value again even after the field had been cleared.
base::Json extraKeys(const base::Json& map, std::initializer_list<std::string_view> known) {
  base::Json extra = base::Json::object();
  for (const auto& [key, value] : map.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) extra[key] = value;
  }
  return extra;
}

}  // namespace

WorkflowInputDecl WorkflowInputDecl::fromMap(const base::Json& map) {
  WorkflowInputDecl decl;
  decl.name = requiredText(map, "input", "name");
  decl.type = requiredText(map, "input", "type");
  decl.description = optionalDeclText(map, "input", "description");
  if (const auto* required = presentMember(map, "required")) {
    if (!required->is_boolean()) {
      throw TypeError("input.required must be a boolean; got " + valueText(*required));
    }
    decl.required = required->get<bool>();
  }
  // Kept as given, without checking it against the declared type.
  if (const auto* value = presentMember(map, "default")) decl.defaultValue = *value;
  decl.extra = extraKeys(map, {"name", "type", "description", "required", "default"});
  return decl;
}

base::Json WorkflowInputDecl::toMap() const {
  base::Json map = extra;
  map["name"] = name;
  map["type"] = type;
  if (description) map["description"] = *description;
  // Written only when false. On reading, an absent key leaves the field at its declared default,
  // so the round trip relies on that default being true.
  if (!required) map["required"] = false;
  if (defaultValue && !defaultValue->is_null()) map["default"] = *defaultValue;
  return map;
}

WorkflowOutputDecl WorkflowOutputDecl::fromMap(const base::Json& map) {
  WorkflowOutputDecl decl;
  decl.name = requiredText(map, "output", "name");
  decl.from = requiredText(map, "output", "from");
  decl.type = optionalDeclText(map, "output", "type");
  decl.extra = extraKeys(map, {"name", "from", "type"});
  return decl;
}

base::Json WorkflowOutputDecl::toMap() const {
  base::Json map = extra;
  map["name"] = name;
  map["from"] = from;
  if (type) map["type"] = *type;
  return map;
}

}  // namespace stenza
