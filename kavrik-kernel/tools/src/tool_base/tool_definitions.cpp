/*
 * Turns the rows of the tool table into function definitions with JSON Schema parameters, and
 * answers questions about them by group, name, required argument and parameter type. tool_spec
 * generates a definition from a row; builtin_tool_index does this once for both groups and keeps
 * the results by name. Lookups of a definition go through that index, while the group checks read
 * the rows directly. missing_argument_text uses both to tell the model what a failed call lacked.
 */
#include "kavrik_tools/tool_base/tool_definitions.h"

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/tool_base/tool_table.h"

namespace kavrik {
namespace {

// Gives the type, plus the item type of a list or the allowed words of a choice. The switch has no
// default, so a new form without a case would yield an empty schema, which restricts nothing.
base::Json param_schema(const ToolParam& param) {
  base::Json schema = base::Json::object();
  switch (param.form) {
    case ParamForm::Text:
      schema["type"] = "string";
      break;
    case ParamForm::Number:
      schema["type"] = "number";
      break;
    case ParamForm::Boolean:
      schema["type"] = "boolean";
      break;
    case ParamForm::TextList:
      schema["type"] = "array";
      schema["items"] = base::Json{{"type", "string"}};
      break;
    case ParamForm::ObjectList:
      schema["type"] = "array";
      schema["items"] = base::Json{{"type", "object"}};
      break;
    case ParamForm::Object:
      schema["type"] = "object";
      break;
    case ParamForm::Choice: {
      schema["type"] = "string";
      base::Json choices = base::Json::array();
      for (std::string_view choice : param.choices) {
        choices.push_back(std::string(choice));
      }
      schema["enum"] = std::move(choices);
      break;
    }
  }
  return schema;
}

// Builds the nesting that required_argument_names and tool_parameter_types read back, so the key
// names must stay in step with them. A row with a required path and an optional limit gets both
// under "properties" and only "path" under "required".
ToolSpec tool_spec(const ToolRow& row) {
  base::Json properties = base::Json::object();
  base::Json required = base::Json::array();
  for (const ToolParam& param : row.params) {
    properties[std::string(param.name)] = param_schema(param);
    if (param.required) {
      required.push_back(std::string(param.name));
    }
  }
  base::Json parameters = base::Json::object();
  parameters["type"] = "object";
  parameters["properties"] = std::move(properties);
  // Written even when no parameter is required, as an empty array.
  parameters["required"] = std::move(required);
  base::Json function = base::Json::object();
  function["name"] = std::string(tool_name_word(row.name));
  function["description"] = std::string(row.description);
  function["parameters"] = std::move(parameters);
  ToolSpec spec = base::Json::object();
  spec["type"] = "function";
  spec["function"] = std::move(function);
  return spec;
}

std::vector<ToolSpec> specs_of(ToolGroup group) {
  std::vector<ToolSpec> specs;
  for (const ToolRow& row : tool_table()) {
    if (row.group == group) {
      specs.push_back(tool_spec(row));
    }
  }
  return specs;
}

// Returns null for an unknown name. Otherwise the pointer leads into the static index and stays
// valid while that lives.
const ToolSpec* indexed_tool(std::string_view name) {
  const auto& index = builtin_tool_index();
  const auto found = index.find(name);
  return found == index.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<ToolSpec> builtin_tool_definitions() { return specs_of(ToolGroup::core); }

std::vector<ToolSpec> optional_tool_definitions() { return specs_of(ToolGroup::optional); }

const std::map<std::string, ToolSpec, std::less<>>& builtin_tool_index() {
  // Built on the first call and constant afterwards; C++ makes this initialization happen once
  // even with several threads. std::less<> lets find take a string_view without making a string.
  static const std::map<std::string, ToolSpec, std::less<>> index = [] {
    std::map<std::string, ToolSpec, std::less<>> built;
    // The elements of an initializer list are const, so list has to be a copy for the specs to be
    // moved out of it.
    for (auto list : {builtin_tool_definitions(), optional_tool_definitions()}) {
      for (ToolSpec& spec : list) {
        const base::Json& name = spec["function"]["name"];
        if (name.is_string()) {
          // get copies the name out of spec before emplace moves spec into the map, so the key
          // does not depend on the moved object. If a name came twice, emplace would keep the
          // first, which is the core one.
          built.emplace(name.get<std::string>(), std::move(spec));
        }
      }
    }
    return built;
  }();
  return index;
}

std::optional<ToolSpec> builtin_tool_definition(std::string_view name) {
  const ToolSpec* spec = indexed_tool(name);
  if (spec == nullptr) {
    return std::nullopt;
  }
  // A copy, so the caller may change it without touching the shared index.
  return *spec;
}

bool is_builtin_tool_name(std::string_view name) { return indexed_tool(name) != nullptr; }

const std::vector<std::string_view>& core_tool_names() {
  static const std::vector<std::string_view> names =
      tool_names_where([](const ToolRow& row) { return row.group == ToolGroup::core; });
  return names;
}

const std::vector<std::string_view>& optional_tool_names() {
  static const std::vector<std::string_view> names =
      tool_names_where([](const ToolRow& row) { return row.group == ToolGroup::optional; });
  return names;
}

bool is_core_tool_name(std::string_view name) {
  const ToolRow* row = find_tool_row(name);
  return row != nullptr && row->group == ToolGroup::core;
}

bool is_optional_tool_name(std::string_view name) {
  const ToolRow* row = find_tool_row(name);
  return row != nullptr && row->group == ToolGroup::optional;
}

std::optional<ToolSpec> find_builtin_tool_definition(std::string_view name) {
  // The names of the two lists are distinct, so the index answers for both.
  return builtin_tool_definition(name);
}

// The result is empty for an unknown tool as well as for one that requires nothing, so callers
// cannot tell the two apart by it.
std::vector<std::string> required_argument_names(std::string_view tool) {
  std::vector<std::string> names;
  const ToolSpec* spec = indexed_tool(tool);
  if (spec == nullptr) {
    return names;
  }
  const auto function = spec->find("function");
  if (function == spec->end() || !function->is_object()) {
    return names;
  }
  const auto parameters = function->find("parameters");
  if (parameters == function->end() || !parameters->is_object()) {
    return names;
  }
  const auto required = parameters->find("required");
  if (required == parameters->end() || !required->is_array()) {
    return names;
  }
  for (const base::Json& element : *required) {
    if (element.is_string()) {
      names.push_back(element.get<std::string>());
    }
  }
  return names;
}

// Takes a definition from any source, so each level is checked before it is read. A broken outer
// shape gives no result at all, whereas a property without a textual "type" is just left out: with
// path typed "string" and mode holding only an "enum", the result lists path alone.
std::optional<ToolParameterTypes> tool_parameter_types(const base::Json& spec) {
  if (!spec.is_object()) {
    return std::nullopt;
  }
  const auto function = spec.find("function");
  if (function == spec.end() || !function->is_object()) {
    return std::nullopt;
  }
  const auto name = function->find("name");
  const auto parameters = function->find("parameters");
  if (name == function->end() || !name->is_string() || parameters == function->end() ||
      !parameters->is_object()) {
    return std::nullopt;
  }
  const auto properties = parameters->find("properties");
  if (properties == parameters->end() || !properties->is_object()) {
    return std::nullopt;
  }
  ToolParameterTypes result{name->get<std::string>(), {}};
  for (const auto& [key, schema] : properties->items()) {
    if (!schema.is_object()) {
      continue;
    }
    const auto type = schema.find("type");
    if (type != schema.end() && type->is_string()) {
      result.types.emplace(key, type->get<std::string>());
    }
  }
  return result;
}

namespace {

// ["a", "b"], each name escaped as a JSON string.
std::string quoted_name_list(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += base::dumpCompact(base::Json(names[i]));
  }
  return text + "]";
}

// An unknown tool gives an empty hint, which adds nothing to the message.
std::string_view missing_argument_hint(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  return row == nullptr ? std::string_view() : row->call_example;
}

}  // namespace

// The key is quoted as the caller gave it, while the list after it is worked out from args. If
// path and content are required and only path was passed, the text lists ["content"] and then
// ["path"] as passed.
std::string missing_argument_text(std::string_view tool, std::string_view key,
                                  const base::Json& args) {
  const std::vector<std::string> required = required_argument_names(tool);
  std::vector<std::string> passed;
  if (args.is_object()) {
    for (const auto& item : args.items()) {
      passed.push_back(item.key());
    }
  }
  std::vector<std::string> missing;
  for (const std::string& name : required) {
    // Arguments that are not an object count as none, so every required name is missing.
    if (!args.is_object() || !args.contains(name)) {
      missing.push_back(name);
    }
  }
  std::string text = "[tool error: ";
  text += tool;
  text += " is missing argument '";
  text += key;
  text += "'. Required arguments: " + quoted_name_list(missing);
  text += ". You passed: " + quoted_name_list(passed) + ".";
  text += missing_argument_hint(tool);
  text += " Add the missing argument and retry with the same content (change nothing else).]";
  return text;
}

std::string unescape_command(std::string_view command) {
  // One pass equals the four successive replacements: a replaced run is
  // never preceded by a backslash and yields no backslash, so no
  // replacement creates or breaks a match of another.
  return replace_backslash_runs(command, "nt\"'", "\n\t\"'");
}

}  // namespace kavrik
