/*
 * Turns a search engine's HTML page into short text results, and supplies the helpers that split,
 * encode and decode queries and links. scrape_page_results refuses pages nested too deeply, parses
 * the rest, selects the result containers of the given layout, and has one function per layout
 * pull title, link and snippet out of each. These functions rest on a small selector matcher and
 * on text collectors that walk the gumbo tree with an explicit stack. Nodes and text views point
 * into the parsed document, so they are good only while it exists; the finished results are
 * strings of their own.
 */
#include "kavrik_tools/web/search_results.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/icu_library.h"
#include "base/text.h"
#include "base/text_walk.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "web/gumbo_document.h"

namespace kavrik {
namespace {

constexpr std::size_t kSnippetChars = 200;

// Compared with words already in lower case, so entries must be lower case as well. "www", "com"
// and "http" are here because a URL in the query is split into such pieces.
constexpr std::array<std::string_view, 45> kStopWords = {
    "a",   "an",  "the", "and",  "or",    "of",  "to",  "in",   "on",   "for",   "with", "is",
    "are", "was", "be",  "what", "which", "who", "how", "why",  "when", "where", "do",   "does",
    "did", "can", "i",   "me",   "my",    "you", "it",  "this", "that", "about", "from", "by",
    "at",  "as",  "vs",  "com",  "net",   "org", "www", "http", "https"};

// Alphabetic or any kind of number; in ASCII that is letters and digits,
// answered without opening ICU.
bool is_alnum_char(char32_t code_point) {
  if (code_point < 0x80) {
    return base::isLetterOrDigit(code_point);
  }
  const base::IcuLibrary& icu = base::icu();
  const auto c = static_cast<UChar32>(code_point);
  if (icu.isUAlphabetic(c)) {
    return true;
  }
  const auto type = static_cast<UCharCategory>(icu.charType(c));
  // Covers numbers that are not decimal digits, such as "½" or Roman numeral signs.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// One compound selector: tag, class and attribute tests, each optional.
struct SimpleSelector {
  // GUMBO_TAG_UNKNOWN stands for any tag here, and empty names switch the other tests off. The
  // views do not own their text; the selectors below are built from literals.
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string_view class_name;
  std::string_view attribute;
  // Without a value, it is enough that the attribute is present.
  std::optional<std::string_view> attribute_value;
};

char lower_ascii_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_ascii_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from the first range alone.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii_letter(x) == lower_ascii_letter(y);
         });
}

// The attribute's value, or null; names compared as the parser's own lookup
// does (ASCII letters without case).
const char* attribute_of(const GumboNode* node, std::string_view name) {
  // v is a union, so this may be read only for nodes that hold an element; callers check the type
  // beforehand.
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (same_ascii_name(attribute->name, name)) return attribute->value;
  }
  return nullptr;
}

bool has_class(const GumboNode* node, std::string_view class_name) {
  const char* classes = attribute_of(node, "class");
  if (classes == nullptr) {
    return false;
  }
  // Compares whole class names, so "b_algo" is found in "b_algo wide" but not in "b_algo_wide".
  for (std::string_view piece : split_space(classes)) {
    if (piece == class_name) {
      return true;
    }
  }
  return false;
}

bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT; }

bool matches(const GumboNode* node, const SimpleSelector& selector) {
  if (!is_element(node)) {
    return false;
  }
  if (selector.tag != GUMBO_TAG_UNKNOWN && node->v.element.tag != selector.tag) {
    return false;
  }
  if (!selector.class_name.empty() && !has_class(node, selector.class_name)) {
    return false;
  }
  if (selector.attribute.empty()) {
    return true;
  }
  const char* value = attribute_of(node, selector.attribute);
  // Unlike attribute names, values are compared exactly, with case.
  return value != nullptr && (!selector.attribute_value || *selector.attribute_value == value);
}

// "ancestor descendant" or a single compound selector (ancestor empty).
struct Selector {
  std::optional<SimpleSelector> ancestor;
  SimpleSelector self;
};

