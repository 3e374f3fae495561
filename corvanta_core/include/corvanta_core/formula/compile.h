#pragma once
// Formula compilation: a resolved tree becomes one SQLite expression over the
// record being evaluated (the row of its entity's table under the alias `t`)
// together with its value type. Compilation also type-checks: a formula that
// does not fit raises FormulaError with a message for the person. Formula
// fields have no column; a reference to one is replaced by its own SQL.
//
// Every caller embeds the SQL as `SELECT (<sql>) ... FROM "<entity>" t ...`.
// Identifiers enter the SQL quoted, text literals single-quoted with quotes
// doubled; no formula text can change the statement's shape.
//
// Value types: integer, decimal, percent, money (integer cents), boolean
// (1/0), date (YYYY-MM-DD), datetime (UTC ISO text), text.
//
// Threading: pure functions over a model the caller does not change meanwhile.

#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/model.h"

namespace corvanta {

struct CompiledFormula {
  std::string sql;
  TypeWord type;
  bool operator==(const CompiledFormula&) const = default;
};

// The SQL and value type of a formula field of `entity`.
CompiledFormula compileFormula(const AppModel& model, const Entity& entity, const Field& field);
// The SQL of a tree that must be yes/no.
std::string compileCondition(const AppModel& model, const Entity& entity, const base::Json& tree);
// The SQL and value type of any tree.
CompiledFormula compileExpression(const AppModel& model, const Entity& entity,
                                  const base::Json& tree);

// The value type a field has in formulas.
TypeWord valueType(const Field& field);
bool isNumericType(FieldType type);

}  // namespace corvanta
