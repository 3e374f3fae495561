/*
 * Reduces a tool's input schema to a small, flat object schema. Each typed top-level property
 * keeps its type, a list of simple enum values and a shortened description; other keywords, nested
 * ones included, are dropped. The string entries of "required" are then collected, and they decide
 * which properties survive when there are too many. Whatever the input, even one that is not an
 * object, the result has "type", "properties" and "required".
 */
#include "kavrik_tools/mcp/tool_schema.h"

#include <algorithm>
#include <string>
#include <vector>

#include <base/text.h>

namespace kavrik {
namespace {

using base::Json;

constexpr std::size_t kDescriptionLimit = 120;
constexpr std::size_t kMaxPropertiesWithoutNarrowing = 8;

// Compares characters directly, since std::isspace is undefined for negative char values, which
// the bytes of multi-byte UTF-8 characters can be.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Words joined by single blanks, cut to 120 code points with "…".
std::string short_description(const std::string& text) {
  std::string joined;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Nothing is found here when the text ends in blanks, so no trailing blank is added.
    if (i > start) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(text, start, i - start);
    }
  }
  std::size_t points = 0;
  for (std::size_t at = 0; at < joined.size(); ++at) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls on the first byte of the
    // 121st code point and never inside a character. A text of exactly 120 is returned whole.
    if ((static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) continue;
    if (points == kDescriptionLimit) return joined.substr(0, at) + "\u2026";
    ++points;
  }
  return joined;
}

// One null, array or object among the values rejects the whole list; it is not filtered, as a
// shortened list would forbid values the tool accepts.
bool plain_enum(const Json& value) {
  return value.is_array() && !value.empty() &&
         std::all_of(value.begin(), value.end(), [](const Json& item) {
           return item.is_string() || item.is_number() || item.is_boolean();
         });
}

}  // namespace

Json simplify_tool_schema(const Json& schema) {
  Json properties = Json::object();
  Json required = Json::array();
  if (schema.is_object()) {
    auto input = schema.find("properties");
    if (input != schema.end() && input->is_object()) {
      for (const auto& [name, property] : input->items()) {
        if (!property.is_object()) continue;
        auto type = property.find("type");
        // A property described without "type", for instance through "anyOf" alone, is left out
        // entirely.
        if (type == property.end() || type->is_null()) continue;
        Json kept = Json::object();
        kept["type"] = *type;
        if (auto values = property.find("enum"); values != property.end() && plain_enum(*values)) {
          kept["enum"] = *values;
        }
        if (auto text = property.find("description"); text != property.end() && text->is_string()) {
          std::string description = short_description(text->get<std::string>());
          if (!description.empty()) kept["description"] = description;
        }
        properties[name] = std::move(kept);
      }
    }
    auto names = schema.find("required");
    if (names != schema.end() && names->is_array()) {
      for (const Json& name : *names) {
        if (name.is_string()) required.push_back(name);
      }
    }
  }
  // Eight properties are kept whole. With nine, two of them required, those two remain; with nine
  // and none required, all nine stay, since narrowing would leave nothing.
  if (properties.size() > kMaxPropertiesWithoutNarrowing && !required.empty()) {
    Json narrowed = Json::object();
    for (auto& [name, property] : properties.items()) {
      if (std::find(required.begin(), required.end(), Json(name)) != required.end()) {
        narrowed[name] = std::move(property);
      }
    }
    properties = std::move(narrowed);
  }
  return Json{
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

}  // namespace kavrik
