/*
 * Estimates how deeply a page nests its elements by scanning its tags once, without building a
 * tree, so the figure is known before the parser runs. A counter rises at opening tags and falls
 * at closing ones, and the highest value reached is returned. For "<div><p><b>" that is 2, because
 * p is among the flat elements.
 */
#include "web/gumbo_document.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace kavrik::detail {
namespace {

// Elements that never hold others, or whose end tag the parser supplies
// itself: they do not deepen the tree a page can build.
constexpr std::array<std::string_view, 30> kFlatElements = {
    "area",  "base",  "br",       "col",    "embed",    "hr",      "img", "input",
    "link",  "meta",  "param",    "source", "track",    "wbr",     "p",   "li",
    "td",    "th",    "tr",       "option", "optgroup", "dt",      "dd",  "tbody",
    "thead", "tfoot", "colgroup", "rt",     "rp",       "!doctype"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!';
}

}  // namespace

std::size_t html_nesting_depth(std::string_view html) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos, 4) == "<!--") {
      const std::size_t end = html.find("-->", pos + 4);
      // A comment that is never closed swallows the rest of the page.
      pos = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = pos + 1 < html.size() && html[pos + 1] == '/';
    std::size_t name_end = pos + (closing ? 2 : 1);
    while (name_end < html.size() && is_name_char(html[name_end])) {
      ++name_end;
    }
    const std::size_t name_begin = pos + (closing ? 2 : 1);
    // A "<" with no name after it, as in "a < b", is text; the scan moves on by one character.
    if (name_end == name_begin) {
      ++pos;
      continue;
    }
    const std::string name = base::asciiLower(html.substr(name_begin, name_end - name_begin));
    const std::size_t tag_end = html.find('>', name_end);
    pos = tag_end == std::string_view::npos ? html.size() : tag_end + 1;
    if (std::find(kFlatElements.begin(), kFlatElements.end(), name) != kFlatElements.end()) {
      continue;
    }
    if (closing) {
      // Stray end tags must not take the unsigned counter below zero, where it would wrap around.
      depth -= depth > 0 ? 1 : 0;
      continue;
    }
    if (tag_end != std::string_view::npos && tag_end > 0 && html[tag_end - 1] == '/') {
      continue;
    }
    if (name == "script" || name == "style") {
      // Raw text: a "<" inside is not a tag.
      const std::size_t close = html.find("</", pos);
      // Stops at the "</" itself, so the next round reads the end tag and takes back the level
      // added below.
      pos = close == std::string_view::npos ? html.size() : close;
    }
    ++depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

}  // namespace kavrik::detail
