#pragma once
// Computing a summary of the model: a count, or the sum, average, minimum or
// maximum of an expression over the records of one entity, optionally
// filtered and split into groups by a field or by a date period. The figures
// come from one SQL statement built from the formula compiler's SQL and
// quoted identifiers only; nothing of a summary's text reaches SQL otherwise.
//
// compileSummary checks that a summary still works in its model and renews
// its derived parts (result type, expression and filter texts); the set
// operation, the refresh after every operation and the record layer rely on
// it having accepted a summary before summaryData runs.
//
// Threading: the caller's thread; the connection is borrowed for the call.

#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/model.h"

namespace corvanta {

// One figure: the group's key (the grouping column's stored value or the
// period text; Null for records without one, and for an ungrouped summary)
// and the aggregate's SQL value (money in cents).
struct SummaryFigure {
  base::SqlValue key;
  base::SqlValue value;
  bool operator==(const SummaryFigure&) const = default;
};

// Checks `summary` against `entity` and renews its result, exprText and
// filterText. Throws FormulaError with the reason when it cannot work: a
// measure that needs an expression or numbers, a filter that does not
// compile, or a grouping field that is gone or cannot group (any more).
void compileSummary(const AppModel& model, const Entity& entity, Summary& summary);

// The figures: one with a Null key when ungrouped; otherwise one per group,
// in the order SQLite returns them (no ORDER BY). Records whose filter is
// NULL are left out. Throws FormulaError when the entity is gone or the
// expression or filter no longer compiles, and SqliteError from the database.
std::vector<SummaryFigure> summaryData(base::Database& db, const AppModel& model,
                                       const Summary& summary);

// The SQL of summaryData, for callers that run it themselves (benchmarks,
// the record layer's checks). Throws as summaryData.
std::string summarySql(const AppModel& model, const Summary& summary);

}  // namespace corvanta
