#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/types.h"
#include "normal_name.h"
#include "outline/line_scan.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/text_pool.h"
#include "outline/token_shapes.h"
#include "type_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace corvanta::detail {
namespace {

constexpr const char* kTypesMessage =
    "\" is not a type. types: text, long_text, integer, decimal, money, percent, boolean, date, "
    "datetime, email, phone, url, choice, file, image";

// Splits where `isSeparator` says, at most `separators` times; pieces
// normalised, empty ones dropped. Not namesAtCommas on purpose: an option
// or a state that normalises to nothing is dropped here, where a column or
// a required field stays as the empty name.
// With `plain`, the text holds lower-case letters, digits and separators
// only, so that a piece is normal when it is neither empty nor too long.
template <typename IsSeparator>
OutlineNames namesBetween(std::string_view text, const IsSeparator& isSeparator,
                          std::size_t separators, TextPool& pool, bool plain = false) {
  // The text is kept once, and a piece that is normal already, as most
  // are, is a view into it.
  const std::string_view kept = pool.keep(text);
  PooledNames names(pool, separators + 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= kept.size(); ++i) {
    if (i < kept.size() && !isSeparator(kept[i])) continue;
    const std::string_view piece = kept.substr(start, i - start);
    const bool normal =
        plain ? !piece.empty() && piece.size() <= kMaxNameLength : isNormalName(piece);
    if (normal) {
      names.addKept(piece);
    } else if (const std::string name = normaliseName(piece); !name.empty()) {
      names.add(name);
    }
    start = i + 1;
  }
  return names.names();
}

template <typename IsSeparator>
OutlineNames namesBetween(std::string_view text, const IsSeparator& isSeparator, TextPool& pool,
                          bool plain = false) {
  return namesBetween(
      text, isSeparator,
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isSeparator)), pool, plain);
}

bool isOptionSeparator(char c) { return c == '|' || c == ','; }
bool isStateArrow(char c) { return c == '>'; }
bool isBar(char c) { return c == '|'; }

// The options of a choice bracket, split at "|" or ","; an option in single
// quotes is taken whole, as written; others are normalised. Empty ones are
// dropped.
OutlineNames choiceOptions(std::string_view text, TextPool& pool) {
  constexpr std::size_t npos = std::string_view::npos;
  // Without a quote, as most are, the options are the pieces between
  // separators.
  if (text.find('\'') == npos) return namesBetween(text, isOptionSeparator, pool);
  // The first separator, or the first character past blanks, from `from`;
  // npos when there is none.
  auto separatorFrom = [&](std::size_t from) {
    while (from < text.size() && text[from] != '|' && text[from] != ',') ++from;
    return from < text.size() ? from : npos;
  };
  auto pastBlanks = [&](std::size_t from) {
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
    return from < text.size() ? from : npos;
  };
  // Room for every option (a quoted one holding a separator makes the
  // count a little large).
  PooledNames options(
      pool,
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isOptionSeparator)) + 1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = separatorFrom(start);
    const std::size_t begin = pastBlanks(start);
    const std::size_t close =
        begin != npos && text[begin] == '\'' ? closingQuote(text, begin) : npos;
    const std::size_t after = close == npos ? npos : pastBlanks(close + 1);
    if (close != npos && (after == npos || text[after] == '|' || text[after] == ',')) {
      const std::string option = unquoted(text.substr(begin, close - begin + 1));
      if (!option.empty()) options.add(option);
      end = after;
    } else {
      options.addNormalised(text.substr(start, end == npos ? npos : end - start));
    }
    if (end == npos) break;
    start = end + 1;
  }
  return options.names();
}

// The name a token begins with ([a-z][a-z0-9_]*), and whether it is normal
// as it stands: no doubled or trailing underscore, not too long.
NameRun leadingName(std::string_view token) {
  if (token.empty() || token[0] < 'a' || token[0] > 'z') return {};
  return nameRunAt(token, 0);
}

std::size_t leadingNameLength(std::string_view token) { return leadingName(token).length; }

// The character after the leading name: what decides the token's form, as
// every form pattern has the name followed by its own mark ("(", "=", "->",
// "[", ":" or the end). '\0' at the end; 1 when there is no name.
char markerAfter(std::string_view token, std::size_t nameLength) {
  if (nameLength == 0) return 1;
  return nameLength < token.size() ? token[nameLength] : '\0';
}

