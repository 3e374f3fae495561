#include <algorithm>

#include "compiler.h"

namespace corvanta {

bool isNumericType(std::string_view type) {
  return type == "integer" || type == "decimal" || type == "percent" || type == "money";
}

std::string valueType(const Field& field) {
  const std::string& type = field.type;
  if (type == "integer" || type == "auto_number") return "integer";
  if (type == "decimal" || type == "percent" || type == "money" || type == "boolean" ||
      type == "date" || type == "datetime")
    return type;
  if (type == "formula") return field.result.value_or("text");
  return "text";
}

namespace detail {

void needBool(const Compiled& value, const std::string& name) {
  if (value.type != "boolean") throw FormulaError(name + " needs a yes/no value, such as a comparison");
}

void needNumber(const Compiled& value, const std::string& name) {
  if (!isNumericType(value.type)) throw FormulaError(name + " needs numbers, not " + value.type);
}

void needDate(const Compiled& value, const std::string& name) {
  if (!isDateLike(value.type)) throw FormulaError(name + " needs a date, not " + value.type);
}

bool isDateLike(const std::string& type) { return type == "date" || type == "datetime"; }

std::string money(const Compiled& value) {
  return value.type == "money" ? value.sql : "(" + value.sql + " * 100)";
}

std::string asText(const Compiled& value) {
  // printf turns a missing value into "0.00", so a missing amount is tested first.
  if (value.type == "money")
    return "(CASE WHEN " + value.sql + " IS NULL THEN '' ELSE printf('%.2f', " + value.sql +
           " / 100.0) END)";
  if (value.type == "boolean") return "(CASE WHEN " + value.sql + " THEN 'yes' ELSE 'no' END)";
  return "coalesce(CAST(" + value.sql + " AS TEXT), '')";
}

std::vector<Compiled> unify(const std::string& name, std::vector<Compiled> values) {
  auto all = [&](auto predicate) {
    return std::all_of(values.begin(), values.end(), [&](const Compiled& v) { return predicate(v.type); });
  };
  if (values.empty() || all([&](const std::string& t) { return t == values[0].type; })) return values;
  if (all([](const std::string& t) { return isNumericType(t); })) {
    bool anyMoney = std::any_of(values.begin(), values.end(), [](auto& v) { return v.type == "money"; });
    bool allInteger = all([](const std::string& t) { return t == "integer"; });
    for (Compiled& v : values) {
      if (anyMoney) {
        v = {money(v), "money"};
      } else {
        v.type = allInteger ? "integer" : "decimal";
      }
    }
    return values;
  }
  if (all([](const std::string& t) { return isDateLike(t); })) {
    for (Compiled& v : values) v.type = "datetime";
    return values;
  }
  std::vector<std::string> types;
  for (const Compiled& v : values) {
    if (std::find(types.begin(), types.end(), v.type) == types.end()) types.push_back(v.type);
  }
  std::string joined;
  for (const auto& t : types) joined += (joined.empty() ? "" : " and ") + t;
  throw FormulaError(name + " mixes " + joined);
}

Compiled additive(const std::string& op, const Compiled& a, const Compiled& b) {
  bool plus = op == "+";
  if (!plus && isDateLike(a.type) && isDateLike(b.type))
    return {"CAST(julianday(" + a.sql + ") - julianday(" + b.sql + ") AS INTEGER)", "integer"};
  if (isDateLike(a.type) && b.type == "integer") {
    std::string right = b.sql.starts_with("-") ? "(" + b.sql + ")" : b.sql;
    std::string days = "printf('%+d days', " + op + right + ")";
    if (a.type == "date") return {"date(" + a.sql + ", " + days + ")", "date"};
    return {"strftime('%Y-%m-%dT%H:%M:%fZ', " + a.sql + ", " + days + ")", "datetime"};
  }
  if (isDateLike(a.type) || isDateLike(b.type)) {
    throw FormulaError(plus ? "to move a date add a whole number of days: date + 7"
                            : "subtract two dates for the days between them, or a whole number of "
                              "days from a date");
  }
  if (a.type == "text" || b.type == "text")
    throw FormulaError(plus ? "to join text use concat(a, b)" : "cannot subtract text");
  if (isNumericType(a.type) && isNumericType(b.type)) {
    if (a.type == "money" || b.type == "money") {
      return {"(coalesce(" + money(a) + ", 0) " + op + " coalesce(" + money(b) + ", 0))", "money"};
    }
    std::string type = a.type == "integer" && b.type == "integer" ? "integer" : "decimal";
    return {"(coalesce(" + a.sql + ", 0) " + op + " coalesce(" + b.sql + ", 0))", type};
  }
  throw FormulaError(std::string(plus ? "cannot add " : "cannot subtract ") + a.type + " and " + b.type);
}

Compiled multiply(const Compiled& a, const Compiled& b) {
  if (!isNumericType(a.type) || !isNumericType(b.type))
    throw FormulaError("cannot multiply " + a.type + " and " + b.type);
  if (a.type == "money" && b.type == "money") throw FormulaError("cannot multiply two amounts of money");
  std::string type = a.type == "money" || b.type == "money"       ? "money"
                     : a.type == "integer" && b.type == "integer" ? "integer"
                                                                  : "decimal";
  return {"(" + a.sql + " * " + b.sql + ")", type};
}

Compiled divide(const Compiled& a, const Compiled& b) {
  if (!isNumericType(a.type) || !isNumericType(b.type))
    throw FormulaError("cannot divide " + a.type + " by " + b.type);
  if (a.type != "money" && b.type == "money") throw FormulaError("cannot divide a number by money");
  std::string type = a.type == "money" && b.type != "money" ? "money" : "decimal";
  return {"(1.0 * " + a.sql + " / " + b.sql + ")", type};
}

Compiled compare(const std::string& op, const Compiled& a, const Compiled& b) {
  std::string left = a.sql, right = b.sql;
  if (isNumericType(a.type) && isNumericType(b.type)) {
    if (a.type == "money" || b.type == "money") {
      left = money(a);
      right = money(b);
    }
  } else if (!(a.type == b.type || (isDateLike(a.type) && isDateLike(b.type)))) {
    throw FormulaError("cannot compare " + a.type + " with " + b.type);
  }
  return {"(" + left + " " + op + " " + right + ")", "boolean"};
}

}  // namespace detail
}  // namespace corvanta
