/*
 * Holds the type rules of formulas: which types an operation takes, what type it gives, and the
 * SQL text that computes it. A Compiled value pairs an SQL expression with its type; the need
 * functions reject wrong types, and additive, multiply, divide and compare build a new Compiled
 * from two. Money is counted in hundredths in the SQL, so a plain number that meets money in a sum
 * or comparison is scaled first. Combinations that do not fit throw FormulaError.
 */
#include <algorithm>

#include "compiler.h"

namespace corvanta {

bool isNumericType(FieldType type) {
  return type == FieldType::Integer || type == FieldType::Decimal || type == FieldType::Percent ||
         type == FieldType::Money;
}

// Reduces a field's type to the type its value has in a formula. An auto number counts as an
// integer, which lets it pass isNumericType; a formula field takes its declared result, or text
// without one.
TypeWord valueType(const Field& field) {
  switch (field.type) {
    case FieldType::Integer:
    case FieldType::AutoNumber:
      return FieldType::Integer;
    case FieldType::Decimal:
    case FieldType::Percent:
    case FieldType::Money:
    case FieldType::Boolean:
    case FieldType::Date:
    case FieldType::Datetime:
      return field.type;
    case FieldType::Formula:
      return field.result.value_or(FieldType::Text);
    default:
      return FieldType::Text;
  }
}

namespace detail {

void needBool(const Compiled& value, const std::string& name) {
  if (value.type != FieldType::Boolean)
    throw FormulaError(name + " needs a yes/no value, such as a comparison");
}

void needNumber(const Compiled& value, const std::string& name) {
  if (!isNumericType(value.type))
    throw FormulaError(name + " needs numbers, not " + value.type.str());
}

void needDate(const Compiled& value, const std::string& name) {
  if (!isDateLike(value.type)) throw FormulaError(name + " needs a date, not " + value.type.str());
}

bool isDateLike(FieldType type) { return type == FieldType::Date || type == FieldType::Datetime; }

// A number 12.5 becomes 12.5 * 100 = 1250, the same scale as an amount of 12.50.
std::string money(const Compiled& value) {
  return value.type == FieldType::Money ? value.sql : "(" + value.sql + " * 100)";
}

std::string asText(const Compiled& value) {
  // printf turns a missing value into "0.00", so a missing amount is tested first.
  if (value.type == FieldType::Money)
    return "(CASE WHEN " + value.sql + " IS NULL THEN '' ELSE printf('%.2f', " + value.sql +
           " / 100.0) END)";
  // A missing yes/no value takes the ELSE branch and reads no.
  if (value.type == FieldType::Boolean)
    return "(CASE WHEN " + value.sql + " THEN 'yes' ELSE 'no' END)";
  return "coalesce(CAST(" + value.sql + " AS TEXT), '')";
}

// Brings the values to one common type or throws. Equal types stay as they are; with money among
// numbers all become money; other mixed numbers become decimal; dates mixed with datetimes become
// datetime, with their SQL unchanged.
std::vector<Compiled> unify(const std::string& name, std::vector<Compiled> values) {
  auto all = [&](auto predicate) {
    return std::all_of(values.begin(), values.end(),
                       [&](const Compiled& v) { return predicate(v.type); });
  };
  if (values.empty() || all([&](const TypeWord& t) { return t == values[0].type; })) return values;
  if (all([](const TypeWord& t) { return isNumericType(t); })) {
    bool anyMoney = std::any_of(values.begin(), values.end(),
                                [](auto& v) { return v.type == FieldType::Money; });
    bool allInteger = all([](const TypeWord& t) { return t == FieldType::Integer; });
    for (Compiled& v : values) {
      if (anyMoney) {
        v = {money(v), FieldType::Money};
      } else {
        v.type = allInteger ? FieldType::Integer : FieldType::Decimal;
      }
    }
    return values;
  }
  if (all([](const TypeWord& t) { return isDateLike(t); })) {
    for (Compiled& v : values) v.type = FieldType::Datetime;
    return values;
  }
  std::vector<std::string> types;
  for (const Compiled& v : values) {
    if (std::find(types.begin(), types.end(), v.type.str()) == types.end())
      types.push_back(v.type.str());
  }
  std::string joined;
  for (const auto& t : types) joined += (joined.empty() ? "" : " and ") + t;
  throw FormulaError(name + " mixes " + joined);
}

// A missing number counts as 0 here, so NULL + 5 gives 5, unlike in multiply, where it leaves the
// product missing. A date can be moved only when it stands on the left: date + 7 works, 7 + date
// is refused.
Compiled additive(const std::string& op, const Compiled& a, const Compiled& b) {
  bool plus = op == "+";
  // The difference of two dates is in days, and the cast drops the fraction: 1.9 days gives 1.
  if (!plus && isDateLike(a.type) && isDateLike(b.type))
    return {"CAST(julianday(" + a.sql + ") - julianday(" + b.sql + ") AS INTEGER)",
            FieldType::Integer};
  if (isDateLike(a.type) && b.type == FieldType::Integer) {
    // Without the parentheses, subtracting -3 would give --3, which starts a comment in SQL. The
    // %+d writes the sign in front of the days, as in +7 days.
    std::string right = b.sql.starts_with("-") ? "(" + b.sql + ")" : b.sql;
    std::string days = "printf('%+d days', " + op + right + ")";
    if (a.type == FieldType::Date) return {"date(" + a.sql + ", " + days + ")", FieldType::Date};
    return {"strftime('%Y-%m-%dT%H:%M:%fZ', " + a.sql + ", " + days + ")", FieldType::Datetime};
  }
  if (isDateLike(a.type) || isDateLike(b.type)) {
    throw FormulaError(plus ? "to move a date add a whole number of days: date + 7"
                            : "subtract two dates for the days between them, or a whole number of "
                              "days from a date");
  }
  if (a.type == FieldType::Text || b.type == FieldType::Text)
    throw FormulaError(plus ? "to join text use concat(a, b)" : "cannot subtract text");
  if (isNumericType(a.type) && isNumericType(b.type)) {
    if (a.type == FieldType::Money || b.type == FieldType::Money) {
      return {"(coalesce(" + money(a) + ", 0) " + op + " coalesce(" + money(b) + ", 0))",
              FieldType::Money};
    }
    FieldType type = a.type == FieldType::Integer && b.type == FieldType::Integer
                         ? FieldType::Integer
                         : FieldType::Decimal;
    return {"(coalesce(" + a.sql + ", 0) " + op + " coalesce(" + b.sql + ", 0))", type};
  }
  throw FormulaError(std::string(plus ? "cannot add " : "cannot subtract ") + a.type.str() +
                     " and " + b.type.str());
}

Compiled multiply(const Compiled& a, const Compiled& b) {
  if (!isNumericType(a.type) || !isNumericType(b.type))
    throw FormulaError("cannot multiply " + a.type.str() + " and " + b.type.str());
  // Two amounts would carry the factor 100 twice; one amount times a number keeps it once, as in
  // 1250 * 2 = 2500.
  if (a.type == FieldType::Money && b.type == FieldType::Money)
    throw FormulaError("cannot multiply two amounts of money");
  FieldType type = a.type == FieldType::Money || b.type == FieldType::Money ? FieldType::Money
                   : a.type == FieldType::Integer && b.type == FieldType::Integer
                       ? FieldType::Integer
                       : FieldType::Decimal;
  return {"(" + a.sql + " * " + b.sql + ")", type};
}

Compiled divide(const Compiled& a, const Compiled& b) {
  if (!isNumericType(a.type) || !isNumericType(b.type))
    throw FormulaError("cannot divide " + a.type.str() + " by " + b.type.str());
  if (a.type != FieldType::Money && b.type == FieldType::Money)
    throw FormulaError("cannot divide a number by money");
  // Money by a number stays money; money by money is a plain ratio, since the hundredths cancel:
  // 1000 / 400 = 2.5.
  FieldType type = a.type == FieldType::Money && b.type != FieldType::Money ? FieldType::Money
                                                                            : FieldType::Decimal;
  // The 1.0 forces real division, as SQLite would cut 7 / 2 to 3. Division by zero gives NULL
  // there, not an error.
  return {"(1.0 * " + a.sql + " / " + b.sql + ")", type};
}

// op goes into the SQL as it stands. Types must be equal, both numeric or both dates; when one of
// two numbers is money the other is scaled, so 12.50 > 12 compares 1250 with 1200.
Compiled compare(const std::string& op, const Compiled& a, const Compiled& b) {
  std::string left = a.sql, right = b.sql;
  if (isNumericType(a.type) && isNumericType(b.type)) {
    if (a.type == FieldType::Money || b.type == FieldType::Money) {
      left = money(a);
      right = money(b);
    }
  } else if (!(a.type == b.type || (isDateLike(a.type) && isDateLike(b.type)))) {
    throw FormulaError("cannot compare " + a.type.str() + " with " + b.type.str());
  }
  return {"(" + left + " " + op + " " + right + ")", FieldType::Boolean};
}

}  // namespace detail
}  // namespace corvanta