bool hasName(const OutlineEntity& entity, std::string_view name) {
  return entity.field(name) != nullptr || (entity.states && entity.states->name == name);
}

// With `plain`, the states hold lower-case letters, digits, ">" and "|"
// only, so that the order's pieces need no test (namesBetween), and the
// side's neither when it holds no ">".
Problem readStates(std::string_view name, std::string_view inner, OutlineEntity& entity,
                   TextPool& pool, bool plain = false) {
  const std::size_t bar = inner.find('|');
  OutlineNames order = namesBetween(inner.substr(0, bar), isStateArrow, pool, plain);
  if (order.empty()) return "a status needs at least one state";
  OutlineStates& states = entity.states.emplace();
  // The name of a token in canonical form is normal already.
  states.name = name;
  states.order = std::move(order);
  if (bar != std::string_view::npos) {
    const std::string_view side = inner.substr(bar + 1);
    states.side =
        namesBetween(side, isBar, pool, plain && side.find('>') == std::string_view::npos);
  }
  return std::nullopt;
}

// Whether the text is lower-case letters and underscores only.
bool isTypeWord(std::string_view text) {
  for (const char c : text) {
    if ((c < 'a' || c > 'z') && c != '_') return false;
  }
  return true;
}

// The type of a token's type word ("auto" is short for auto_number), or
// Unknown.
FieldType tokenType(std::string_view word) {
  return knownTypeOfWord(word == "auto" ? std::string_view("auto_number") : word);
}

// The field of that name, made at the end of the entity's fields. The name
// is the leading name of a token in canonical form, which is already
// normal: the text before a token's mark is normalised, and the leading name
// ([a-z][a-z0-9_]*) reaches that mark. Every type a token gives is known.
OutlineField& addField(OutlineEntity& entity, std::string_view name, FieldType type,
                       bool required) {
  // Made in place from its first members, the rest taking their defaults:
  // made empty and then assigned, the name and type would each be made
  // twice, and the empty ones given up.
  return entity.fields.emplace_back(name, type, false, required);
}

// The forms after the formula test, for a token without its required mark;
// each form is the name followed by its own mark, read by hand. The field
// is made in place in the entity's list.
// The text between the brackets of a choice token whose "[" follows its
// leading name, or nothing when the token is no choice. Options without
// quotes end at the first "]", which must end the token; quoted ones, which
// may hold "]", are left to the shape scanner.
std::optional<std::string_view> choiceOptionsText(std::string_view token, std::size_t nameLength) {
  const std::string_view inner = token.substr(nameLength + 1);
  if (!inner.empty() && inner.find('\'') == std::string_view::npos &&
      inner.find(']') == inner.size() - 1) {
    return inner.substr(0, inner.size() - 1);
  }
  const auto choice = choiceToken(token);
  if (!choice) return std::nullopt;
  return token.substr(choice->options.begin, choice->options.end - choice->options.begin);
}

// `nameLength` is the token's leading name length, which its required mark
// never changes.
Problem readPlain(std::string_view token, std::size_t nameLength, std::string_view original,
                  bool required, OutlineEntity& entity, TextPool& pool) {
  const char marker = markerAfter(token, nameLength);
  const std::string_view name = token.substr(0, nameLength);
  if (marker == '-' && token.substr(nameLength, 2) == "->") {
    const std::size_t targetAt = nameLength + 2;
    const NameRun target = leadingName(token.substr(targetAt));
    const std::string_view rest = token.substr(targetAt + target.length);
    if (target.length > 0 && (rest.empty() || rest == "[]")) {
      OutlineField& field = addField(entity, name, FieldType::Ref, required);
      const std::string_view written = token.substr(targetAt, target.length);
      field.target = target.normal ? std::string(written) : normaliseName(written);
      field.many = !rest.empty();
      return std::nullopt;
    }
  }
  if (auto options = marker == '[' ? choiceOptionsText(token, nameLength) : std::nullopt) {
    OutlineField& field = addField(entity, name, FieldType::Choice, required);
    field.options = choiceOptions(*options, pool);
    return std::nullopt;
  }
  if (marker == ':' && nameLength + 1 < token.size()) {
    const std::string_view word = token.substr(nameLength + 1);
    if (isTypeWord(word)) {
      const FieldType type = tokenType(word);
      if (!isPlainType(type) && type != FieldType::AutoNumber) {
        return "\"" + std::string(word) + kTypesMessage;
      }
      addField(entity, name, type, required);
      return std::nullopt;
    }
  }
  if (marker == '\0') {
    addField(entity, name, FieldType::Text, required);
    return std::nullopt;
  }
  return "cannot read \"" + std::string(original) + "\"";
}

