#include "outline/text_helpers.h"

#include "corvanta_core/naming.h"

namespace corvanta::detail {

std::string bare(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!isSpace(c)) out += c;
  }
  return out;
}

bool sameBare(std::string_view a, std::string_view b) {
  // The texts compared are mostly written alike: the same bytes need no
  // walk past their white space.
  if (a == b) return true;
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    while (i < a.size() && isSpace(a[i])) ++i;
    while (j < b.size() && isSpace(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i++] != b[j++]) return false;
  }
}

std::string trimEnd(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

namespace {

// Appends the text with every line break made one blank, each character
// through `put`.
template <typename Put>
void eachOneLine(std::string_view text, const Put& put) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    put((c == '\r' || c == '\n') ? ' ' : c);
  }
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out;
  appendOneLine(out, text);
  return out;
}

void appendOneLine(std::string& out, std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out.reserve(out.size() + text.size());
  eachOneLine(text, [&](char c) { out += c; });
}

std::string quotedMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  eachOneLine(text, [&](char c) {
    if (c == '"') out += '\\';
    out += c;
  });
  out += '"';
  return out;
}

std::size_t closingQuote(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    if (i + 1 < text.size() && text[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

bool opensOption(std::string_view text, std::size_t at) {
  while (at > 0 && isSpace(text[at - 1])) --at;
  return at > 0 && (text[at - 1] == '[' || text[at - 1] == '|' || text[at - 1] == ',');
}

std::string optionText(std::string_view option) {
  // The field splitter counts round brackets: one that does not pair would
  // hold the rest of the line inside the option. An option in another
  // spelling than its normal form (capitals, blanks) is quoted too, since
  // the reader keeps only quoted options as written: the text read back
  // gives the field its own options, not renamed ones.
  if (option.find_first_of("[]|,'()") == std::string_view::npos &&
      normaliseName(option) == option) {
    return std::string(option);
  }
  std::string out = "'";
  for (char c : option) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

std::string unquoted(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    out += quoted[i];
    if (quoted[i] == '\'') ++i;
  }
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Outline lines are some thirty bytes long; the guess spares the regrowing
  // of long texts.
  lines.reserve(text.size() / 24 + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find('\n', start);
    if (cut == std::string_view::npos) break;
    lines.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string kindBracket(const Entity& entity) {
  if (entity.kind == EntityKind::Line) return "[line of " + entity.parent.value_or("") + "]";
  return "[" + entity.kind.str() + "]";
}

}  // namespace corvanta::detail
