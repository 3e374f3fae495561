/*
 * Compiles function calls and aggregates over lists into SQL. fn() first settles whether a call is
 * an aggregate, then checks the name and the number of arguments. Plain functions have all their
 * arguments compiled and are written as SQL expressions, with rounding() and dates() taking the
 * larger groups. Aggregates keep their path: aggregate() follows single links until it meets a
 * list and builds the FROM and WHERE for it, and aggregateOver() puts the chosen function over the
 * value that scalar() gives for each list row.
 */
#include <limits>

#include "compiler.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/tree.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/sql_names.h"

namespace corvanta::detail {

using base::Json;

namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

struct Arity {
  std::size_t low;
  std::size_t high;
};

// A name not listed gets exactly one argument, so a new function with another count needs its own
// line here.
Arity arityOf(const std::string& name, bool aggregate) {
  if (aggregate) return {1, 1};
  if (name == "if") return {3, 3};
  if (name == "coalesce") return {2, 99};
  if (name == "concat") return {1, 99};
  if (name == "round") return {1, 2};
  if (name == "min" || name == "max") return {2, kNoLimit};
  if (name == "contains" || name == "days_between" || name == "add_days") return {2, 2};
  if (name == "today" || name == "now") return {0, 0};
  return {1, 1};
}

// The message follows the bounds: round with three arguments says "1 to 2 values, not 3", while
// min, whose upper bound is above 50, says "at least 2 values".
void checkCount(const std::string& name, const Arity& arity, std::size_t count) {
  if (count >= arity.low && count <= arity.high) return;
  std::string range = arity.low == arity.high ? std::to_string(arity.low)
                      : arity.high <= 50
                          ? std::to_string(arity.low) + " to " + std::to_string(arity.high)
                          : "at least " + std::to_string(arity.low);
  std::string word = arity.high == 1 ? "value" : "values";
  throw FormulaError(name + " takes " + range + " " + word + ", not " + std::to_string(count));
}

// Without a text function the SQL of each value is used as it stands.
std::string joined(const std::vector<Compiled>& values, const std::string& separator,
                   std::string (*text)(const Compiled&) = nullptr) {
  std::string out;
  for (const Compiled& v : values) {
    if (!out.empty()) out += separator;
    out += text ? text(v) : v.sql;
  }
  return out;
}

bool isKnownFunction(const std::string& name) {
  return std::find(kFormulaFunctions.begin(), kFormulaFunctions.end(), name) !=
         kFormulaFunctions.end();
}

// Money is held in cents but rounded in whole units, so it is divided by 100 first and multiplied
// back after. With no places given, 12345 cents is 123.45, rounds to 123 and gives 12300.
Compiled rounding(const std::string& name, std::vector<Compiled>& args) {
  const Compiled& x = args[0];
  needNumber(x, name);
  if (name == "round") {
    if (args.size() == 2 && args[1].type != FieldType::Integer)
      throw FormulaError("round(x, n) needs a whole number of places");
    std::string places = args.size() == 2 ? args[1].sql : "0";
    // Rounded again before the cast: 0.29 * 100 is 28.999..., which a bare
    // cast would cut to 28 cents.
    if (x.type == FieldType::Money)
      return {"CAST(round(round(" + x.sql + " / 100.0, " + places + ") * 100) AS INTEGER)",
              FieldType::Money};
    if (args.size() == 1) return {"CAST(round(" + x.sql + ") AS INTEGER)", FieldType::Integer};
    return {"round(" + x.sql + ", " + args[1].sql + ")", FieldType::Decimal};
  }
  if (name == "abs") return {"abs(" + x.sql + ")", x.type};
  bool isMoney = x.type == FieldType::Money;
  // Dividing by 100.0 and not 100 keeps the fraction, which integer division would drop before it
  // could be compared below.
  std::string w = isMoney ? "(" + x.sql + " / 100.0)" : x.sql;
  std::string i = "CAST(" + w + " AS INTEGER)";
  // The cast cuts toward zero, and the comparison, 1 or 0 in SQLite, corrects it by one where
  // needed. For floor of -2.5 the cast gives -2, -2.5 < -2 adds 1, and the result is -3; ceil of
  // 2.5 goes from 2 to 3 the same way.
  std::string value = name == "floor" ? "(" + i + " - (" + w + " < " + i + "))"
                                      : "(" + i + " + (" + w + " > " + i + "))";
  if (isMoney) return {"(" + value + " * 100)", FieldType::Money};
  return {value, FieldType::Integer};
}

Compiled dates(const std::string& name, std::vector<Compiled>& args) {
  if (name == "days_between") {
    needDate(args[0], name);
    needDate(args[1], name);
    // Counts from the first date to the second: January 1 to January 31 is 30, and the reverse is
    // -30. Part of a day is cut off toward zero.
    return {"CAST(julianday(" + args[1].sql + ") - julianday(" + args[0].sql + ") AS INTEGER)",
            FieldType::Integer};
  }
  if (name == "add_days") {
    needDate(args[0], name);
    if (args[1].type != FieldType::Integer)
      throw FormulaError("add_days(date, n) needs a whole number of days");
    // The plus flag writes the sign for both directions, giving '+5 days' or '-3 days' as the date
    // modifier.
    std::string days = "printf('%+d days', " + args[1].sql + ")";
    // A date stays a bare date, while a datetime is written back with its time, milliseconds and
    // Z.
    if (args[0].type == FieldType::Date)
      return {"date(" + args[0].sql + ", " + days + ")", FieldType::Date};
    return {"strftime('%Y-%m-%dT%H:%M:%fZ', " + args[0].sql + ", " + days + ")",
            FieldType::Datetime};
  }
  needDate(args[0], name);
  // Every name but "year" that reaches this point is treated as a month, so a new function must be
  // handled in fn() before its last line.
  std::string format = name == "year" ? "%Y" : "%m";
  return {"CAST(strftime('" + format + "', " + args[0].sql + ") AS INTEGER)", FieldType::Integer};
}

}  // namespace

