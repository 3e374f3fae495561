/*
 * Maps type words to field types, refines a guessed type by the field's name, and gives the
 * storage type and the SQL for moving values from one type to another. The word tables are built
 * at compile time; knownTypeOfWord searches them and typeFromWord wraps its answer, keeping a word
 * that is not known. For a change of type, convertExpr picks fromText or fromNumber by isTextLike,
 * while isLossy tells separately whether the change can drop information. Nothing here keeps state
 * or runs SQL: expressions go back to the caller as strings.
 */
#include "corvanta_core/types.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "corvanta_core/naming.h"
#include "type_words.h"

namespace corvanta {
namespace {

// Compares whole words, so hotel does not count as tel.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  for (std::string_view item : list) {
    if (item == word) return true;
  }
  return false;
}

// A new word must start with a lower-case letter, be no longer than kLongestTypeWord and fit in
// its group, or kTypeWordGroups no longer compiles.
constexpr std::array<std::pair<std::string_view, FieldType>, 41> kTypeWords = {{
    {"string", FieldType::Text},        {"str", FieldType::Text},
    {"varchar", FieldType::Text},       {"char", FieldType::Text},
    {"short_text", FieldType::Text},    {"textarea", FieldType::LongText},
    {"memo", FieldType::LongText},      {"notes", FieldType::LongText},
    {"paragraph", FieldType::LongText}, {"longtext", FieldType::LongText},
    {"int", FieldType::Integer},        {"whole", FieldType::Integer},
    {"count", FieldType::Integer},      {"number", FieldType::Decimal},
    {"float", FieldType::Decimal},      {"double", FieldType::Decimal},
    {"numeric", FieldType::Decimal},    {"real", FieldType::Decimal},
    {"currency", FieldType::Money},     {"price", FieldType::Money},
    {"amount", FieldType::Money},       {"percentage", FieldType::Percent},
    {"bool", FieldType::Boolean},       {"yes_no", FieldType::Boolean},
    {"checkbox", FieldType::Boolean},   {"flag", FieldType::Boolean},
    {"timestamp", FieldType::Datetime}, {"date_time", FieldType::Datetime},
    {"telephone", FieldType::Phone},    {"mobile", FieldType::Phone},
    {"link", FieldType::Url},           {"website", FieldType::Url},
    {"enum", FieldType::Choice},        {"select", FieldType::Choice},
    {"dropdown", FieldType::Choice},    {"picklist", FieldType::Choice},
    {"option", FieldType::Choice},      {"options", FieldType::Choice},
    {"attachment", FieldType::File},    {"photo", FieldType::Image},
    {"picture", FieldType::Image},
}};

struct KnownTypeWord {
  std::string_view word;
  FieldType type = FieldType::Unknown;
};

// Every word typeFromWord knows, synonyms and the types' own words (the two
// share none), all of lower-case letters and underscores.
constexpr std::size_t kKnownTypeWords = kTypeWords.size() + WordsOf<FieldType>::kWords.size();
constexpr auto kKnownTypeWordList = [] {
  std::array<KnownTypeWord, kKnownTypeWords> words{};
  std::size_t count = 0;
  for (const auto& [synonym, type] : kTypeWords) words[count++] = KnownTypeWord{synonym, type};
  const auto& own = WordsOf<FieldType>::kWords;
  for (std::size_t i = 0; i < own.size(); ++i) {
    // The index becomes the type, so kWords has to list its words in the order of the FieldType
    // values.
    words[count++] = KnownTypeWord{own[i], static_cast<FieldType>(i)};
  }
  return words;
}();

