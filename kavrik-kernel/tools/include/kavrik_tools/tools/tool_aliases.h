#pragma once
// What local models send in place of the built-in tool calls: names learnt
// elsewhere ("bash", "write_file", "grep") and numbers, booleans and lists
// written as strings. canonical_tool_name maps the seventeen foreign names;
// coerce_arguments turns string values into the type that the tool's own
// schema declares. The intake applies both, in this order.
//
// Threading: pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>

namespace kavrik {

// The built-in name of a foreign alias (whole name, case-sensitive); any
// other name comes back unchanged.
std::string_view canonical_tool_name(std::string_view name);

// Converts, in parameter-name order, the string values of the tool's
// boolean, number, object and array parameters (and an object given for an
// array). Nothing changes for a tool outside the nineteen. Returns the
// "[tool error: <tool> argument <name> must be of type <type> (received the
// string: <first 40 characters>); fix it and retry.]" text of the first
// boolean or number that cannot be read, else none. `args` must be an
// object.
std::optional<std::string> coerce_arguments(std::string_view tool, base::Json& args);

}  // namespace kavrik
