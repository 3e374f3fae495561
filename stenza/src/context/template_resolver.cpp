/*
 * Replaces templates in texts and JSON values by what their dotted references lead to.
 * resolveString and resolveForExpression find the spans with scanTemplates, look each one up and
 * copy the text between them; lookup picks the source by the first segment, and navigate follows
 * the rest. A path that leads nowhere gives null, not an error. Inserted values aren't scanned for
 * templates again. Results are copies, so the context is only read.
 */
#include "stenza/template_resolver.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "context/value_depth.h"
#include "stenza/value_text.h"
#include "validation/template_scan.h"

namespace stenza {
namespace {

// Gives at least one segment, even for an empty text, so lookup may read segments[0]. Empty parts
// are kept: `a..b` gives a, an empty segment and b.
std::vector<std::string_view> splitSegments(std::string_view reference) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    auto dot = reference.find('.', start);
    segments.push_back(reference.substr(start, dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

// The whole segment must be an unsigned decimal number below size. For a list of three, 2 is
// accepted, while 3, -1, 1x and an empty segment give no index.
std::optional<std::size_t> listIndex(std::string_view segment, std::size_t size) {
  std::size_t index = 0;
  auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  if (segment.empty() || error != std::errc() || end != segment.data() + segment.size()) {
    return std::nullopt;
  }
  if (index >= size) return std::nullopt;
  return index;
}

// Follows the segments from `from` on; null where the path leads nowhere.
const base::Json* navigate(const base::Json* current, const std::vector<std::string_view>& segments,
                           std::size_t from) {
  for (std::size_t i = from; i < segments.size() && current != nullptr; ++i) {
    if (current->is_object()) {
      auto it = current->find(segments[i]);
      current = it == current->end() ? nullptr : &*it;
    } else if (current->is_array()) {
      auto index = listIndex(segments[i], current->size());
      current = index ? &(*current)[*index] : nullptr;
    } else {
      // A path that goes on below a string, number, bool or null leads nowhere.
      current = nullptr;
    }
  }
  return current;
}

base::Json valueOrNull(const base::Json* value) { return value ? *value : base::Json(); }

std::string joinSegments(const std::vector<std::string_view>& segments, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (i > from) out += '.';
    out += segments[i];
  }
  return out;
}

// A value as a literal of the expression language.
std::string expressionLiteral(const base::Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // The expression language has no literal for these; the text NaN would be read as an unresolved
  // name.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return "null";
  if (value.is_number()) return valueText(value);
  // Lists and objects become string literals of their display text. Quote and backslash are
  // escaped because the tokenizer undoes just these two; an unescaped quote in the value would end
  // the literal early.
  std::string text = valueText(value);
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

TemplateResolver::TemplateResolver(std::shared_ptr<const WorkflowContext> context,
                                   TemplateResolverOptions options)
    : _context(std::move(context)), _options(std::move(options)) {
  // Keeps _options.secrets non-null, as lookup and expandSecretInput use it without a check.
  if (!_options.secrets) _options.secrets = SecretScope::empty();
}

base::Json TemplateResolver::lookup(std::string_view reference) const {
  auto trimmed = base::trim(reference);
  auto segments = splitSegments(trimmed);
  auto root = segments[0];
  // Local roots come first, so one named inputs, steps or secrets hides the built-in source of
  // that name.
  if (auto local = _options.localRoots.find(root); local != _options.localRoots.end()) {
    return valueOrNull(navigate(&local->second, segments, 1));
  }
  if (root == "secrets") {
    if (segments.size() < 2) return nullptr;
    // Writes the reference back with its original spacing, which is why it uses the untrimmed
    // text, and reads no secret.
    if (_options.preserveSecretRefs) return "${" + std::string(reference) + "}";
    // The rest of the path is one name, dots included: `secrets.db.main` looks up db.main.
    const auto* value = (*_options.secrets)[joinSegments(segments, 1)];
    return value ? base::Json(*value) : base::Json();
  }
  if (root == "inputs") {
    if (segments.size() < 2) return nullptr;
    const auto* value = navigate(_context->input(segments[1]), segments, 2);
    if (value == nullptr) return nullptr;
    bool secretInput = _options.secretInputs.find(segments[1]) != _options.secretInputs.end();
    base::Json copy = *value;
    // Expands the copy, so the context keeps the reference and not the secret's value.
    if (secretInput && !_options.preserveSecretRefs) expandSecretInput(copy, 0);
    return copy;
  }
  if (root == "steps" && segments.size() >= 2) {
    std::string_view nodeId = segments[1];
    if (_options.aliasIndex) {
      // An id without an alias is used as it stands.
      auto alias = _options.aliasIndex->find(std::string(nodeId));
      if (alias != _options.aliasIndex->end()) nodeId = alias->second;
    }
    return valueOrNull(navigate(_context->stepOutput(nodeId), segments, 2));
  }
  return nullptr;
}

void TemplateResolver::expandSecretInput(base::Json& value, int depth) const {
  detail::checkValueDepth(depth);
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    text = _options.secrets->expand(text);
    return;
  }
  if (!value.is_structured()) return;
  for (auto& member : value) expandSecretInput(member, depth + 1);
}

base::Json TemplateResolver::resolveString(std::string_view text) const {
  std::vector<detail::TemplateSpan> spans;
  detail::scanTemplates(text, [&](const detail::TemplateSpan& span) {
    spans.push_back(span);
    return true;
  });
  if (spans.empty()) return std::string(text);
  // A text that is one template and nothing else keeps the type of the value: with n = 5,
  // `${inputs.n}` gives the number 5, while `n=${inputs.n}` gives the text n=5.
  if (spans.size() == 1 && spans[0].begin == 0 && spans[0].end == text.size()) {
    return lookup(spans[0].inner);
  }
  std::string out;
  std::size_t copied = 0;
  for (const auto& span : spans) {
    out.append(text.substr(copied, span.begin - copied));
    auto value = lookup(span.inner);
    // Null adds nothing, whereas valueText would write the word null.
    if (!value.is_null()) out += valueText(value);
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

// Unlike resolveString, this inserts each value as a literal: with s = a, `${inputs.s} == 'a'`
// becomes `'a' == 'a'`. Without the quotes the tokenizer would take a for an unresolved name. A
// null becomes the word null, so that it can still be compared.
std::string TemplateResolver::resolveForExpression(std::string_view expression) const {
  std::string out;
  std::size_t copied = 0;
  detail::scanTemplates(expression, [&](const detail::TemplateSpan& span) {
    out.append(expression.substr(copied, span.begin - copied));
    out += expressionLiteral(lookup(span.inner));
    copied = span.end;
    return true;
  });
  out.append(expression.substr(copied));
  return out;
}

base::Json TemplateResolver::resolveAny(const base::Json& value) const {
  if (value.is_string()) return resolveString(value.get_ref<const std::string&>());
  base::Json copy = value;
  resolveInPlace(copy, 0);
  return copy;
}

void TemplateResolver::resolveInPlace(base::Json& value, int depth) const {
  detail::checkValueDepth(depth);
  if (value.is_string()) {
    // Only a text that holds a template changes.
    if (value.get_ref<const std::string&>().find("${") != std::string::npos) {
      // The result may have another type than the string it replaces. It isn't walked, as the
      // function returns right after.
      value = resolveString(value.get_ref<const std::string&>());
    }
    return;
  }
  if (!value.is_structured()) return;
  for (auto& member : value) resolveInPlace(member, depth + 1);
}

}  // namespace stenza