// Gives a name for error messages, for both forms of segment. It falls back to the segment itself
// and does not throw, because aggregate() calls it before it has checked that the field exists.
std::string FormulaCompiler::listName(const Entity& entity, const std::string& segment) const {
  if (segment.starts_with("~")) {
    auto owner = ownerOfField(_model, segment.substr(1));
    return owner ? plural(owner->first->name) : segment;
  }
  const Field* field = entity.fieldById(segment);
  return field ? field->name : segment;
}

Compiled FormulaCompiler::fn(const Entity& entity, const std::string& alias,
                             const std::string& name, const Json& args,
                             const InProgress& inProgress) {
  // Decided from the count as well as the name, and needed first because the allowed number of
  // arguments depends on it.
  bool aggregate = isAggregateCall(name, args.size());
  // Must come before the count check, which would hold an unknown name to one argument and report
  // the wrong problem.
  if (!isKnownFunction(name)) throw FormulaError("no function \"" + name + "\"");
  checkCount(name, arityOf(name, aggregate), args.size());
  if (aggregate) {
    const FormulaNode arg(args[0]);
    // An aggregate accepts a path and nothing else; an expression such as lines.a * lines.b inside
    // sum ends in the error below.
    const Json* segments = arg.is(NodeKind::Path) ? arg.segments() : nullptr;
    if (!segments || segments->empty()) {
      throw FormulaError(name + " needs a list, e.g. " + name + "(lines.amount)");
    }
    return this->aggregate(name, entity, alias, *segments, 0, inProgress);
  }
  std::vector<Compiled> values = arguments(entity, alias, args, inProgress);
  if (name == "if") {
    needBool(values[0], "if");
    // Both branches are brought to one type, since the CASE can report only one.
    auto branches = unify("if", {values[1], values[2]});
    return {"(CASE WHEN " + values[0].sql + " THEN " + branches[0].sql + " ELSE " +
                branches[1].sql + " END)",
            branches[0].type};
  }
  if (name == "coalesce" || name == "min" || name == "max") {
    auto unified = unify(name, std::move(values));
    if (name != "coalesce" && unified[0].type == FieldType::Boolean)
      throw FormulaError(name + " needs numbers, dates or text");
    // These three names are also SQLite's own, so the name goes into the SQL unchanged. With two
    // or more arguments, min and max there compare values and do not aggregate rows.
    return {name + "(" + joined(unified, ", ") + ")", unified[0].type};
  }
  if (name == "is_blank")
    return {"(" + values[0].sql + " IS NULL OR " + values[0].sql + " = '')", FieldType::Boolean};
  if (name == "round" || name == "abs" || name == "floor" || name == "ceil")
    return rounding(name, values);
  if (name == "concat") return {"(" + joined(values, " || ", asText) + ")", FieldType::Text};
  if (name == "upper" || name == "lower")
    return {name + "(" + asText(values[0]) + ")", FieldType::Text};
  if (name == "len") return {"length(" + values[0].sql + ")", FieldType::Integer};
  // instr gives the position counted from 1, and 0 when the text is not found.
  if (name == "contains")
    return {"(instr(" + asText(values[0]) + ", " + asText(values[1]) + ") > 0)",
            FieldType::Boolean};
  // The date is local but now() is in UTC, so around midnight the two can show different days.
  if (name == "today") return {"date('now', 'localtime')", FieldType::Date};
  if (name == "now") return {"strftime('%Y-%m-%dT%H:%M:%fZ', 'now')", FieldType::Datetime};
  return dates(name, values);
}

