#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/types.h"
#include "normal_name.h"
#include "outline/line_scan.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/token_shapes.h"

#include <algorithm>

namespace corvanta::detail {
namespace {

constexpr const char* kTypesMessage =
    "\" is not a type. types: text, long_text, integer, decimal, money, percent, boolean, date, "
    "datetime, email, phone, url, choice, file, image";

// Splits at the separator; pieces normalised, empty ones dropped.
std::vector<std::string> namesBetween(std::string_view text, char separator) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != separator) continue;
    std::string name = normaliseName(text.substr(start, i - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = i + 1;
  }
  return names;
}

// The options of a choice bracket, split at "|" or ","; an option in single
// quotes is taken whole, as written; others are normalised. Empty ones are
// dropped.
std::vector<std::string> choiceOptions(std::string_view text) {
  constexpr std::size_t npos = std::string_view::npos;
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
  std::vector<std::string> options;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = separatorFrom(start);
    std::string option;
    const std::size_t begin = pastBlanks(start);
    const std::size_t close =
        begin != npos && text[begin] == '\'' ? closingQuote(text, begin) : npos;
    const std::size_t after = close == npos ? npos : pastBlanks(close + 1);
    if (close != npos && (after == npos || text[after] == '|' || text[after] == ',')) {
      option = unquoted(text.substr(begin, close - begin + 1));
      end = after;
    } else {
      option = normaliseName(text.substr(start, end == npos ? npos : end - start));
    }
    if (!option.empty()) options.push_back(std::move(option));
    if (end == npos) break;
    start = end + 1;
  }
  return options;
}

std::string_view withoutOneBlank(std::string_view text) {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The length of the name a canonical token begins with ([a-z][a-z0-9_]*).
std::size_t leadingNameLength(std::string_view token) {
  if (token.empty() || token[0] < 'a' || token[0] > 'z') return 0;
  std::size_t at = 1;
  while (at < token.size() && ((token[at] >= 'a' && token[at] <= 'z') ||
                               (token[at] >= '0' && token[at] <= '9') || token[at] == '_')) {
    ++at;
  }
  return at;
}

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

Problem readStates(std::string_view name, std::string_view inner, OutlineEntity& entity) {
  const std::size_t bar = inner.find('|');
  OutlineStates states;
  states.name = normaliseName(name);
  states.order = namesBetween(inner.substr(0, bar), '>');
  if (states.order.empty()) return "a status needs at least one state";
  if (bar != std::string_view::npos) states.side = namesBetween(inner.substr(bar + 1), '|');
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

// The field of that name, made at the end of the entity's fields.
OutlineField& addField(OutlineEntity& entity, std::string_view name, TypeWord type, bool required) {
  OutlineField& field = entity.fields.emplace_back();
  field.name = normaliseName(name);
  field.type = std::move(type);
  field.required = required;
  return field;
}

// The forms after the formula test, for a token without its required mark;
// each form is the name followed by its own mark, read by hand. The field
// is made in place in the entity's list.
Problem readPlain(std::string_view token, std::string_view original, bool required,
                  OutlineEntity& entity) {
  const std::size_t nameLength = leadingNameLength(token);
  const char marker = markerAfter(token, nameLength);
  const std::string_view name = token.substr(0, nameLength);
  if (marker == '-' && token.substr(nameLength, 2) == "->") {
    const std::size_t targetAt = nameLength + 2;
    const std::size_t targetLength = leadingNameLength(token.substr(targetAt));
    const std::string_view rest = token.substr(targetAt + targetLength);
    if (targetLength > 0 && (rest.empty() || rest == "[]")) {
      OutlineField& field = addField(entity, name, FieldType::Ref, required);
      field.target = normaliseName(token.substr(targetAt, targetLength));
      field.many = !rest.empty();
      return std::nullopt;
    }
  }
  if (auto choice = marker == '[' ? choiceToken(token) : std::nullopt) {
    OutlineField& field = addField(entity, token.substr(choice->name.begin, choice->name.end),
                                   FieldType::Choice, required);
    field.options = choiceOptions(
        token.substr(choice->options.begin, choice->options.end - choice->options.begin));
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
    canonical = clean[marker] == '='
                    ? rest.empty() || !isSpace(rest.front())
                    : std::find_if(rest.begin(), rest.end(), isSpace) == rest.end();
  }
  if (canonical) return clean;
  storage = normaliseToken(token);
  return storage;
}

}  // namespace

Problem readField(std::string_view token, OutlineEntity& entity) {
  std::string storage;
  std::string_view canonical = canonicalToken(token, storage);
  const std::size_t nameLength = leadingNameLength(canonical);
  const std::string_view name = canonical.substr(0, nameLength);
  if (nameLength > 0 && hasName(entity, name)) {
    return entity.name + "." + std::string(name) + " is listed twice";
  }
  const char marker = markerAfter(canonical, nameLength);
  if (marker == '(') {
    // name(states): the first ")" closes the token.
    const std::size_t close = canonical.find(')', nameLength + 1);
    if (close == canonical.size() - 1) {
      return readStates(name, canonical.substr(nameLength + 1, close - nameLength - 1), entity);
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
  return readPlain(canonical, trimmed(token), required, entity);
}

void placeComments(std::vector<std::string_view>& texts, OutlineEntity& entity) {
  if (entity.fields.empty() && !entity.states) return;
  const OutlinePatterns& p = outlinePatterns();
  // The texts kept for the entity are moved to the front, in their order.
  std::size_t kept = 0;
  std::optional<std::string>* target = nullptr;
  // The open target's lines joined by line feeds, `pieces` of them.
  std::string buffer;
  std::size_t pieces = 0;
  auto add = [&](std::string_view piece) {
    if (pieces++ > 0) buffer += '\n';
    buffer += piece;
  };
  auto close = [&] {
    if (target) {
      while (!buffer.empty() && isSpace(buffer.back())) buffer.pop_back();
      *target = buffer.empty() ? std::nullopt : std::optional<std::string>(std::move(buffer));
    }
    target = nullptr;
    buffer = std::string();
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
    } else if (auto m = matchOf(p.fieldNote, s)) {
      note = scan::FieldNote{m->str(1), m->str(2)};
    }
    if (note && hasName(entity, note->name)) {
      close();
      for (OutlineField& field : entity.fields) {
        if (field.name == note->name) {
          target = &field.note;
          break;
        }
      }
      if (!target) target = &entity.states->note;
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