// The known words grouped by length and first letter, as places in the list
// above: a word is compared with the one to three of its group only.
constexpr std::size_t kLongestTypeWord = 11;
constexpr std::size_t kMostOfOneGroup = 3;
struct TypeWordGroup {
  std::uint8_t count = 0;
  std::array<std::uint8_t, kMostOfOneGroup> at{};
};
// Evaluated at compile time, so a bad index stops the build. photo and price both have five
// letters and start with p, so both land in groups[5][15]. A word longer than kLongestTypeWord
// would index past the outer array. Places are stored as bytes, so the list must not grow past 256
// words: the cast would wrap silently.
constexpr auto kTypeWordGroups = [] {
  std::array<std::array<TypeWordGroup, 26>, kLongestTypeWord + 1> groups{};
  for (std::size_t i = 0; i < kKnownTypeWordList.size(); ++i) {
    const std::string_view word = kKnownTypeWordList[i].word;
    TypeWordGroup& group = groups[word.size()][static_cast<std::size_t>(word[0] - 'a')];
    // Past the room a group has, the index is out of range: no constant.
    group.at[group.count++] = static_cast<std::uint8_t>(i);
  }
  return groups;
}();

// Types without an entry, such as Choice or Ref, get no help from typeHelp.
constexpr std::array<std::pair<FieldType, std::string_view>, 15> kTypeHelp = {{
    {FieldType::Text, "text"},
    {FieldType::LongText, "text over several lines"},
    {FieldType::Integer, "a whole number"},
    {FieldType::Decimal, "a number"},
    {FieldType::Money, "an amount"},
    {FieldType::Percent, "a percentage"},
    {FieldType::Boolean, "yes or no"},
    {FieldType::Date, "a date"},
    {FieldType::Datetime, "a date and time"},
    {FieldType::Email, "an email address"},
    {FieldType::Phone, "a phone number"},
    {FieldType::Url, "a web address"},
    {FieldType::File, "a file"},
    {FieldType::Image, "an image"},
    {FieldType::AutoNumber, "numbered for you"},
}};

constexpr std::array<std::string_view, 11> kMoneyWords = {
    "price",   "cost",   "amount", "total",   "subtotal", "fee",
    "balance", "salary", "budget", "deposit", "payment"};
constexpr std::array<std::string_view, 2> kPercentWords = {"percent", "percentage"};
constexpr std::array<std::string_view, 6> kPhoneWords = {"phone", "mobile", "telephone",
                                                         "tel",   "cell",   "fax"};
constexpr std::array<std::string_view, 4> kUrlWords = {"url", "website", "homepage", "link"};
constexpr std::array<std::string_view, 4> kLongTextWords = {"notes", "comments", "remarks",
                                                            "address"};
constexpr std::array<std::string_view, 7> kImageWords = {"photo", "photos", "picture",  "image",
                                                         "logo",  "avatar", "thumbnail"};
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

// The first match wins, so the order of the tests decides names that fit several lists. A name
// with the words email and address is Email, as that test comes before the long-text list that
// holds address. A name with photo and url is Url, and payment_date is Date because endings are
// tested before the money words. Moving a test changes the type of such names.
FieldType refineText(std::string_view name) {
  const std::vector<std::string_view> words = nameWords(name);
  const std::array<std::string_view, 1> email = {"email"};
  const std::array<std::string_view, 1> value = {"value"};
  if (hasWord(words, email)) return FieldType::Email;
  if (hasWord(words, kPhoneWords)) return FieldType::Phone;
  if (hasWord(words, kUrlWords)) return FieldType::Url;
  if (hasWord(words, kLongTextWords)) return FieldType::LongText;
  if (hasWord(words, kImageWords)) return FieldType::Image;
  if (hasWord(words, kFileWords)) return FieldType::File;
  // The ending is tested with its underscore, so candidate and update are not taken for dates.
  if (name == "date" || name.ends_with("_date") || name == "birthday" || name == "deadline") {
    return FieldType::Date;
  }
  if (name.ends_with("_at")) return FieldType::Datetime;
  if (hasWord(words, kMoneyWords)) return FieldType::Money;
  // A field called just value ends as Text, while a longer name with value among its words becomes
  // Money.
  if (name != "value" && hasWord(words, value)) return FieldType::Money;
  if (hasWord(words, kQuantityWords)) return FieldType::Integer;
  if (name.starts_with("is_") || name.starts_with("has_") || name.starts_with("can_")) {
    return FieldType::Boolean;
  }
  return FieldType::Text;
}

