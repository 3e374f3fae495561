/*
 * Turns a stored formula tree into one SQL expression and its value type. The three functions at
 * the end each make a fresh compiler, compile against the row alias t and check the nesting of the
 * finished SQL. Inside, node() picks the handler by kind: literals are written out, paths go to
 * scalar(), operators get compiled operands and calls get their raw arguments. A path that ends at
 * a formula field leads through field() back into node(), and the list of formulas in progress
 * travels along to stop cycles.
 */
#include "compiler.h"

#include "corvanta_core/formula/tree.h"
#include "corvanta_core/sql_names.h"
#include "links.h"
#include "number_text.h"

namespace corvanta {

namespace detail {

using base::Json;

const Field& FormulaCompiler::step(const Entity& entity, const std::string& segment) const {
  const Field* field = entity.fieldById(segment);
  if (!field) throw FormulaError("the formula uses a field of " + entity.name + " that is gone");
  return *field;
}

const Entity& FormulaCompiler::targetOf(const Field& field) const {
  return linkTarget(_model, field);
}

// Each case that finds its part missing or of the wrong kind breaks out to the single error at the
// end, so a damaged stored tree is refused and not half compiled.
Compiled FormulaCompiler::node(const Entity& entity, const Json& tree, const std::string& alias,
                               const InProgress& inProgress) {
  Nesting nesting(_depth);
  const FormulaNode node(tree);
  switch (node.kind()) {
    case NodeKind::Num: {
      auto text = numberText(node.value());
      if (!text) break;
      return {*text, node.value().is_number_integer() ? FieldType::Integer : FieldType::Decimal};
    }
    case NodeKind::Str:
      if (const std::string* text = node.text()) return {quotedLiteral(*text), FieldType::Text};
      break;
    case NodeKind::Bool:
      if (node.value().is_boolean()) {
        return {node.value().get<bool>() ? "1" : "0", FieldType::Boolean};
      }
      break;
    case NodeKind::Path:
      // scalar() indexes the segments without looking at their count, so an empty path has to be
      // stopped here.
      if (const Json* segments = node.segments(); segments && !segments->empty()) {
        return scalar(entity, alias, *segments, 0, inProgress);
      }
      break;
    case NodeKind::Op:
      if (node.argList() && node.op()) {
        std::vector<Compiled> operands = arguments(entity, alias, node.args(), inProgress);
        return op(*node.op(), std::move(operands));
      }
      break;
    case NodeKind::Fn:
      if (node.argList() && node.function()) {
        // The arguments go on uncompiled: an aggregate needs the path itself, not the value it
        // would compile to.
        return fn(entity, alias, *node.function(), node.args(), inProgress);
      }
      break;
    default:
      break;
  }
  throw FormulaError("cannot read part of the formula");
}

std::vector<Compiled> FormulaCompiler::arguments(const Entity& entity, const std::string& alias,
                                                 const Json& args, const InProgress& inProgress) {
  std::vector<Compiled> out;
  for (const Json& arg : args) out.push_back(node(entity, arg, alias, inProgress));
  return out;
}

// Follows a path of field ids from the given position, one call per link, until a field that holds
// a single value. Lists are refused, since the result has to be one value per row.
Compiled FormulaCompiler::scalar(const Entity& entity, const std::string& alias,
                                 const Json& segments, std::size_t position,
                                 const InProgress& inProgress) {
  Nesting nesting(_depth);
  if (!segments[position].is_string()) throw FormulaError("cannot read part of the formula");
  const std::string segment = segments[position].get<std::string>();
  if (segment.starts_with("~")) throw FormulaError("a list needs sum, count\u2026");
  const Field& field = step(entity, segment);
  bool more = position + 1 < segments.size();
  if (field.type == FieldType::Ref && !field.many) {
    if (!more) throw FormulaError(field.name + " is a link; name one of its fields");
    std::string inner = newAlias();
    const Entity& target = targetOf(field);
    Compiled value = scalar(target, inner, segments, position + 1, inProgress);
    // A path link, field read from row t becomes (SELECT x0.field FROM target x0 WHERE x0."id" =
    // t.link). An empty link matches no row, so the value is then NULL.
    return {"(SELECT " + value.sql + " FROM " + q(target.name) + " " + inner + " WHERE " + inner +
                ".\"id\" = " + alias + "." + q(columnOf(field)) + ")",
            value.type};
  }
  if (isList(field))
    throw FormulaError(field.name + " is a list: use it inside sum, count, avg, min or max");
  if (more) throw FormulaError(field.name + " is not a link");
  // The local variable hides the method of the same name, hence this->. The formula is expanded in
  // place and inherits the list in progress, so a cycle that runs through links is found too.
  if (field.type == FieldType::Formula) return this->field(entity, field, alias, inProgress);
  std::string column = alias + "." + q(columnOf(field));
  // An unset yes/no counts as no; left NULL, its NOT would be NULL as well and not yes.
  if (field.type == FieldType::Boolean) return {"coalesce(" + column + ", 0)", FieldType::Boolean};
  return {column, valueType(field)};
}

Compiled FormulaCompiler::field(const Entity& entity, const Field& field, const std::string& alias,
                                const InProgress& inProgress) {
  std::string name = entity.name + "." + field.name;
  // When a reads b and b reads a, the second visit to a finds the list holding a and b, and the
  // error says so.
  if (std::find(inProgress.begin(), inProgress.end(), field.id) != inProgress.end())
    throw FormulaError(name + " uses itself" +
                       (inProgress.size() >= 2 ? " through other formulas" : ""));
  if (field.formula.is_null()) throw FormulaError(name + " has no formula");
  // A copy, so that only formulas enclosing this one are listed: b + b reads b twice without being
  // taken for a cycle.
  InProgress deeper = inProgress;
  deeper.push_back(field.id);
  Compiled value = node(entity, field.formula, alias, deeper);
  // The key is the exact SQL, row alias included. A formula that is nothing but another money
  // formula yields the same text and is left alone; any operation around it makes new text, which
  // is rounded.
  if (value.type == FieldType::Money && !_rounded.contains(value.sql)) {
    value.sql = "CAST(round(" + value.sql + ") AS INTEGER)";
    _rounded.insert(value.sql);
  }
  return value;
}

Compiled FormulaCompiler::op(const std::string& op, std::vector<Compiled> operands) {
  bool unary = op == "neg" || op == "not";
  // Checked before operands[0] and operands[1] are read below.
  if (operands.size() != (unary ? 1u : 2u)) throw FormulaError("cannot read part of the formula");
  const Compiled& a = operands[0];
  if (op == "neg") {
    if (!isNumericType(a.type)) throw FormulaError("only a number can be negative");
    // A stored tree may negate a negative literal: "--" would open an SQL comment.
    std::string operand = a.sql.starts_with("-") ? "(" + a.sql + ")" : a.sql;
    return {"(-" + operand + ")", a.type};
  }
  if (op == "not") {
    needBool(a, "not");
    return {"(NOT " + a.sql + ")", FieldType::Boolean};
  }
  const Compiled& b = operands[1];
  if (op == "and" || op == "or") {
    needBool(a, op);
    needBool(b, op);
    // The brackets keep the grouping of the tree, whatever the precedence of the SQL around it.
    return {"(" + a.sql + (op == "and" ? " AND " : " OR ") + b.sql + ")", FieldType::Boolean};
  }
  if (op == "+" || op == "-") return additive(op, a, b);
  if (op == "*") return multiply(a, b);
  if (op == "/") return divide(a, b);
  if (op == "=" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=")
    return compare(op, a, b);
  throw FormulaError("cannot read part of the formula");
}

}  // namespace detail

// Starts at field() and not node(), so the field itself is on the list in progress and a money
// result is rounded to whole cents. The query that uses the SQL must name its row t.
CompiledFormula compileFormula(const AppModel& model, const Entity& entity, const Field& field) {
  CompiledFormula value = detail::FormulaCompiler(model).field(entity, field, "t", {});
  // A filter on the field, or another formula that reads it, puts it one
  // level deeper than it is on its own: in a comparison or an operation.
  detail::checkSqlNesting("(" + value.sql + " = 0)");
  return value;
}

// The type must be Boolean exactly: a number is refused, not read as true when it is other than
// zero.
std::string compileCondition(const AppModel& model, const Entity& entity, const base::Json& tree) {
  CompiledFormula value = detail::FormulaCompiler(model).node(entity, tree, "t", {});
  detail::checkSqlNesting(value.sql);
  if (value.type != FieldType::Boolean)
    throw FormulaError("a condition must be yes or no, such as total > 0; this one is " +
                       value.type.str());
  return value.sql;
}

// Starts at node(), so a money result at the top does not get the rounding that field() gives.
CompiledFormula compileExpression(const AppModel& model, const Entity& entity,
                                  const base::Json& tree) {
  CompiledFormula value = detail::FormulaCompiler(model).node(entity, tree, "t", {});
  detail::checkSqlNesting(value.sql);
  return value;
}

}  // namespace corvanta
