/*
 * Answers help lookups for outline keywords, field type words and formula functions. Keywords and
 * functions come from two constant tables searched from the front by exact, case-sensitive match;
 * type words go through the field type enum, apart from two settled by hand. A word the tables
 * lack gives nullopt, and the texts returned from them are views of string literals, so they stay
 * valid for the whole run.
 */
#include "corvanta_core/outline/help.h"

#include <utility>

#include "corvanta_core/types.h"

namespace corvanta {
namespace {

// The size must follow the number of entries: too small does not compile, while too large adds
// pairs with an empty key, and an empty word would then find an empty help text instead of
// nullopt.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kKeywords = {{
    {"app", "the app's name"},
    {"transition", "transition name: from>to when condition, requires fields"},
    {"rule", "rule name: check else \"message\": checked on every save"},
    {"list", "list: columns; sort field or -field; group by field"},
    {"view", "view name [list|board]: columns; when filter; sort; on home"},
    {"summary", "summary name [chart]: measure of entity; by field; when filter"},
    {"master", "master: lasting things, like customers or products"},
    {"document", "document: numbered and dated, like orders or jobs"},
    {"log", "log: dated entries, like payments"},
    {"line", "line of parent: the line items of a document"},
    {"when", "a condition that must hold"},
    {"requires", "fields that must be filled first"},
    {"sort", "sort field, or -field for highest or newest first"},
    {"group", "group by a choice, status, yes/no or link field"},
    {"by", "group by a field; month(date) for a date"},
    {"of", "the entity whose records are measured"},
    {"else", "the message shown when the check fails"},
    {"on home", "also shown on Home"},
}};

// The count 23 is also part of the return type of functionHelps, so adding or removing a function
// changes both.
constexpr std::array<FunctionHelp, 23> kFunctions = {{
    {"if", "if(condition, then, else)"},
    {"coalesce", "coalesce(a, b, ...): the first that is filled"},
    {"is_blank", "is_blank(x): yes when x is empty"},
    {"round", "round(x, places)"},
    {"abs", "abs(x)"},
    {"floor", "floor(x)"},
    {"ceil", "ceil(x)"},
    {"min", "min(a, b)"},
    {"max", "max(a, b)"},
    {"sum", "sum(lines.amount): over line items, or a summary's total"},
    {"count", "count(lines), or count of records in a summary"},
    {"avg", "avg(lines.amount)"},
    {"concat", "concat(a, b, ...)"},
    {"upper", "upper(text)"},
    {"lower", "lower(text)"},
    {"len", "len(text)"},
    {"contains", "contains(text, part)"},
    {"today", "today(): the date today"},
    {"now", "now(): the date and time now"},
    {"days_between", "days_between(from, to)"},
    {"add_days", "add_days(date, n)"},
    {"year", "year(date)"},
    {"month", "month(date)"},
}};

}  // namespace

// The key "on home" holds a blank, so it is found only when both words are passed as one; "on" or
// "home" alone gives nullopt.
std::optional<std::string_view> keywordHelp(std::string_view word) {
  for (const auto& [key, help] : kKeywords) {
    if (key == word) return help;
  }
  return std::nullopt;
}

std::optional<std::string_view> typeWordHelp(std::string_view word) {
  // The outline writes an automatic number as "auto"; the stored type word
  // auto_number is explained by nothing.
  if (word == "auto") return "numbered for you";
  // Has to stand before the enum lookup, which would otherwise be asked about the stored word.
  if (word == "auto_number") return std::nullopt;
  return typeHelp(enumFromText<FieldType>(word));
}

// Hands out the table itself by reference, without a copy, in the order written above.
const std::array<FunctionHelp, 23>& functionHelps() { return kFunctions; }

std::optional<std::string_view> functionHelp(std::string_view name) {
  // Compares the bare name, so "round" is found but "round(" is not.
  for (const FunctionHelp& function : kFunctions) {
    if (function.name == name) return function.help;
  }
  return std::nullopt;
}

}  // namespace corvanta
