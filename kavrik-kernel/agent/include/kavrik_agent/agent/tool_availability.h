#pragma once
// The names a request offers, which the turn loop's check of tool names
// (unavailable_tool_answer, installed in the tool context so that the
// items of a batch pass it like the model's own calls) compares against.
//
// Threading: pure functions, safe from any thread.
#include <string>
#include <vector>

#include <base/json.h>

namespace kavrik {

// The names of function-tool definitions, in their order (definitions
// without a text name are skipped).
std::vector<std::string> offered_tool_names(const std::vector<base::Json>& definitions);

}  // namespace kavrik