// Finds the list on the path, trying a reverse link ("~" and the id of the field that points
// here), a single link to pass through, lines, and a link to many. What fits none of them, such as
// a single link with nothing after it, gets the error at the end.
Compiled FormulaCompiler::aggregate(const std::string& fn, const Entity& entity,
                                    const std::string& alias, const Json& segments,
                                    std::size_t position, const InProgress& inProgress) {
  Nesting nesting(_depth);
  std::string x = newAlias();
  if (!segments[position].is_string()) throw FormulaError("cannot read part of the formula");
  const std::string segment = segments[position].get<std::string>();
  std::string name = listName(entity, segment);
  if (segment.starts_with("~")) {
    auto owner = ownerOfField(_model, segment.substr(1));
    if (!owner) throw FormulaError("the formula uses a link that is gone");
    std::string from = "FROM " + q(owner->first->name) + " " + x + " WHERE " + x + "." +
                       q(columnOf(*owner->second)) + " = " + alias + ".\"id\"";
    return aggregateOver(fn, *owner->first, x, from, name, segments, position, inProgress);
  }
  const Field& field = step(entity, segment);
  bool more = position + 1 < segments.size();
  if (field.type == FieldType::Ref && !field.many && more) {
    std::string y = newAlias();
    const Entity& target = targetOf(field);
    // The rest of the path is aggregated inside the linked row. If the link is empty there is no
    // such row, and the result is NULL even for count and sum.
    Compiled inner = aggregate(fn, target, y, segments, position + 1, inProgress);
    return {"(SELECT " + inner.sql + " FROM " + q(target.name) + " " + y + " WHERE " + y +
                ".\"id\" = " + alias + "." + q(columnOf(field)) + ")",
            inner.type};
  }
  if (field.type == FieldType::Lines) {
    const Entity& target = targetOf(field);
    std::string from = "FROM " + q(target.name) + " " + x + " WHERE " + x +
                       ".\"parent_id\" = " + alias + ".\"id\"";
    return aggregateOver(fn, target, x, from, name, segments, position, inProgress);
  }
  if (field.type == FieldType::Ref && field.many) {
    const Entity& target = targetOf(field);
    std::string y = newAlias();
    // x is the row of the list and y the row of the join table that ties it to the current one:
    // from_id holds this side, to_id the target.
    std::string from = "FROM " + q(target.name) + " " + x + " JOIN " + q(joinTable(entity, field)) +
                       " " + y + " ON " + y + ".\"to_id\" = " + x + ".\"id\" WHERE " + y +
                       ".\"from_id\" = " + alias + ".\"id\"";
    return aggregateOver(fn, target, x, from, name, segments, position, inProgress);
  }
  throw FormulaError(fn + " needs a list, e.g. " + fn +
                     "(lines.amount); for two values use + or min(a, b)");
}

// Expects a FROM clause that already names its rows listAlias, because the value is compiled
// against that alias.
Compiled FormulaCompiler::aggregateOver(const std::string& fn, const Entity& listEntity,
                                        const std::string& listAlias, const std::string& from,
                                        const std::string& listName, const Json& segments,
                                        std::size_t position, const InProgress& inProgress) {
  if (position + 1 >= segments.size()) {
    if (fn == "count") return {"(SELECT count(*) " + from + ")", FieldType::Integer};
    throw FormulaError(fn + " needs a field of the list, e.g. " + fn + "(" + listName + ".amount)");
  }
  // The rest of the path must give one value per list row. It may pass through single links, but
  // scalar() refuses a second list.
  Compiled v = scalar(listEntity, listAlias, segments, position + 1, inProgress);
  // Counts the rows whose value is not NULL, unlike the bare count above, which counts them all.
  if (fn == "count") return {"(SELECT count(" + v.sql + ") " + from + ")", FieldType::Integer};
  if (fn == "sum") {
    needNumber(v, "sum");
    FieldType type = v.type == FieldType::Money     ? FieldType::Money
                     : v.type == FieldType::Integer ? FieldType::Integer
                                                    : FieldType::Decimal;
    // SQL's sum over no rows is NULL; here an empty list adds up to 0. avg, min and max stay NULL
    // for it.
    return {"(SELECT coalesce(sum(" + v.sql + "), 0) " + from + ")", type};
  }
  if (fn == "avg") {
    needNumber(v, "avg");
    // An average of cents may have a fraction: 100 and 101 give 100.5, which is rounded to 101.
    if (v.type == FieldType::Money)
      return {"(SELECT CAST(round(avg(" + v.sql + ")) AS INTEGER) " + from + ")", FieldType::Money};
    return {"(SELECT avg(" + v.sql + ") " + from + ")", FieldType::Decimal};
  }
  // Only min and max are left here, and they keep the type of the value.
  if (v.type == FieldType::Boolean) throw FormulaError(fn + " needs numbers, dates or text");
  return {"(SELECT " + fn + "(" + v.sql + ") " + from + ")", v.type};
}

}  // namespace corvanta::detail