// Whether the text holds white space (isSpace passes over most characters
// by one comparison).
bool hasSpace(std::string_view text) { return std::any_of(text.begin(), text.end(), isSpace); }

// Whether a trimmed token that begins with that name is in canonical form
// as the writer makes it, told from the name and the character after it: a
// normal name followed by the end, a last "*", or a mark whose rest holds
// no white space (a formula's rest only starts without one). False says
// nothing: canonicalToken decides.
bool isPlainlyCanonical(std::string_view clean, NameRun leading) {
  const std::size_t nameLength = leading.length;
  if (nameLength == 0 || !leading.normal) return false;
  if (nameLength == clean.size()) return true;
  const std::string_view rest = clean.substr(nameLength + 1);
  switch (clean[nameLength]) {
    case '*':
      return rest.empty();
    case '=':
      return rest.empty() || !isSpace(rest.front());
    case ':':
    case '[':
    case '(':
      return !hasSpace(rest);
    case '-':
      return !rest.empty() && rest.front() == '>' && !hasSpace(rest);
    default:
      return false;
  }
}

// The token in canonical form (normaliseToken): the token itself when it is
// already so, which most are, else the text made in `storage`.
std::string_view canonicalToken(std::string_view token, std::string& storage) {
  const std::string_view clean = trimmed(token);
  const std::size_t marker = firstMarker(clean);
  std::string_view name = clean.substr(0, marker);
  if (marker == std::string_view::npos && name.ends_with('*')) name.remove_suffix(1);
  bool canonical = isNormalName(name);
  if (canonical && marker != std::string_view::npos) {
    const std::string_view rest = clean.substr(marker + 1);
    canonical = clean[marker] == '=' ? rest.empty() || !isSpace(rest.front()) : !hasSpace(rest);
  }
  if (canonical) return clean;
  storage = normaliseToken(token);
  return storage;
}

Problem listedTwice(const OutlineEntity& entity, std::string_view name) {
  return entity.name + "." + std::string(name) + " is listed twice";
}

// Reads any token, trimmed, which begins with the `leading` name; `taken`
// holds at least the names the entity has. The usual token is read with one
// look at its name; any other is first brought into canonical form.
Problem readToken(std::string_view clean, NameRun leading, OutlineEntity& entity,
                  const TakenNames& taken, TextPool& pool) {
  std::string storage;
  std::size_t nameLength = leading.length;
  std::string_view canonical = clean;
  if (!isPlainlyCanonical(clean, leading)) {
    canonical = canonicalToken(clean, storage);
    nameLength = leadingNameLength(canonical);
  }
  const std::string_view name = canonical.substr(0, nameLength);
  if (nameLength > 0 && taken.mayHold(name) && hasName(entity, name)) {
    return listedTwice(entity, name);
  }
  const char marker = markerAfter(canonical, nameLength);
  if (marker == '(') {
    // name(states): the first ")" closes the token.
    const std::size_t close = canonical.find(')', nameLength + 1);
    if (close == canonical.size() - 1) {
      return readStates(name, canonical.substr(nameLength + 1, close - nameLength - 1), entity,
                        pool);
    }
  }
  if (marker == '=' && nameLength + 1 < canonical.size()) {
    const std::string_view formula = canonical.substr(nameLength + 1);
    if (formula.find('\n') == std::string_view::npos) {
      if (auto error = formulaSyntaxError(formula)) return std::string(name) + ": " + *error;
      addField(entity, name, FieldType::Formula, false).formula = std::string(trimmed(formula));
      return std::nullopt;
    }
  }
  const bool required = !canonical.empty() && canonical.back() == '*';
  if (required) canonical.remove_suffix(1);
  return readPlain(canonical, nameLength, clean, required, entity, pool);
}

