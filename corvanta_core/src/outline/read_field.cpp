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

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvanta::detail {
namespace {

constexpr const char* kTypesMessage =
    "\" is not a type. types: text, long_text, integer, decimal, money, percent, boolean, date, "
    "datetime, email, phone, url, choice, file, image";

// Splits where `isSeparator` says; pieces normalised, empty ones dropped.
template <typename IsSeparator>
OutlineNames namesBetween(std::string_view text, const IsSeparator& isSeparator, TextPool& pool) {
  PooledNames names(
      pool, static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isSeparator)) + 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSeparator(text[i])) continue;
    names.addNormalised(text.substr(start, i - start));
    start = i + 1;
  }
  return names.names();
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

std::string_view withoutOneBlank(std::string_view text) {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The bytes of a field name: 1 a lower-case letter or digit, 2 "_", 0 any
// other.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
  kinds['_'] = 2;
  return kinds;
}();

// The name a token begins with ([a-z][a-z0-9_]*), and whether it is normal
// as it stands: no doubled or trailing underscore, not too long.
struct LeadingName {
  std::size_t length = 0;
  bool normal = false;
};

LeadingName leadingName(std::string_view token) {
  if (token.empty() || token[0] < 'a' || token[0] > 'z') return {};
  std::size_t at = 1;
  // A byte's kind and the one before it share the bit 2 only for "__".
  std::uint8_t pairs = 0;
  std::uint8_t before = 1;
  for (; at < token.size(); ++at) {
    const std::uint8_t kind = kNameBytes[static_cast<unsigned char>(token[at])];
    if (kind == 0) break;
    pairs |= kind & before;
    before = kind;
  }
  return {at, (pairs & 2) == 0 && before != 2 && at <= kMaxNameLength};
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

// The note of the entity's field of that name, else of its states of that
// name; null when neither has it.
std::optional<OutlineText>* noteOfName(OutlineEntity& entity, std::string_view name) {
  for (OutlineField& field : entity.fields) {
    if (field.name.size() == name.size() && field.name == name) return &field.note;
  }
  if (entity.states && entity.states->name == name) return &entity.states->note;
  return nullptr;
}

Problem readStates(std::string_view name, std::string_view inner, OutlineEntity& entity,
                   TextPool& pool) {
  const std::size_t bar = inner.find('|');
  OutlineStates states;
  states.name = normaliseName(name);
  states.order = namesBetween(inner.substr(0, bar), isStateArrow, pool);
  if (states.order.empty()) return "a status needs at least one state";
  if (bar != std::string_view::npos) states.side = namesBetween(inner.substr(bar + 1), isBar, pool);
  entity.states = std::move(states);
  return std::nullopt;
}

// Whether the text is lower-case letters and underscores only.
bool isTypeWord(std::string_view text) {
  for (const char c : text) {
    if ((c < 'a' || c > 'z') && c != '_') return false;
  }
  return true;
}

// The field of that name, made at the end of the entity's fields. The name
// is the leading name of a token in canonical form, which is already
// normal: the text before a token's mark is normalised, and the leading name
// ([a-z][a-z0-9_]*) reaches that mark.
OutlineField& addField(OutlineEntity& entity, std::string_view name, TypeWord type, bool required) {
  OutlineField& field = entity.fields.emplace_back();
  field.name = name;
  field.type = std::move(type);
  field.required = required;
  return field;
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
    const LeadingName target = leadingName(token.substr(targetAt));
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
      TypeWord type = typeFromWord(word == "auto" ? std::string_view("auto_number") : word);
      if (!isPlainType(type) && type != FieldType::AutoNumber) {
        return "\"" + std::string(word) + kTypesMessage;
      }
      addField(entity, name, std::move(type), required);
      return std::nullopt;
    }
  }
  if (marker == '\0') {
    addField(entity, name, FieldType::Text, required);
    return std::nullopt;
  }
  return "cannot read \"" + std::string(original) + "\"";
}