bool matches(const GumboNode* node, const Selector& selector) {
  if (!matches(node, selector.self)) {
    return false;
  }
  if (!selector.ancestor) {
    return true;
  }
  // Climbs to the top of the document, past any scope given to select, so an ancestor outside the
  // container satisfies the selector too.
  for (const GumboNode* up = node->parent; up != nullptr; up = up->parent) {
    if (matches(up, *selector.ancestor)) {
      return true;
    }
  }
  return false;
}

// The elements below `scope` (itself excluded) that match, in document
// order, at most `limit`.
std::vector<const GumboNode*> select(const GumboNode* scope, const Selector& selector,
                                     std::size_t limit) {
  std::vector<const GumboNode*> found;
  if (scope == nullptr || limit == 0) {
    return found;
  }
  // An explicit stack instead of recursion, so deep pages do not use up the call stack.
  std::vector<const GumboNode*> pending;
  const auto push_children = [&pending](const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
        node->type != GUMBO_NODE_DOCUMENT) {
      return;
    }
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    // Children are pushed last to first, so the first child is popped next and matches come out in
    // document order.
    for (unsigned i = children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  };
  push_children(scope);
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (matches(node, selector)) {
      found.push_back(node);
      if (found.size() == limit) {
        break;
      }
    }
    // Children of a match are searched as well, so a match nested in another one is found
    // separately.
    push_children(node);
  }
  return found;
}

const GumboNode* select_first(const GumboNode* scope, const Selector& selector) {
  const std::vector<const GumboNode*> found = select(scope, selector, 1);
  return found.empty() ? nullptr : found.front();
}