// A token of a usual form in canonical form, as the writer makes them: a
// normal name, then nothing, "*", ":<type word>", "[<options>]",
// "-><target>" (with "[]" for many), "=<formula>" or "(<states>)", each but
// the formula and the states with an optional last "*". What the full reading (readToken) would
// make of it, told in one look at the token.
struct UsualToken {
  enum class Form : std::uint8_t { Plain, Choice, Ref, Formula, States };
  std::string_view name;
  // The options between the brackets, the target, the formula or the
  // states.
  std::string_view body;
  // A choice's separators, at most.
  std::size_t separators = 0;
  // Whether the options or states hold only lower-case letters, digits and
  // separators.
  bool plain = false;
  // Where the token ends in the text read, and where the next one may
  // start: past its comma, or at the text's end.
  std::size_t end = 0;
  std::size_t next = 0;
  FieldType type = FieldType::Text;
  Form form = Form::Plain;
  bool required = false;
  bool many = false;
};

constexpr std::size_t npos = std::string_view::npos;

// The type word from `from`: the position past it, or npos when there is
// no word or it names no type a token may give (the full reading tells why).
// The word is taken as the run of name characters there: a digit that a
// run of letters and underscores would stop at ends no usual token, and no
// type word holds one, so that either way the token is not usual.
std::size_t readUsualType(std::string_view text, std::size_t from, UsualToken& token) {
  const std::size_t end = from + nameRunAt(text, from).length;
  if (end == from) return npos;
  token.type = tokenType(text.substr(from, end - from));
  if (!isPlainType(token.type) && token.type != FieldType::AutoNumber) return npos;
  return end;
}

// The bytes of a choice's options or of states: 2 a byte that ends the
// usual form (a quote, white space, or a bracket or "=" that the cut at
// commas would count), 0 a lower-case letter or digit, and for the others
// 1 for "|" and ",", 8 for "," too, 16 for ">" and 4 for any other.
enum : std::uint8_t {
  kOptionSeparator = 1,
  kEndsUsual = 2,
  kOtherByte = 4,
  kComma = 8,
  kArrow = 16
};
constexpr std::array<std::uint8_t, 256> kListBytes = [] {
  std::array<std::uint8_t, 256> kinds{};
  kinds.fill(kOtherByte);
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = 0;
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = 0;
  kinds['|'] = kOptionSeparator;
  kinds[','] = kOptionSeparator | kComma;
  kinds['>'] = kArrow;
  for (const char c : std::string_view("'([)]= \t\n\v\f\r")) {
    kinds[static_cast<unsigned char>(c)] = kEndsUsual;
  }
  return kinds;
}();

// The options or states from `from` up to the first `close`, which the
// cut at commas keeps in one piece: where the close is, or npos when there
// is none or a byte before it ends the usual form. `kinds` gathers the
// kinds of the bytes, `separators` counts the option separators.
std::size_t usualListEnd(std::string_view text, std::size_t from, char close, std::uint8_t& kinds,
                         std::size_t& separators) {
  std::size_t end = from;
  // Byte by byte, each looked up once, without a branch.
  for (; end < text.size() && text[end] != close; ++end) {
    const std::uint8_t kind = kListBytes[static_cast<unsigned char>(text[end])];
    kinds |= kind;
    separators += kind & kOptionSeparator;
  }
  if (end == text.size() || (kinds & kEndsUsual) != 0) return npos;
  return end;
}

// The options from `from` (past the "[") to the first "]": the position
// past it, or npos when the options hold what a choice in canonical form
// holds only in quoted options, or there is no "]".
std::size_t readUsualChoice(std::string_view text, std::size_t from, UsualToken& token) {
  std::uint8_t kinds = 0;
  const std::size_t end = usualListEnd(text, from, ']', kinds, token.separators);
  if (end == npos) return npos;
  token.form = UsualToken::Form::Choice;
  token.type = FieldType::Choice;
  token.body = text.substr(from, end - from);
  token.plain = (kinds & (kOtherByte | kArrow)) == 0;
  return end + 1;
}

