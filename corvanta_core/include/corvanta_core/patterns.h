#pragma once
// Model patterns: ready-made shapes of an entity (a contact, a catalog item,
// a category, a document with line items, a task, a log) written out as the
// ordered operation calls that build one. The calls go through the ordinary
// operations, so a pattern applied to an entity that exists only adds what
// it lacks; applying them, all or nothing, is the caller's job.
//
// Threading: pure functions, safe from any thread.

#include <array>
#include <string_view>
#include <vector>

#include "corvanta_core/op_call.h"

namespace corvanta {

// The pattern names, in the order in which they are offered.
inline constexpr std::array<std::string_view, 6> kPatternNames = {"contact",  "catalog", "category",
                                                                  "document", "task",    "log"};

// The calls that build the pattern on the entity `entityName` (a valid,
// singular name). The first call names the entity's kind only when the
// entity does not exist yet. A pattern that is not in kPatternNames is a
// caller's bug: throws std::invalid_argument "unknown pattern <pattern>".
std::vector<OpCall> expandPattern(std::string_view pattern, std::string_view entityName,
                                  bool exists);

}  // namespace corvanta
