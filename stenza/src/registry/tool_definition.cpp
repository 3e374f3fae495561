/*
 * Converts tool definitions between stored rows, structs in memory and JSON maps.
 * ToolDefinitionRegistry::get loads one row by id, decodes its two JSON columns and builds the
 * parameters with ToolParameter::fromMap; the toMap methods go the other way, a definition writing
 * its parameters through theirs. Malformed parameters and unknown backing kinds surface as
 * exceptions, while a decoded column of the wrong outer shape is passed over.
 */
#include <fmt/format.h>

#include "context/json_reading.h"
#include "stenza/errors.h"
#include "stenza/json_text.h"
#include "stenza/tool_registry.h"
#include "stenza/value_text.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

using detail::presentMember;

// Keeps absent apart from wrong: no member gives nullopt, so the caller can choose a default,
// while a member that is not a string throws.
std::optional<std::string> optionalToolText(const base::Json& map, const char* key) {
  const auto* value = presentMember(map, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    throw TypeError(
        fmt::format("Tool parameter \"{}\" must be a string; got {}", key, valueText(*value)));
  }
  return value->get<std::string>();
}

}  // namespace

// The words must match those read by toolBackingKindFromStorage. A kind other than primitive comes
// out as "workflow", so a new kind needs its own branch in both functions.
std::string_view toStorage(ToolBackingKind kind) {
  return kind == ToolBackingKind::primitive ? "primitive" : "workflow";
}

ToolBackingKind toolBackingKindFromStorage(std::string_view text) {
  if (text == "primitive") return ToolBackingKind::primitive;
  if (text == "workflow") return ToolBackingKind::workflow;
  throw FormatError(fmt::format("Unknown tool backing kind \"{}\"", text));
}

ToolParameter ToolParameter::fromMap(const base::Json& map) {
  ToolParameter parameter;
  // Keys outside the six read below are kept in extra so that toMap can write them back. A newly
  // read key has to join this list, or it would be held in both places.
  for (const auto& [key, value] : map.items()) {
    if (key != "name" && key != "type" && key != "description" && key != "required" &&
        key != "enum" && key != "default") {
      parameter.extra[key] = value;
    }
  }
  const auto* name = presentMember(map, "name");
  if (name == nullptr || !name->is_string()) {
    throw TypeError("Tool parameter \"name\" is required and must be a string");
  }
  parameter.name = name->get<std::string>();
  parameter.type = optionalToolText(map, "type").value_or("string");
  parameter.description = optionalToolText(map, "description");
  if (const auto* required = presentMember(map, "required")) {
    if (!required->is_boolean()) {
      throw TypeError("Tool parameter \"required\" must be a boolean; got " + valueText(*required));
    }
    parameter.required = required->get<bool>();
  }
  // A non-empty array sets enumValues; an empty or non-array value leaves it unset without an
  // error. The elements are stored as text, whatever their JSON type.
  const auto* values = presentMember(map, "enum");
  if (values != nullptr && values->is_array() && !values->empty()) {
    std::vector<std::string> texts;
    for (const auto& value : *values) texts.push_back(valueText(value));
    parameter.enumValues = std::move(texts);
  }
  if (const auto* value = presentMember(map, "default")) parameter.defaultValue = *value;
  return parameter;
}

base::Json ToolParameter::toMap() const {
  // Starting from extra restores the unknown keys, and the known ones are then written over it.
  // The required key is written only when false, and an unset optional leaves no key.
  base::Json map = extra;
  map["name"] = name;
  map["type"] = type;
  if (description) map["description"] = *description;
  if (!required) map["required"] = false;
  if (enumValues) map["enum"] = *enumValues;
  if (defaultValue) map["default"] = *defaultValue;
  return map;
}

base::Json ToolDefinition::toMap() const {
  base::Json parameters = base::Json::array();
  for (const auto& parameter : parameterSchema) parameters.push_back(parameter.toMap());
  base::Json map = base::Json::object();
  map["id"] = id;
  map["displayName"] = displayName;
  map["llmDescription"] = llmDescription;
  map["backingKind"] = std::string(toStorage(backingKind));
  map["backingRef"] = backingRef;
  map["boundConfig"] = boundConfig;
  map["parameterSchema"] = std::move(parameters);
  return map;
}

std::optional<ToolDefinition> ToolDefinitionRegistry::get(const std::string& toolId) {
  auto rows = _database.select<ToolDefinitionRow>(
      "SELECT * FROM tool_definitions WHERE id = ?", {toolId},
      [](const base::Statement& row) { return ToolDefinitionRow::fromRow(row); });
  if (rows.empty()) return std::nullopt;
  const auto& row = rows.front();
  ToolDefinition tool;
  tool.id = row.id;
  tool.displayName = row.displayName;
  tool.llmDescription = row.llmDescription;
  tool.backingRef = row.backingRef;
  auto bound = decodeJsonText(row.boundConfigJson, "bound_config_json of tool " + row.id);
  auto schema = decodeJsonText(row.parameterSchemaJson, "parameter_schema_json of tool " + row.id);
  // A value of the wrong outer shape leaves the field as constructed, and array elements that are
  // not objects are skipped. An object element without a string name still throws from fromMap,
  // which fails the whole lookup.
  if (bound.is_object()) tool.boundConfig = std::move(bound);
  if (schema.is_array()) {
    for (const auto& element : schema) {
      if (element.is_object()) tool.parameterSchema.push_back(ToolParameter::fromMap(element));
    }
  }
  tool.backingKind = toolBackingKindFromStorage(row.backingKind);
  return tool;
}

}  // namespace stenza