// The states from `from` (past the "(") to the first ")", which must end
// the token: the position past it, or npos.
std::size_t readUsualStates(std::string_view text, std::size_t from, UsualToken& token) {
  std::uint8_t kinds = 0;
  std::size_t separators = 0;
  const std::size_t end = usualListEnd(text, from, ')', kinds, separators);
  if (end == npos) return npos;
  token.form = UsualToken::Form::States;
  token.type = FieldType::Status;
  token.body = text.substr(from, end - from);
  token.plain = (kinds & (kOtherByte | kComma)) == 0;
  return end + 1;
}

// After the "-" at `from - 1`: ">", a normal target name and maybe "[]".
std::size_t readUsualRef(std::string_view text, std::size_t from, UsualToken& token) {
  if (from + 1 >= text.size() || text[from] != '>') return npos;
  if (text[from + 1] < 'a' || text[from + 1] > 'z') return npos;
  const NameRun target = nameRunAt(text, from + 1);
  if (!target.normal) return npos;
  token.form = UsualToken::Form::Ref;
  token.type = FieldType::Ref;
  token.body = text.substr(from + 1, target.length);
  std::size_t end = from + 1 + target.length;
  token.many = end + 1 < text.size() && text[end] == '[' && text[end + 1] == ']';
  return token.many ? end + 2 : end;
}

// The bytes a formula's reading looks at.
constexpr StopMarks kFormulaMarks("\n'()[],");

// The formula from `from` (past the "="), up to the comma that the cut at
// commas makes (outside brackets and quotes) or the text's end; nothing for
// a formula that is empty, starts with white space, holds a line feed or
// closes a bracket it did not open.
bool readUsualFormula(std::string_view text, std::size_t from, UsualToken& token) {
  if (from >= text.size() || isSpace(text[from])) return false;
  int depth = 0;
  bool quoted = false;
  std::size_t cut = from;
  for (; cut < text.size(); ++cut) {
    cut = nextMark(text, cut, kFormulaMarks);
    if (cut == text.size()) break;
    const char c = text[cut];
    if (c == '\n') return false;
    if (c == '\'') quoted = !quoted;
    if (quoted || c == '\'') continue;
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth-- == 0) return false;
    if (c == ',' && depth == 0) break;
  }
  // A formula that is empty is no usual one.
  if (cut == from) return false;
  std::size_t end = cut;
  while (isSpace(text[end - 1])) --end;
  token.form = UsualToken::Form::Formula;
  token.type = FieldType::Formula;
  token.body = text.substr(from, end - from);
  token.end = end;
  token.next = cut < text.size() ? cut + 1 : cut;
  return true;
}

// The usual token at `at` of a text of field tokens, which the cut at
// commas (forEachField) makes a piece of its own: it ends at white space and
// a comma, or at the text's end. Fills `token`, which must be as made, and
// answers whether the token is usual; any other is read by the cut and
// readToken.
bool usualTokenAt(std::string_view text, std::size_t at, UsualToken& token) {
  if (at >= text.size() || text[at] < 'a' || text[at] > 'z') return false;
  const NameRun leading = nameRunAt(text, at);
  if (!leading.normal) return false;
  token.name = std::string_view(text.data() + at, leading.length);
  std::size_t end = at + leading.length;
  switch (end < text.size() ? text[end] : '\0') {
    case ':':
      end = readUsualType(text, end + 1, token);
      break;
    case '[':
      end = readUsualChoice(text, end + 1, token);
      break;
    case '-':
      end = readUsualRef(text, end + 1, token);
      break;
    case '=':
      return readUsualFormula(text, end + 1, token);
    case '(':
      end = readUsualStates(text, end + 1, token);
      break;
    default:
      break;
  }
  if (end == npos) return false;
  // States take no "*": the full reading finds no states in such a token.
  if (end < text.size() && text[end] == '*' && token.form != UsualToken::Form::States) {
    token.required = true;
    ++end;
  }
  token.end = end;
  while (end < text.size() && isSpace(text[end])) ++end;
  if (end == text.size()) {
    token.next = end;
    return true;
  }
  if (text[end] != ',') return false;
  // Past the comma and the blank after it, as the writer puts them.
  token.next = end + 1 < text.size() && text[end + 1] == ' ' ? end + 2 : end + 1;
  return true;
}

