/*
 * Finds "${...}" templates in a text and, by recursion, in every text of a JSON value. The scan
 * yields raw spans, the expression list trims them, and the walk adds the path of each text, using
 * member names and array indexes. Numbers, booleans and null yield nothing.
 */
#include "validation/template_scan.h"

#include "base/text.h"

namespace stenza::detail {

// In "a ${ x } b" the span runs from 2 to 8 and its inner text is " x ". The views point into
// `text`, which must outlive them.
void scanTemplates(std::string_view text, const std::function<bool(const TemplateSpan&)>& found) {
  std::size_t at = 0;
  while ((at = text.find("${", at)) != std::string_view::npos) {
    auto close = text.find('}', at + 2);
    // Without a "}" from here on, no later "${" can be closed either.
    if (close == std::string_view::npos) return;
    // "${}" is no template; a "${" may still start one character later.
    if (close == at + 2) {
      ++at;
      continue;
    }
    if (!found(TemplateSpan{at, close + 1, text.substr(at + 2, close - at - 2)})) return;
    at = close + 1;
  }
}

std::vector<std::string_view> templateExpressions(std::string_view text) {
  std::vector<std::string_view> expressions;
  scanTemplates(text, [&](const TemplateSpan& span) {
    expressions.push_back(base::trim(span.inner));
    return true;
  });
  return expressions;
}

void walkTemplates(const base::Json& value, const std::string& path,
                   const std::function<void(std::string_view, const std::string&)>& found) {
  if (value.is_string()) {
    for (auto expression : templateExpressions(value.get_ref<const std::string&>())) {
      found(expression, path);
    }
    return;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) walkTemplates(member, path + "/" + key, found);
    return;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      walkTemplates(value[i], path + "/" + std::to_string(i), found);
    }
  }
}

}  // namespace stenza::detail
