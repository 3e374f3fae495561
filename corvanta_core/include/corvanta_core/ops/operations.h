#pragma once
// The table of the twenty model operations, in the order in which they are
// listed to a caller that names an unknown one. An operation changes the
// context's working model and the record tables through the context's
// connection, answers one line of text, and refuses only by throwing
// OpError. Only the engine runs operations, inside its savepoint.
//
// Threading: the table is constant; operations run on the engine's thread.

#include <array>
#include <string>
#include <string_view>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

using OpFunction = std::string (*)(OpContext& ctx, const Args& args);

struct Operation {
  std::string_view name;
  OpFunction run;
};

// The twenty operations in table order.
const std::array<Operation, 20>& operations();

// The operation of that exact name, or null.
const Operation* findOperation(std::string_view name);

// All operation names in table order joined by ", ".
std::string operationNames();

}  // namespace corvanta