bool isDecimalLike(FieldType type) {
  return type == FieldType::Decimal || type == FieldType::Percent;
}

// Accepts a trimmed text that has a digit and nothing but digits, points
// and minus signs.
std::string plainNumberTest(std::string_view value) {
  const std::string v(value);
  return "(trim(" + v + ") GLOB '*[0-9]*' AND trim(" + v + ") NOT GLOB '*[^0-9.-]*')";
}

// Text that does not fit the target becomes NULL, since no CASE here has an ELSE. The number test
// guards the casts because SQLite's CAST takes a leading number and drops the rest: 1,200 would
// turn into 1, but its comma fails the test and gives NULL.
std::optional<std::string> fromText(FieldType to, std::string_view value) {
  const std::string v(value);
  if (to == FieldType::Boolean) {
    return "CASE WHEN lower(trim(" + v + ")) IN ('true','yes','y','1') THEN 1 WHEN lower(trim(" +
           v + ")) IN ('false','no','n','0') THEN 0 END";
  }
  const std::string test = plainNumberTest(value);
  // Rounded first, as the cast alone would cut the fraction off: 7.6 becomes 8, not 7.
  if (to == FieldType::Integer) {
    return "CASE WHEN " + test + " THEN CAST(round(CAST(trim(" + v + ") AS REAL)) AS INTEGER) END";
  }
  // Money is held as whole hundredths, so 12.5 becomes 1250. Without the rounding, 19.99 * 100,
  // which comes out just below 1999 in floating point, would be cut to 1998.
  if (to == FieldType::Money) {
    return "CASE WHEN " + test + " THEN CAST(round(CAST(trim(" + v +
           ") AS REAL) * 100) AS INTEGER) END";
  }
  return "CASE WHEN " + test + " THEN CAST(trim(" + v + ") AS REAL) END";
}

// Expects two different types with a source that is not text-like, as convertExpr ensures. The
// order counts: text targets go first, then Boolean, then Money sources, so the later lines need
// not think of hundredths in the source.
std::optional<std::string> fromNumber(FieldType from, FieldType to, std::string_view value) {
  const std::string v(value);
  if (isTextLike(to)) {
    // Dividing by 100.0 keeps the fraction: 1250 prints as 12.50, where an integer division would
    // give 12.00.
    if (from == FieldType::Money) return "printf('%.2f', " + v + " / 100.0)";
    if (from == FieldType::Boolean) return "CASE " + v + " WHEN 0 THEN 'false' ELSE 'true' END";
    return "CAST(" + v + " AS TEXT)";
  }
  if (to == FieldType::Boolean) return "CASE WHEN " + v + " = 0 THEN 0 ELSE 1 END";
  // 1250 hundredths are 12.5, which rounds to 13; the next case keeps the 12.5.
  if (from == FieldType::Money && to == FieldType::Integer) {
    return "CAST(round(" + v + " / 100.0) AS INTEGER)";
  }
  if (from == FieldType::Money) return v + " / 100.0";
  if (to == FieldType::Money) return "CAST(round(" + v + " * 100) AS INTEGER)";
  if (to == FieldType::Integer) return "CAST(round(" + v + ") AS INTEGER)";
  // Both are stored as REAL with the same number, so there is nothing to rewrite.
  if (isDecimalLike(from) && isDecimalLike(to)) return std::nullopt;
  return "CAST(" + v + " AS REAL)";
}

}  // namespace

// Counts on the plain types having the lowest FieldType values, so their place in the enum
// matters.
bool isPlainType(FieldType type) { return static_cast<std::size_t>(type) < kPlainTypeCount; }

bool isFieldType(FieldType type) { return type != FieldType::Unknown; }

