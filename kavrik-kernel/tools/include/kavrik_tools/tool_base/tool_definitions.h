#pragma once
// The nineteen built-in tools as the model sees them: nine core tools and
// ten optional ones, each a function-tool definition (ToolSpec) in the JSON
// form that Ollama and OpenAI-compatible servers accept, built from the
// rows of the tool table. Key order and
// texts are part of the behaviour: the definitions are written out exactly
// as built here. Beside the lists: lookups over them, the text that tells
// the model which argument it forgot, and the unescaping of a shell command
// for the second safety check.
//
// Threading: pure functions. builtin_tool_index is built once on first use
// and shared read-only by every thread.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {

// {"type":"function","function":{"name","description","parameters":{"type":
// "object","properties",...,"required":[...]}}}.
using ToolSpec = base::Json;

// The names of the two groups in offering order: the rows of the tool
// table whose group is core, then optional. Built once, shared read-only.
const std::vector<std::string_view>& core_tool_names();
const std::vector<std::string_view>& optional_tool_names();

// Fresh definitions on every call, in table order.
std::vector<ToolSpec> builtin_tool_definitions();
std::vector<ToolSpec> optional_tool_definitions();

// Name to definition for all nineteen tools, built once.
const std::map<std::string, ToolSpec, std::less<>>& builtin_tool_index();
// A copy of the tool's definition; none for a name outside the nineteen.
std::optional<ToolSpec> builtin_tool_definition(std::string_view name);

// Exactly the nineteen names (case-sensitive).
bool is_builtin_tool_name(std::string_view name);
bool is_core_tool_name(std::string_view name);
bool is_optional_tool_name(std::string_view name);

// The core list searched first, then the optional list; none when no
// definition carries that name.
std::optional<ToolSpec> find_builtin_tool_definition(std::string_view name);

// The text elements of the tool's "required" array, in order; empty for an
// unknown tool.
std::vector<std::string> required_argument_names(std::string_view tool);

struct ToolParameterTypes {
  std::string name;
  // Parameter name to its declared "type" word, in byte order.
  std::map<std::string, std::string> types;
};
// The declared parameter types of a definition; none unless the name is a
// text and the properties an object. Properties without a text type are
// left out.
std::optional<ToolParameterTypes> tool_parameter_types(const base::Json& spec);

// "[tool error: <tool> is missing argument '<key>'. Required arguments:
// [...]. You passed: [...].<hint> Add the missing argument and retry with
// the same content (change nothing else).]"; the hint only for create_file,
// edit_file and append_file. `args` is the call's argument object.
std::string missing_argument_text(std::string_view tool, std::string_view key,
                                  const base::Json& args);

// Every run of backslashes followed by n, t, a double or a single quote
// becomes one line feed, tab, double or single quote; other backslashes
// stay.
std::string unescape_command(std::string_view command);

}  // namespace kavrik
