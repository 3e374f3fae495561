/*
 * Implements the helpers that executors share: lenient integer reading, type names for messages,
 * per-element resolvers, UTF-16 text order and the resolving of a node's list. Unusable input is
 * reported through nullopt, nullptr or a failed result, and the calling executor decides what the
 * node's outcome is.
 */
#include "executor/executor_support.h"

#include <charconv>

#include "base/text.h"
#include "stenza/value_text.h"

namespace stenza::detail {

std::optional<std::int64_t> integerOf(const base::Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double real = value.get<double>();
    // The bound lies just under 2^63, about 9.223e18, because casting a double outside the int64
    // range is undefined behaviour.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(real));
  }
  std::string text = valueText(value);
  std::string_view digits = base::trim(text);
  // from_chars accepts a minus sign but no plus, so a leading plus is dropped here: "+7" gives 7.
  // The whole text must be used up, so "3.5" stops at the dot and gives nullopt.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return out;
}

std::string typeName(const base::Json& value) {
  if (value.is_array()) return "list";
  if (value.is_object()) return "map";
  return base::jsonTypeName(value);
}

const std::string* nonEmptyText(const base::Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& text = value->get_ref<const std::string&>();
  // The pointer refers into the given value, so it is valid only as long as that value lives
  // unchanged.
  return text.empty() ? nullptr : &text;
}

}  // namespace stenza::detail

namespace stenza::detail {

TemplateResolver elementResolver(const ExecutorContext& context, const base::Json& item,
                                 std::size_t index) {
  TemplateResolverOptions options;
  options.aliasIndex = context.resolver->options().aliasIndex;
  options.localRoots.emplace("item", item);
  options.localRoots.emplace("index", index);
  return TemplateResolver(context.context, std::move(options));
}

namespace {

// The code point at `at`, advancing it; invalid bytes count as themselves.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut short by the end of the text is read as a single byte, which keeps the loop
  // below within bounds.
  if (at + static_cast<std::size_t>(length) > text.size()) length = 1;
  // Keeps the payload bits of the lead byte. For two bytes the mask is 0x7F >> 2 = 0x1F, so C3 A9
  // gives 3 shifted left by six, joined with 0x29, which is U+00E9.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += static_cast<std::size_t>(length);
  return cp;
}

// The UTF-16 code units of a code point, as one comparable number: a
// supplementary character sorts by its lead surrogate, then its trail.
std::uint32_t utf16Key(char32_t cp) {
  // A single unit goes into the high half to line up with a lead surrogate. U+FFFD gives FFFD0000
  // and U+1F600 gives D83DDE00, so the latter sorts first although its code point is larger.
  if (cp < 0x10000) return static_cast<std::uint32_t>(cp) << 16;
  char32_t v = cp - 0x10000;
  return ((0xD800 + (v >> 10)) << 16) | (0xDC00 + (v & 0x3FF));
}

}  // namespace

int compareUtf16(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    auto x = utf16Key(nextCodePoint(a, i));
    auto y = utf16Key(nextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  // Everything compared so far was equal, so the shorter text sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::variant<base::Json, FailedResult> itemsList(const ExecutorContext& context,
                                                 std::string_view nodeType) {
  // An absent "items" becomes null and then fails the list check like any other wrong type.
  auto items = context.resolvedConfig("items").value_or(base::Json());
  if (!items.is_array()) {
    return failure(
        std::string(nodeType) + " \"items\" must resolve to a list (got " + typeName(items) + ")",
        FailureKind::invalidInput);
  }
  return items;
}

}  // namespace stenza::detail