// The guards keep both indexes in range: an empty word has no first letter, a long one would pass
// the outer array, and another first character would miss the 26 letters. The match is exact, so
// Price is Unknown. For photo, price sits in the same group and drops out at its second letter.
FieldType knownTypeOfWord(std::string_view word) {
  if (word.empty() || word.size() > kLongestTypeWord || word[0] < 'a' || word[0] > 'z') {
    return FieldType::Unknown;
  }
  const TypeWordGroup& group =
      kTypeWordGroups[word.size()][static_cast<std::size_t>(word[0] - 'a')];
  for (std::size_t i = 0; i < group.count; ++i) {
    const KnownTypeWord& known = kKnownTypeWordList[group.at[i]];
    // The first letters are the same; the rest are compared in place, as
    // the words are short.
    bool same = true;
    for (std::size_t c = 1; same && c < word.size(); ++c) same = known.word[c] == word[c];
    if (same) return known.type;
  }
  return FieldType::Unknown;
}

TypeWord typeFromWord(std::string_view word) {
  const FieldType known = knownTypeOfWord(word);
  // Every own word of the types is in the table, so a word it lacks is one
  // that Unknown keeps.
  return known == FieldType::Unknown ? TypeWord::fromText(word) : TypeWord(known);
}

std::optional<std::string_view> typeHelp(FieldType type) {
  for (const auto& [known, help] : kTypeHelp) {
    if (known == type) return help;
  }
  return std::nullopt;
}

// Has to stay in step with sqlType: the types listed here are the ones stored as INTEGER or REAL,
// and the rest, Unknown included, are TEXT. A new numeric type left to the default would make
// convertExpr treat its values as text.
bool isTextLike(FieldType type) {
  switch (type) {
    case FieldType::Integer:
    case FieldType::Money:
    case FieldType::Boolean:
    case FieldType::AutoNumber:
    case FieldType::Decimal:
    case FieldType::Percent:
      return false;
    default:
      return true;
  }
}

std::string_view sqlType(FieldType type) {
  if (type == FieldType::Integer || type == FieldType::Money || type == FieldType::Boolean ||
      type == FieldType::AutoNumber) {
    return "INTEGER";
  }
  if (isDecimalLike(type)) return "REAL";
  return "TEXT";
}

// Only Decimal and Text are open to what the name says; another guess comes back unchanged. Money
// words are tested before percent words, so a Decimal with both amount and percent in its name is
// Money.
FieldType refineType(std::string_view name, FieldType guessed) {
  if (guessed == FieldType::Decimal) {
    const std::vector<std::string_view> words = nameWords(name);
    if (hasWord(words, kMoneyWords)) return FieldType::Money;
    if (hasWord(words, kPercentWords)) return FieldType::Percent;
    return FieldType::Decimal;
  }
  if (guessed == FieldType::Text) return refineText(name);
  return guessed;
}

// Going from one text-like type to another loses nothing, as the value is left alone. Money to
// Integer does lose: 1250, meaning 12.50, becomes 13.
bool isLossy(FieldType from, FieldType to) {
  if (isTextLike(from) && !isTextLike(to)) return true;
  if (to == FieldType::Boolean && from != FieldType::Boolean) return true;
  return to == FieldType::Integer &&
         (from == FieldType::Decimal || from == FieldType::Percent || from == FieldType::Money);
}

// An empty answer means the stored value can stay: the types are equal, both text-like, or Decimal
// and Percent, and such pairs share their sqlType. The value is pasted into the SQL as it stands,
// in fromText more than once, so it must be an SQL expression such as a column name.
std::optional<std::string> convertExpr(FieldType from, FieldType to, std::string_view value) {
  if (from == to) return std::nullopt;
  if (isTextLike(from)) {
    if (isTextLike(to)) return std::nullopt;
    return fromText(to, value);
  }
  return fromNumber(from, to, value);
}

}  // namespace corvanta
