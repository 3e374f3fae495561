#include "compiler.h"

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

Compiled FormulaCompiler::node(const Entity& entity, const Json& tree, const std::string& alias,
                               const InProgress& inProgress) {
  Nesting nesting(_depth);
  const std::string kind = tree.is_object() ? tree.value("k", "") : "";
  if (kind == "num") {
    auto text = numberText(tree.value("v", Json()));
    if (!text) throw FormulaError("cannot read part of the formula");
    return {*text, tree["v"].is_number_integer() ? "integer" : "decimal"};
  }
  if (kind == "str" && tree.contains("v") && tree["v"].is_string())
    return {quotedLiteral(tree["v"].get<std::string>()), "text"};
  if (kind == "bool" && tree.contains("v") && tree["v"].is_boolean())
    return {tree["v"].get<bool>() ? "1" : "0", "boolean"};
  if (kind == "path" && tree.contains("s") && tree["s"].is_array() && !tree["s"].empty())
    return scalar(entity, alias, tree["s"], 0, inProgress);
  bool hasArgs = tree.contains("a") && tree["a"].is_array();
  if (kind == "op" && hasArgs && tree.contains("o") && tree["o"].is_string()) {
    std::vector<Compiled> operands = arguments(entity, alias, tree["a"], inProgress);
    return op(tree["o"].get<std::string>(), std::move(operands));
  }
  if (kind == "fn" && hasArgs && tree.contains("f") && tree["f"].is_string())
    return fn(entity, alias, tree["f"].get<std::string>(), tree["a"], inProgress);
  throw FormulaError("cannot read part of the formula");
}

std::vector<Compiled> FormulaCompiler::arguments(const Entity& entity, const std::string& alias,
                                                 const Json& args, const InProgress& inProgress) {
  std::vector<Compiled> out;
  for (const Json& arg : args) out.push_back(node(entity, arg, alias, inProgress));
  return out;
}

Compiled FormulaCompiler::scalar(const Entity& entity, const std::string& alias, const Json& segments,
                                 std::size_t position, const InProgress& inProgress) {
  Nesting nesting(_depth);
  if (!segments[position].is_string()) throw FormulaError("cannot read part of the formula");
  const std::string segment = segments[position].get<std::string>();
  if (segment.starts_with("~")) throw FormulaError("a list needs sum, count\u2026");
  const Field& field = step(entity, segment);
  bool more = position + 1 < segments.size();
  if (field.type == "ref" && !field.many) {
    if (!more) throw FormulaError(field.name + " is a link; name one of its fields");
    std::string inner = newAlias();
    const Entity& target = targetOf(field);
    Compiled value = scalar(target, inner, segments, position + 1, inProgress);
    return {"(SELECT " + value.sql + " FROM " + q(target.name) + " " + inner + " WHERE " + inner +
                ".\"id\" = " + alias + "." + q(columnOf(field)) + ")",
            value.type};
  }
  if (isList(field))
    throw FormulaError(field.name + " is a list: use it inside sum, count, avg, min or max");
  if (more) throw FormulaError(field.name + " is not a link");
  if (field.type == "formula") return this->field(entity, field, alias, inProgress);
  std::string column = alias + "." + q(columnOf(field));
  if (field.type == "boolean") return {"coalesce(" + column + ", 0)", "boolean"};
  return {column, valueType(field)};
}

Compiled FormulaCompiler::field(const Entity& entity, const Field& field, const std::string& alias,
                                const InProgress& inProgress) {
  std::string name = entity.name + "." + field.name;
  if (std::find(inProgress.begin(), inProgress.end(), field.id) != inProgress.end())
    throw FormulaError(name + " uses itself" + (inProgress.size() >= 2 ? " through other formulas" : ""));
  if (field.formula.is_null()) throw FormulaError(name + " has no formula");
  InProgress deeper = inProgress;
  deeper.push_back(field.id);
  Compiled value = node(entity, field.formula, alias, deeper);
  if (value.type == "money") value.sql = "CAST(round(" + value.sql + ") AS INTEGER)";
  return value;
}

Compiled FormulaCompiler::op(const std::string& op, std::vector<Compiled> operands) {
  bool unary = op == "neg" || op == "not";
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
    return {"(NOT " + a.sql + ")", "boolean"};
  }
  const Compiled& b = operands[1];
  if (op == "and" || op == "or") {
    needBool(a, op);
    needBool(b, op);
    return {"(" + a.sql + (op == "and" ? " AND " : " OR ") + b.sql + ")", "boolean"};
  }
  if (op == "+" || op == "-") return additive(op, a, b);
  if (op == "*") return multiply(a, b);
  if (op == "/") return divide(a, b);
  if (op == "=" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=")
    return compare(op, a, b);
  throw FormulaError("cannot read part of the formula");
}

}  // namespace detail

CompiledFormula compileFormula(const AppModel& model, const Entity& entity, const Field& field) {
  return detail::FormulaCompiler(model).field(entity, field, "t", {});
}

std::string compileCondition(const AppModel& model, const Entity& entity, const base::Json& tree) {
  CompiledFormula value = detail::FormulaCompiler(model).node(entity, tree, "t", {});
  if (value.type != "boolean")
    throw FormulaError("a condition must be yes or no, such as total > 0; this one is " + value.type);
  return value.sql;
}

CompiledFormula compileExpression(const AppModel& model, const Entity& entity, const base::Json& tree) {
  return detail::FormulaCompiler(model).node(entity, tree, "t", {});
}

}  // namespace corvanta