// The text nodes below a node, in document order.
std::vector<std::string_view> text_nodes(const GumboNode* node) {
  std::vector<std::string_view> texts;
  std::vector<const GumboNode*> pending{node};
  while (!pending.empty()) {
    const GumboNode* current = pending.back();
    pending.pop_back();
    // Whitespace nodes are kept because collapsed_text relies on them to separate words;
    // trimmed_text drops them. Comments are not text and are skipped.
    if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_CDATA ||
        current->type == GUMBO_NODE_WHITESPACE) {
      texts.emplace_back(current->v.text.text);
      continue;
    }
    if (current->type != GUMBO_NODE_ELEMENT && current->type != GUMBO_NODE_TEMPLATE) {
      continue;
    }
    const GumboVector& children = current->v.element.children;
    for (unsigned i = children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
  return texts;
}

// Trimmed text nodes, empty ones dropped, joined by `separator`.
std::string trimmed_text(const GumboNode* node, std::string_view separator) {
  std::string text;
  if (node == nullptr) {
    return text;
  }
  for (std::string_view piece : text_nodes(node)) {
    piece = trim_space(piece);
    if (piece.empty()) {
      continue;
    }
    // The separator goes in only once some text is there, so skipped pieces leave no separator at
    // the start or doubled in the middle.
    if (!text.empty()) {
      text += separator;
    }
    text += piece;
  }
  return text;
}

// For "<b>foo</b> bar" this gives "foobar", while joined_text gives "foo bar".
std::string glued_text(const GumboNode* node) { return trimmed_text(node, ""); }
std::string joined_text(const GumboNode* node) { return trimmed_text(node, " "); }

// Joins the raw text first and only then splits it into words, so spacing follows the page:
// "fo<b>o</b> bar" becomes "foo bar", where joined_text would give "fo o bar".
std::string collapsed_text(const GumboNode* node) {
  if (node == nullptr) {
    return "";
  }
  std::string all;
  for (std::string_view piece : text_nodes(node)) {
    all += piece;
  }
  std::string text;
  for (std::string_view word : split_space(all)) {
    if (!text.empty()) {
      text += ' ';
    }
    text += word;
  }
  return text;
}

// A missing node, a missing attribute and an empty value all give the empty string.
std::string attribute_text(const GumboNode* node, std::string_view name) {
  const char* value = node != nullptr ? attribute_of(node, name) : nullptr;
  return value != nullptr ? value : "";
}

// Lays a result out in three lines: bullet and title, then link and snippet, both indented. Only
// the snippet is shortened; with none found, the third line holds just the indent.
std::string result_text(std::string_view title, std::string_view url, std::string_view snippet) {
  return "\u2022 " + std::string(title) + "\n  " + std::string(url) + "\n  " +
         truncate_chars(snippet, kSnippetChars);
}

SimpleSelector compound(GumboTag tag, std::string_view class_name = {}) {
  SimpleSelector selector;
  selector.tag = tag;
  selector.class_name = class_name;
  return selector;
}

Selector simple(GumboTag tag, std::string_view class_name = {}) {
  Selector selector;
  selector.self = compound(tag, class_name);
  return selector;
}

Selector below(SimpleSelector ancestor, SimpleSelector self) {
  Selector selector;
  selector.ancestor = ancestor;
  selector.self = self;
  return selector;
}

Selector with_attribute(GumboTag tag, std::string_view class_name, std::string_view attribute,
                        std::optional<std::string_view> value) {
  Selector selector = simple(tag, class_name);
  selector.self.attribute = attribute;
  selector.self.attribute_value = value;
  return selector;
}

std::optional<std::string> bing_result(const GumboNode* container) {
  // Headings are tried as h2 first and then h3. A container without a link, or whose link has no
  // text, gives no result, but a missing href merely leaves the URL line empty.
  const GumboNode* link =
      select_first(container, below(compound(GUMBO_TAG_H2), compound(GUMBO_TAG_A)));
  if (link == nullptr) {
    link = select_first(container, below(compound(GUMBO_TAG_H3), compound(GUMBO_TAG_A)));
  }
  if (link == nullptr) {
    return std::nullopt;
  }
  const std::string title = glued_text(link);
  if (title.empty()) {
    return std::nullopt;
  }
  const GumboNode* snippet = select_first(
      container, below(compound(GUMBO_TAG_UNKNOWN, "b_caption"), compound(GUMBO_TAG_P)));
  // Falls back to the first paragraph anywhere in the container.
  if (snippet == nullptr) {
    snippet = select_first(container, simple(GUMBO_TAG_P));
  }
  return result_text(title, attribute_text(link, "href"), joined_text(snippet));
}

std::optional<std::string> duckduckgo_result(const GumboNode* container) {
  const GumboNode* link = select_first(container, simple(GUMBO_TAG_A, "result__a"));
  if (link == nullptr) {
    return std::nullopt;
  }
  const std::string title = glued_text(link);
  if (title.empty()) {
    return std::nullopt;
  }
  const GumboNode* snippet = select_first(container, simple(GUMBO_TAG_UNKNOWN, "result__snippet"));
  // The href can be a redirect link carrying the target in a parameter, so it is unwrapped before
  // being shown.
  return result_text(title, unwrap_duckduckgo_link(attribute_text(link, "href")),
                     joined_text(snippet));
}

std::optional<std::string> brave_result(const GumboNode* container) {
  // Takes the first link that has an href at all; the title is looked up separately, in a div of
  // its own.
  const Selector link_selector = with_attribute(GUMBO_TAG_A, {}, "href", std::nullopt);
  const GumboNode* link = select_first(container, link_selector);
  if (link == nullptr) {
    return std::nullopt;
  }
  std::string title = collapsed_text(select_first(container, simple(GUMBO_TAG_DIV, "title")));
  // The link's title attribute stands in for a missing or blank title element.
  if (title.empty()) {
    title = attribute_text(link, "title");
  }
  const std::string url = attribute_text(link, "href");
  // Stricter than the other two layouts: an empty URL also drops the result.
  if (title.empty() || url.empty()) {
    return std::nullopt;
  }
  const GumboNode* snippet = select_first(
      container,
      below(compound(GUMBO_TAG_DIV, "generic-snippet"), compound(GUMBO_TAG_DIV, "content")));
  return result_text(title, url, collapsed_text(snippet));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
      continue;
    }
    // Both digits must lie within the text and be valid hex. "%41" gives 4 * 16 + 1 = 65, an "A";
    // a cut-off "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
      continue;
    }
    bytes += text[i];
  }
  // Repaired only at the end, since a character outside ASCII arrives as several escapes and is
  // incomplete until the last one is decoded.
  return base::repairUtf8(bytes);
}

}  // namespace