// Whether the text holds white space; as no white space character comes
// after the blank, most characters are passed over by one comparison.
bool hasSpace(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' && isSpace(c)) return true;
  }
  return false;
}

// Whether a trimmed token that begins with that name is in canonical form
// as the writer makes it, told from the name and the character after it: a
// normal name followed by the end, a last "*", or a mark whose rest holds
// no white space (a formula's rest only starts without one). False says
// nothing: canonicalToken decides.
bool isPlainlyCanonical(std::string_view clean, LeadingName leading) {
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

// Reads the token; `taken` holds at least the names the entity has.
Problem readToken(std::string_view token, OutlineEntity& entity, const TakenNames& taken,
                  TextPool& pool) {
  std::string storage;
  const std::string_view clean = trimmed(token);
  // The usual token is read with one look at its name; any other is first
  // brought into canonical form.
  const LeadingName leading = leadingName(clean);
  std::size_t nameLength = leading.length;
  std::string_view canonical = clean;
  if (!isPlainlyCanonical(clean, leading)) {
    canonical = canonicalToken(clean, storage);
    nameLength = leadingNameLength(canonical);
  }
  const std::string_view name = canonical.substr(0, nameLength);
  if (nameLength > 0 && taken.mayHold(name) && hasName(entity, name)) {
    return entity.name + "." + std::string(name) + " is listed twice";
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

Problem readField(std::string_view token, OutlineEntity& entity, TakenNames& taken,
                  TextPool& pool) {
  const std::size_t before = entity.fields.size();
  Problem problem = readToken(token, entity, taken, pool);
  // A token read without a problem adds a field or gives the states.
  if (entity.fields.size() > before) {
    taken.add(entity.fields.back().name);
  } else if (!problem && entity.states) {
    taken.add(entity.states->name);
  }
  return problem;
}

void placeComments(std::vector<std::string_view>& texts, OutlineEntity& entity, TextPool& pool) {
  if (entity.fields.empty() && !entity.states) return;
  // The texts kept for the entity are moved to the front, in their order.
  std::size_t kept = 0;
  std::optional<OutlineText>* target = nullptr;
  // The open target's lines joined by line feeds in the pool, `pieces` of
  // them.
  std::size_t pieces = 0;
  auto open = [&](std::optional<OutlineText>* named) {
    target = named;
    pool.begin();
  };
  auto add = [&](std::string_view piece) {
    if (pieces++ > 0) pool.append('\n');
    pool.append(piece);
  };
  auto close = [&] {
    if (target) {
      std::string_view note = pool.finish();
      while (!note.empty() && isSpace(note.back())) note.remove_suffix(1);
      if (note.empty()) {
        *target = std::nullopt;
      } else {
        *target = OutlineText::inPool(note);
      }
    }
    target = nullptr;
    pieces = 0;
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    const std::string_view s = withoutOneBlank(text);
    if (target && s.starts_with("  ")) {
      add(s.substr(2));
      continue;
    }
    // Empty lines inside a field note: they stay with it when the note goes
    // on after them.
    if (target && trimmed(s).empty()) {
      std::size_t next = i;
      while (next < texts.size() && trimmed(texts[next]).empty()) ++next;
      if (next < texts.size() && withoutOneBlank(texts[next]).starts_with("  ")) {
        for (std::size_t blank = i; blank < next; ++blank) add({});
        i = next - 1;
        continue;
      }
    }
    std::optional<scan::FieldNote> note;
    if (s.find('\n') == std::string_view::npos) {
      note = scan::fieldNote(s);
    } else if (auto m = matchOf(outlinePatterns().fieldNote, s)) {
      note = scan::FieldNote{m->str(1), m->str(2)};
    }
    std::optional<OutlineText>* named = nullptr;
    if (note) named = noteOfName(entity, note->name);
    if (named) {
      close();
      open(named);
      add(note->text);
      continue;
    }
    close();
    texts[kept++] = text;
  }
  close();
  texts.resize(kept);
}

}  // namespace corvanta::detail
