#pragma once
// Finding templates "${...}" in config values, as the definition checks see
// them: every "${" followed by one or more characters other than "}" and
// then "}", anywhere in any text, walked recursively through objects and
// arrays.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace stenza::detail {

// Calls `found` with each template's expression (white space trimmed) and the
// path of the text that holds it, relative to `value` ("" for value itself).
void walkTemplates(
    const base::Json& value, const std::string& path,
    const std::function<void(std::string_view expression, const std::string& path)>& found);

// One template in a text: the byte range of "${...}" and its inner text,
// untrimmed.
struct TemplateSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view inner;
};

// Calls `found` with each template of the text, left to right; stops early
// when `found` returns false. One pass, no backtracking.
void scanTemplates(std::string_view text, const std::function<bool(const TemplateSpan&)>& found);

// The expressions of the templates in one text.
std::vector<std::string_view> templateExpressions(std::string_view text);

}  // namespace stenza::detail
