#pragma once
// Formula name resolution: every name of a parsed formula is checked against
// the application model, relative to the entity whose records the formula is
// evaluated on (the home entity), and replaced by a path of field ids;
// function names become canonical. The resolved tree is what the model stores.
//
// Threading: pure functions over a model the caller does not change meanwhile.

#include <array>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/model.h"

namespace corvanta {

// The canonical functions, in the order the "no function" message lists them.
inline constexpr std::array<std::string_view, 23> kFormulaFunctions = {
    "if",       "coalesce", "is_blank", "round",        "abs",      "floor", "ceil",  "min",
    "max",      "sum",      "count",    "avg",          "concat",   "upper", "lower", "len",
    "contains", "today",    "now",      "days_between", "add_days", "year",  "month"};

// True for sum, count and avg, and for min and max called with one argument.
bool isAggregateCall(std::string_view canonicalName, std::size_t argumentCount);

// Parses (trimmed, one leading "=" dropped) and resolves a formula text
// against `home`. Throws FormulaError; changes nothing.
base::Json parseFormula(const AppModel& model, const Entity& home, std::string_view text);

// Resolves an unresolved tree (as parseFormulaSyntax gives it).
base::Json resolveFormula(const AppModel& model, const Entity& home, const base::Json& tree,
                          bool inAggregate = false);

}  // namespace corvanta