// Looks for the engine's name anywhere in the URL. Any other backend is read with the Bing layout.
ResultLayout result_layout_of(std::string_view backend_url) {
  if (backend_url.find("duckduckgo") != std::string_view::npos) {
    return ResultLayout::DuckDuckGo;
  }
  if (backend_url.find("brave") != std::string_view::npos) {
    return ResultLayout::Brave;
  }
  return ResultLayout::Bing;
}

std::vector<std::string> scrape_results(std::string_view page, ResultLayout layout,
                                        std::size_t max_results) {
  // detail::gumbo() throws when the library cannot be loaded, so an empty list never stands for
  // that failure.
  return detail::scrape_page_results(detail::gumbo(), page, layout, max_results);
}

std::vector<std::string> detail::scrape_page_results(const GumboLibrary& library,
                                                     std::string_view page, ResultLayout layout,
                                                     std::size_t max_results) {
  std::vector<std::string> results;
  // Has to come before the document is built, as parsing is the slow step for deeply nested pages.
  // The caller sees such a page as one without results.
  if (max_results == 0 || detail::html_nesting_depth(page) > detail::kMaxHtmlNesting) {
    return results;
  }
  const detail::GumboDocument document(library, page);
  Selector container;
  switch (layout) {
    case ResultLayout::Bing:
      container = simple(GUMBO_TAG_LI, "b_algo");
      break;
    case ResultLayout::DuckDuckGo:
      container = simple(GUMBO_TAG_DIV, "result");
      break;
    case ResultLayout::Brave:
      container = with_attribute(GUMBO_TAG_DIV, "snippet", "data-type", "web");
      break;
  }
  // The limit applies to containers, not results: with a limit of 5 and one container lacking a
  // title, 4 results come back although the page may hold more.
  for (const GumboNode* node : select(document.root(), container, max_results)) {
    std::optional<std::string> result;
    switch (layout) {
      case ResultLayout::Bing:
        result = bing_result(node);
        break;
      case ResultLayout::DuckDuckGo:
        result = duckduckgo_result(node);
        break;
      case ResultLayout::Brave:
        result = brave_result(node);
        break;
    }
    if (result) {
      results.push_back(std::move(*result));
    }
  }
  return results;
}

// Gathers runs of letters and digits, with everything else as a separator: "C++ 17-bit" gives "c",
// "17" and "bit". Duplicates and order are kept.
std::vector<std::string> alnum_words(std::string_view text) {
  const std::string lower = base::toLower(base::repairUtf8(text));
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < lower.size();) {
    const base::Utf8Char c = base::utf8CharAt(lower, pos);
    if (c.valid && is_alnum_char(c.codePoint)) {
      word.append(lower, pos, c.length);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
      word.clear();
    }
    pos += c.length;
  }
  // A word that reaches the end of the text has no separator after it to store it.
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

// Reduces a query to its telling words: "How to use the GNU make make" gives "gnu", "make" and
// "use".
std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string& word : alnum_words(text)) {
    // Counts characters, not bytes, so a single letter that takes several bytes is dropped like an
    // ASCII one.
    if (base::codePointCount(word) < 2 ||
        std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) {
      continue;
    }
    words.push_back(std::move(word));
  }
  // std::unique removes only neighbours that are equal, so sorting comes first; the order of the
  // query is lost.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::string encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Made unsigned so that bytes from 0x80 up give hex digits from 8 to F below instead of a
    // negative index. "a b&c" becomes "a+b%26c", and "é" becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// "/l/?uddg=a%2Fb&x=1" gives "a/b". A link without a query or without a uddg parameter comes back
// unchanged.
std::string unwrap_duckduckgo_link(std::string_view href) {
  const std::size_t question = href.find('?');
  if (question == std::string_view::npos) {
    return std::string(href);
  }
  std::string_view rest = href.substr(question + 1);
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece.size() >= 5 && piece.starts_with("uddg=")) {
      // The piece was cut at "&" before decoding, so an escaped "%26" inside the target stays part
      // of it.
      return percent_decode(piece.substr(5));
    }
    if (amp == std::string_view::npos) {
      return std::string(href);
    }
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace kavrik
