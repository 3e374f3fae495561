#pragma once
// The vocabulary of field types: the fifteen plain types and the five special
// ones, their SQLite storage classes, which hold text, how a type is guessed
// from a field's name, which changes of type can lose values, and the SQL that
// converts a stored value from one type to another.
//
// Threading: pure functions over constant tables, safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvanta_core/word.h"

namespace corvanta {

// The field types, plain ones first in the order in which lists of types are
// shown, then the special ones; Unknown holds a word that is no type.
enum class FieldType : std::uint8_t {
  Text,
  LongText,
  Integer,
  Decimal,
  Money,
  Percent,
  Boolean,
  Date,
  Datetime,
  Email,
  Phone,
  Url,
  Choice,
  File,
  Image,
  Ref,
  Lines,
  AutoNumber,
  Status,
  Formula,
  Unknown,
};

template <>
struct WordsOf<FieldType> {
  static constexpr std::array<std::string_view, 20> kWords = {
      "text",  "long_text", "integer", "decimal",     "money",  "percent", "boolean",
      "date",  "datetime",  "email",   "phone",       "url",    "choice",  "file",
      "image", "ref",       "lines",   "auto_number", "status", "formula"};
};

// A field type as stored: known, or the unknown word kept as it stands.
using TypeWord = Word<FieldType>;

inline constexpr std::size_t kPlainTypeCount = 15;

bool isPlainType(FieldType type);
// A plain or special type: anything but Unknown.
bool isFieldType(FieldType type);

// The type a person's or the agent's type word stands for ("string" ->
// text, "currency" -> money); a word that is no synonym stands for itself
// (Unknown keeps it).
TypeWord typeFromWord(std::string_view word);

// The words that explain a type (money -> "an amount"); nothing for the
// types that have no description (choice, ref, lines, status, formula) and
// for Unknown.
std::optional<std::string_view> typeHelp(FieldType type);

// False for the six number types (integer, money, boolean, auto_number,
// decimal, percent); true for every other type, Unknown included.
bool isTextLike(FieldType type);

// "INTEGER", "REAL" or "TEXT".
std::string_view sqlType(FieldType type);

// A better type for a field whose type was guessed as text or decimal, from
// the words of its name ("unit_price", decimal -> money); any other guess is
// returned unchanged.
FieldType refineType(std::string_view name, FieldType guessed);

// Whether converting stored values from one type to the other can lose them.
bool isLossy(FieldType from, FieldType to);

// SQL that converts the stored value `value` (an SQL expression, usually a
// quoted column name) from one type to the other; nothing when the stored
// form stays as it is. Texts that do not read as the target become NULL.
std::optional<std::string> convertExpr(FieldType from, FieldType to, std::string_view value);

}  // namespace corvanta
