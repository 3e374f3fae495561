#include "kavrik_tools/tool_base/tool_definitions.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

enum class ParamForm { Text, Number, Boolean, TextList, ObjectList, Object, Choice };

struct ToolParam {
  std::string_view name;
  ParamForm form;
  bool required = false;
  std::span<const std::string_view> choices = {};
};

struct ToolTableRow {
  std::string_view name;
  std::string_view description;
  std::initializer_list<ToolParam> params;
};

constexpr std::array<std::string_view, 3> kTodoActions = {"create", "update", "list"};
constexpr std::array<std::string_view, 2> kSkillsActions = {"list", "load"};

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

ToolSpec tool_spec(const ToolTableRow& row) {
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
  parameters["required"] = std::move(required);
  base::Json function = base::Json::object();
  function["name"] = std::string(row.name);
  function["description"] = std::string(row.description);
  function["parameters"] = std::move(parameters);
  ToolSpec spec = base::Json::object();
  spec["type"] = "function";
  spec["function"] = std::move(function);
  return spec;
}

std::vector<ToolSpec> specs_of(std::initializer_list<ToolTableRow> rows) {
  std::vector<ToolSpec> specs;
  specs.reserve(rows.size());
  for (const ToolTableRow& row : rows) {
    specs.push_back(tool_spec(row));
  }
  return specs;
}

const ToolSpec* indexed_tool(std::string_view name) {
  const auto& index = builtin_tool_index();
  const auto found = index.find(name);
  return found == index.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<ToolSpec> builtin_tool_definitions() {
  using P = ParamForm;
  return specs_of({
      {"create_file",
       "Create or overwrite a file. Overwriting an existing larger file requires replace=true",
       {{"path", P::Text, true}, {"content", P::Text, true}, {"replace", P::Boolean}}},
      {"read_file",
       "Read a file's content (optional start_line/end_line to read a range)",
       {{"path", P::Text, true}, {"start_line", P::Number}, {"end_line", P::Number}}},
      {"edit_file",
       "Replace text in a file. old must match exactly once: quote the lines as they are in the "
       "file, whitespace included",
       {{"path", P::Text, true}, {"old", P::Text, true}, {"new", P::Text, true}}},
      {"list_dir", "List files in a directory", {{"path", P::Text, true}}},
      {"run_bash", "Run a command (cwd=workspace, no cd /workspace)", {{"command", P::Text, true}}},
      {"todo",
       "Manage the task plan. action: create(plan), update(item done; index is 1-based), list",
       {{"action", P::Choice, true, kTodoActions},
        {"items", P::TextList},
        {"index", P::Number},
        {"done", P::Boolean}}},
      {"skills",
       "List available skills, or load one by name to follow its instructions",
       {{"action", P::Choice, true, kSkillsActions}, {"name", P::Text}}},
      {"enable_tools",
       "Enable optional tools on demand: web_search, web_fetch, memory_store, memory_recall, "
       "mcp_call (the file tools, append_file, delete_file and search_files included, need no "
       "enabling)",
       {{"tools", P::TextList, true}}},
      {"finish", "Declare the task complete with a short summary", {{"summary", P::Text, true}}},
  });
}

std::vector<ToolSpec> optional_tool_definitions() {
  using P = ParamForm;
  return specs_of({
      {"append_file",
       "Append text to the end of a file",
       {{"path", P::Text, true}, {"content", P::Text, true}}},
      {"delete_file",
       "Delete a file (moved to .pellimar_trash/, recoverable)",
       {{"path", P::Text, true}}},
      {"search_files",
       "Grep-like content search in a directory",
       {{"path", P::Text, true}, {"pattern", P::Text, true}}},
      {"web_search", "Search the web, return titles+links+snippets", {{"query", P::Text, true}}},
      {"web_fetch",
       "Fetch a URL: full text saved to sources/, return summary+path",
       {{"url", P::Text, true}}},
      {"web_search_multi",
       "Parallel search multiple queries at once (fast)",
       {{"queries", P::TextList, true}, {"max_results", P::Number}}},
      {"batch_tools",
       "Batch-run multiple tool calls in parallel (fast): [{tool,args},...], merge results. "
       "Reduces round-trips.",
       {{"calls", P::ObjectList, true}}},
      {"memory_store", "Save an important fact to long-term memory", {{"text", P::Text, true}}},
      {"memory_recall",
       "Retrieve facts from memory relevant to a query",
       {{"query", P::Text, true}, {"limit", P::Number}}},
      {"mcp_call",
       "Call a tool exposed by an MCP server",
       {{"server", P::Text, true}, {"tool", P::Text, true}, {"args", P::Object}}},
  });
}

const std::map<std::string, ToolSpec, std::less<>>& builtin_tool_index() {
  static const std::map<std::string, ToolSpec, std::less<>> index = [] {
    std::map<std::string, ToolSpec, std::less<>> built;
    for (auto list : {builtin_tool_definitions(), optional_tool_definitions()}) {
      for (ToolSpec& spec : list) {
        const base::Json& name = spec["function"]["name"];
        if (name.is_string()) {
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
  return *spec;
}

bool is_builtin_tool_name(std::string_view name) { return indexed_tool(name) != nullptr; }

bool is_core_tool_name(std::string_view name) {
  return std::find(kCoreToolNames.begin(), kCoreToolNames.end(), name) != kCoreToolNames.end();
}

bool is_optional_tool_name(std::string_view name) {
  return std::find(kOptionalToolNames.begin(), kOptionalToolNames.end(), name) !=
         kOptionalToolNames.end();
}

std::optional<ToolSpec> find_builtin_tool_definition(std::string_view name) {
  // The names of the two lists are distinct, so the index answers for both.
  return builtin_tool_definition(name);
}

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

std::string_view missing_argument_hint(std::string_view tool) {
  if (tool == "create_file") {
    return " Correct example: create_file(path=\"app.py\", content=\"...file content...\")";
  }
  if (tool == "edit_file") {
    return " Correct example: edit_file(path=\"filename\", old=\"old text\", new=\"new text\")";
  }
  if (tool == "append_file") {
    return " Correct example: append_file(path=\"filename\", content=\"text to append\")";
  }
  return "";
}

}  // namespace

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
