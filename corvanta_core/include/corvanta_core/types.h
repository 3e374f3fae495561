#pragma once
// The vocabulary of field types: the fifteen plain types and the five special
// ones, their SQLite storage classes, which hold text, how a type is guessed
// from a field's name, which changes of type can lose values, and the SQL that
// converts a stored value from one type to another.
//
// Threading: pure functions over constant tables, safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// The plain types in the order in which lists of types are shown.
inline constexpr std::array<std::string_view, 15> kPlainTypes = {
    "text",    "long_text", "integer", "decimal", "money", "percent", "boolean", "date",
    "datetime", "email",    "phone",   "url",     "choice", "file",   "image"};

// The special types, after the plain ones in every full list of types.
inline constexpr std::array<std::string_view, 5> kSpecialTypes = {"ref", "lines", "auto_number",
                                                                  "status", "formula"};

bool isPlainType(std::string_view type);
// A plain or special type.
bool isFieldType(std::string_view type);

// The type a person's or the agent's type word stands for ("string" ->
// "text", "currency" -> "money"); a word that is no synonym stands for itself.
std::string typeFromWord(std::string_view word);

// The words that explain a type ("money" -> "an amount"); nothing for the
// types that have no description (choice, ref, lines, status, formula) and
// for words that are no type.
std::optional<std::string_view> typeHelp(std::string_view type);

// False for the six number types (integer, money, boolean, auto_number,
// decimal, percent); true for every other name, also names that are no type.
bool isTextLike(std::string_view type);

// "INTEGER", "REAL" or "TEXT".
std::string_view sqlType(std::string_view type);

// A better type for a field whose type was guessed as "text" or "decimal",
// from the words of its name ("unit_price", "decimal" -> "money"); any other
// guess is returned unchanged.
std::string refineType(std::string_view name, std::string_view guessed);

// Whether converting stored values from one type to the other can lose them.
bool isLossy(std::string_view from, std::string_view to);

// SQL that converts the stored value `value` (an SQL expression, usually a
// quoted column name) from one type to the other; nothing when the stored
// form stays as it is. Texts that do not read as the target become NULL.
std::optional<std::string> convertExpr(std::string_view from, std::string_view to,
                                       std::string_view value);

}  // namespace corvanta