// The problem of a usual token's formula, or nothing.
Problem formulaProblem(const UsualToken& token) {
  if (auto error = formulaSyntaxError(token.body)) return std::string(token.name) + ": " + *error;
  return std::nullopt;
}

// The names of a usual choice token's options.
OutlineNames usualOptions(const UsualToken& token, TextPool& pool) {
  return namesBetween(token.body, isOptionSeparator, token.separators, pool, token.plain);
}

// Makes the usual token's field, after the tests of its name and formula;
// `taken` as readField takes it.
Problem readUsual(const UsualToken& token, OutlineEntity& entity, TakenNames& taken,
                  TextPool& pool) {
  const std::uint64_t bit = TakenNames::bit(token.name);
  if (taken.mayHoldBit(bit) && hasName(entity, token.name)) {
    return listedTwice(entity, token.name);
  }
  if (token.form == UsualToken::Form::Formula) {
    if (Problem problem = formulaProblem(token)) return problem;
  }
  if (token.form == UsualToken::Form::States) {
    Problem problem = readStates(token.name, token.body, entity, pool, token.plain);
    if (!problem) taken.addBit(bit);
    return problem;
  }
  taken.addBit(bit);
  OutlineField& field = addField(entity, token.name, token.type, token.required);
  switch (token.form) {
    case UsualToken::Form::Plain:
      break;
    case UsualToken::Form::Choice:
      field.options = usualOptions(token, pool);
      break;
    case UsualToken::Form::Ref:
      field.target.emplace(token.body);
      field.many = token.many;
      break;
    case UsualToken::Form::Formula:
      field.formula.emplace(token.body);
      break;
    case UsualToken::Form::States:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t TakenNames::bit(std::string_view name) {
  if (name.empty()) return 1;
  // The length and three characters, mixed by a multiplication whose top
  // six bits choose the bit.
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(name[i]) & 0xff; };
  const std::uint32_t key = (static_cast<std::uint32_t>(name.size()) & 0xff) |
                            at(name.size() - 1) << 8 | at(name.size() / 2) << 16 | at(0) << 24;
  return std::uint64_t{1} << ((key * 0x9E3779B1u) >> 26);
}

bool isChoiceToken(std::string_view token) {
  const std::size_t nameLength = leadingNameLength(token);
  return nameLength > 0 && nameLength < token.size() && token[nameLength] == '[' &&
         choiceOptionsText(token, nameLength).has_value();
}

Problem readField(std::string_view clean, OutlineEntity& entity, TakenNames& taken,
                  TextPool& pool) {
  if (UsualToken usual; usualTokenAt(clean, 0, usual) && usual.end == clean.size()) {
    return readUsual(usual, entity, taken, pool);
  }
  const NameRun leading = leadingName(clean);
  const std::size_t before = entity.fields.size();
  Problem problem = readToken(clean, leading, entity, taken, pool);
  // A token read without a problem adds a field or gives the states.
  if (entity.fields.size() > before) {
    taken.add(entity.fields.back().name);
  } else if (!problem && entity.states) {
    taken.add(entity.states->name);
  }
  return problem;
}

void readFields(std::string_view text, OutlineEntity& entity, TakenNames& taken, TextPool& pool,
                std::vector<std::string>& problems) {
  auto note = [&](Problem problem) {
    if (problem) problems.push_back(std::move(*problem));
  };
  // The usual tokens are read where they stand, each with its comma; the
  // cut at commas starts afresh after each, as it does after every comma
  // outside brackets and quotes.
  for (std::size_t at = 0;;) {
    while (at < text.size() && (isSpace(text[at]) || text[at] == ',')) ++at;
    if (at == text.size()) return;
    UsualToken usual;
    if (!usualTokenAt(text, at, usual)) {
      // From the first other token on, the cut and the full reading decide.
      return forEachField(text.substr(at), [&](std::string_view piece) {
        note(readField(piece, entity, taken, pool));
      });
    }
    note(readUsual(usual, entity, taken, pool));
    at = usual.next;
  }
}

}  // namespace corvanta::detail
