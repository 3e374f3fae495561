#pragma once
// Reduces an MCP tool's input schema to the flat form offered to small local
// models: {"type":"object","properties":{...},"required":[...]}, each property
// holding only its type, a plain enum and a short one-line description.
//
// Threading: a pure function.

#include <base/json.h>

namespace kavrik {

// Never fails: a schema that is not an object gives an empty object schema.
// With more than eight typed properties and a non-empty required list, only
// the required properties stay.
base::Json simplify_tool_schema(const base::Json& schema);

}  // namespace kavrik
