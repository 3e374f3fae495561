#pragma once
// The formula compiler's working parts, shared by the files that compile
// nodes, operators, functions and aggregates. One FormulaCompiler is made
// for one compilation: it owns the alias counter (x0, x1, ... in the order
// asked for).

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/model.h"
#include "nesting.h"

namespace corvanta::detail {

using Compiled = CompiledFormula;
using InProgress = std::vector<std::string>;

class FormulaCompiler {
 public:
  explicit FormulaCompiler(const AppModel& model) : _model(model) {}

  Compiled node(const Entity& entity, const base::Json& tree, const std::string& alias,
                const InProgress& inProgress);
  // A formula field compiled in place under the row alias.
  Compiled field(const Entity& entity, const Field& field, const std::string& alias,
                 const InProgress& inProgress);

 private:
  Compiled scalar(const Entity& entity, const std::string& alias, const base::Json& segments,
                  std::size_t position, const InProgress& inProgress);
  Compiled op(const std::string& op, std::vector<Compiled> operands);
  Compiled fn(const Entity& entity, const std::string& alias, const std::string& name,
              const base::Json& args, const InProgress& inProgress);
  Compiled aggregate(const std::string& fn, const Entity& entity, const std::string& alias,
                     const base::Json& segments, std::size_t position,
                     const InProgress& inProgress);
  Compiled aggregateOver(const std::string& fn, const Entity& listEntity,
                         const std::string& listAlias, const std::string& from,
                         const std::string& listName, const base::Json& segments,
                         std::size_t position, const InProgress& inProgress);
  std::vector<Compiled> arguments(const Entity& entity, const std::string& alias,
                                  const base::Json& args, const InProgress& inProgress);

  const Field& step(const Entity& entity, const std::string& segment) const;
  const Entity& targetOf(const Field& field) const;
  std::string listName(const Entity& entity, const std::string& segment) const;
  std::string newAlias() { return "x" + std::to_string(_aliases++); }

  const AppModel& _model;
  int _aliases = 0;
  // Trees are read from stored JSON: every node, and every link of a path
  // (one more nested sub-select), counts one level (see Nesting).
  int _depth = 0;
  // The SQL of the money formulas rounded to whole cents here: a formula
  // that reads one as it is does not round it again.
  std::set<std::string> _rounded;
};

// Type rules shared by operators and functions.
void needBool(const Compiled& value, const std::string& name);
void needNumber(const Compiled& value, const std::string& name);
void needDate(const Compiled& value, const std::string& name);
bool isDateLike(FieldType type);
// Numeric value in cents: money unchanged, anything else times 100.
std::string money(const Compiled& value);
std::string asText(const Compiled& value);
std::vector<Compiled> unify(const std::string& name, std::vector<Compiled> values);

Compiled additive(const std::string& op, const Compiled& a, const Compiled& b);
Compiled multiply(const Compiled& a, const Compiled& b);
Compiled divide(const Compiled& a, const Compiled& b);
Compiled compare(const std::string& op, const Compiled& a, const Compiled& b);

}  // namespace corvanta::detail
