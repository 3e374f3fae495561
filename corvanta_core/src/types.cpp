#include "corvanta_core/types.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "corvanta_core/naming.h"

namespace corvanta {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  for (std::string_view item : list) {
    if (item == word) return true;
  }
  return false;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kTypeWords = {{
    {"string", "text"},         {"str", "text"},          {"varchar", "text"},
    {"char", "text"},           {"short_text", "text"},   {"textarea", "long_text"},
    {"memo", "long_text"},      {"notes", "long_text"},   {"paragraph", "long_text"},
    {"longtext", "long_text"},  {"int", "integer"},       {"whole", "integer"},
    {"count", "integer"},       {"number", "decimal"},    {"float", "decimal"},
    {"double", "decimal"},      {"numeric", "decimal"},   {"real", "decimal"},
    {"currency", "money"},      {"price", "money"},       {"amount", "money"},
    {"percentage", "percent"},  {"bool", "boolean"},      {"yes_no", "boolean"},
    {"checkbox", "boolean"},    {"flag", "boolean"},      {"timestamp", "datetime"},
    {"date_time", "datetime"},  {"telephone", "phone"},   {"mobile", "phone"},
    {"link", "url"},            {"website", "url"},       {"enum", "choice"},
    {"select", "choice"},       {"dropdown", "choice"},   {"picklist", "choice"},
    {"option", "choice"},       {"options", "choice"},    {"attachment", "file"},
    {"photo", "image"},         {"picture", "image"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypeHelp = {{
    {"text", "text"},
    {"long_text", "text over several lines"},
    {"integer", "a whole number"},
    {"decimal", "a number"},
    {"money", "an amount"},
    {"percent", "a percentage"},
    {"boolean", "yes or no"},
    {"date", "a date"},
    {"datetime", "a date and time"},
    {"email", "an email address"},
    {"phone", "a phone number"},
    {"url", "a web address"},
    {"file", "a file"},
    {"image", "an image"},
    {"auto_number", "numbered for you"},
}};

constexpr std::array<std::string_view, 11> kMoneyWords = {
    "price", "cost", "amount", "total", "subtotal", "fee", "balance", "salary", "budget",
    "deposit", "payment"};
constexpr std::array<std::string_view, 2> kPercentWords = {"percent", "percentage"};
constexpr std::array<std::string_view, 6> kPhoneWords = {"phone", "mobile", "telephone",
                                                         "tel",   "cell",   "fax"};
constexpr std::array<std::string_view, 4> kUrlWords = {"url", "website", "homepage", "link"};
constexpr std::array<std::string_view, 4> kLongTextWords = {"notes", "comments", "remarks",
                                                            "address"};
constexpr std::array<std::string_view, 7> kImageWords = {
    "photo", "photos", "picture", "image", "logo", "avatar", "thumbnail"};
constexpr std::array<std::string_view, 4> kFileWords = {"attachment", "file", "pdf", "scan"};
constexpr std::array<std::string_view, 2> kQuantityWords = {"quantity", "qty"};

template <std::size_t N>
bool hasWord(const std::vector<std::string_view>& words,
             const std::array<std::string_view, N>& list) {
  for (std::string_view word : words) {
    if (contains(list, word)) return true;
  }
  return false;
}

std::string refineText(std::string_view name) {
  const std::vector<std::string_view> words = nameWords(name);
  const std::array<std::string_view, 1> email = {"email"};
  const std::array<std::string_view, 1> value = {"value"};
  if (hasWord(words, email)) return "email";
  if (hasWord(words, kPhoneWords)) return "phone";
  if (hasWord(words, kUrlWords)) return "url";
  if (hasWord(words, kLongTextWords)) return "long_text";
  if (hasWord(words, kImageWords)) return "image";
  if (hasWord(words, kFileWords)) return "file";
  if (name == "date" || name.ends_with("_date") || name == "birthday" || name == "deadline") {
    return "date";
  }
  if (name.ends_with("_at")) return "datetime";
  if (hasWord(words, kMoneyWords)) return "money";
  if (name != "value" && hasWord(words, value)) return "money";
  if (hasWord(words, kQuantityWords)) return "integer";
  if (name.starts_with("is_") || name.starts_with("has_") || name.starts_with("can_")) {
    return "boolean";
  }
  return "text";
}

bool isDecimalLike(std::string_view type) { return type == "decimal" || type == "percent"; }

// Accepts a trimmed text that has a digit and nothing but digits, points
// and minus signs.
std::string plainNumberTest(std::string_view value) {
  const std::string v(value);
  return "(trim(" + v + ") GLOB '*[0-9]*' AND trim(" + v + ") NOT GLOB '*[^0-9.-]*')";
}

std::optional<std::string> fromText(std::string_view to, std::string_view value) {
  const std::string v(value);
  if (to == "boolean") {
    return "CASE WHEN lower(trim(" + v + ")) IN ('true','yes','y','1') THEN 1 WHEN lower(trim(" +
           v + ")) IN ('false','no','n','0') THEN 0 END";
  }
  const std::string test = plainNumberTest(value);
  if (to == "integer") {
    return "CASE WHEN " + test + " THEN CAST(round(CAST(trim(" + v + ") AS REAL)) AS INTEGER) END";
  }
  if (to == "money") {
    return "CASE WHEN " + test + " THEN CAST(round(CAST(trim(" + v +
           ") AS REAL) * 100) AS INTEGER) END";
  }
  return "CASE WHEN " + test + " THEN CAST(trim(" + v + ") AS REAL) END";
}

std::optional<std::string> fromNumber(std::string_view from, std::string_view to,
                                      std::string_view value) {
  const std::string v(value);
  if (isTextLike(to)) {
    if (from == "money") return "printf('%.2f', " + v + " / 100.0)";
    if (from == "boolean") return "CASE " + v + " WHEN 0 THEN 'false' ELSE 'true' END";
    return "CAST(" + v + " AS TEXT)";
  }
  if (to == "boolean") return "CASE WHEN " + v + " = 0 THEN 0 ELSE 1 END";
  if (from == "money" && to == "integer") return "CAST(round(" + v + " / 100.0) AS INTEGER)";
  if (from == "money") return v + " / 100.0";
  if (to == "money") return "CAST(round(" + v + " * 100) AS INTEGER)";
  if (to == "integer") return "CAST(round(" + v + ") AS INTEGER)";
  if (isDecimalLike(from) && isDecimalLike(to)) return std::nullopt;
  return "CAST(" + v + " AS REAL)";
}

}  // namespace

bool isPlainType(std::string_view type) { return contains(kPlainTypes, type); }

bool isFieldType(std::string_view type) {
  return isPlainType(type) || contains(kSpecialTypes, type);
}

std::string typeFromWord(std::string_view word) {
  for (const auto& [synonym, type] : kTypeWords) {
    if (synonym == word) return std::string(type);
  }
  return std::string(word);
}

std::optional<std::string_view> typeHelp(std::string_view type) {
  for (const auto& [name, help] : kTypeHelp) {
    if (name == type) return help;
  }
  return std::nullopt;
}

bool isTextLike(std::string_view type) {
  return !(type == "integer" || type == "money" || type == "boolean" || type == "auto_number" ||
           type == "decimal" || type == "percent");
}

std::string_view sqlType(std::string_view type) {
  if (type == "integer" || type == "money" || type == "boolean" || type == "auto_number") {
    return "INTEGER";
  }
  if (type == "decimal" || type == "percent") return "REAL";
  return "TEXT";
}

std::string refineType(std::string_view name, std::string_view guessed) {
  if (guessed == "decimal") {
    const std::vector<std::string_view> words = nameWords(name);
    if (hasWord(words, kMoneyWords)) return "money";
    if (hasWord(words, kPercentWords)) return "percent";
    return "decimal";
  }
  if (guessed == "text") return refineText(name);
  return std::string(guessed);
}

bool isLossy(std::string_view from, std::string_view to) {
  if (isTextLike(from) && !isTextLike(to)) return true;
  if (to == "boolean" && from != "boolean") return true;
  return to == "integer" && (from == "decimal" || from == "percent" || from == "money");
}

std::optional<std::string> convertExpr(std::string_view from, std::string_view to,
                                       std::string_view value) {
  if (from == to) return std::nullopt;
  if (isTextLike(from)) {
    if (isTextLike(to)) return std::nullopt;
    return fromText(to, value);
  }
  return fromNumber(from, to, value);
}

}  // namespace corvanta
