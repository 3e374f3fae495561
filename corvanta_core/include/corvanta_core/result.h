#pragma once
// Two small readings shared by the operations: a lenient yes/no reading of an
// argument value, and the text of a suggested operation call as the error
// hints show it (set_entity(name="invoice")).
//
// Threading: pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace corvanta {

// Nothing (JSON null) gives nothing; a boolean gives itself; a number is true
// unless it equals 0; anything else is read as trimmed, lower-cased text:
// true/yes/y/1/on, false/no/n/0/off, else nothing.
std::optional<bool> parseBool(const base::Json& value);

// "<op>(<key>=<JSON value>, ...)" over the entries of the argument object in
// their order, null values left out; an empty object gives "<op>()".
// Precondition: args is a JSON object or null.
std::string call(std::string_view op, const base::Json& args);

}  // namespace corvanta
