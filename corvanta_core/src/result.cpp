#include "corvanta_core/result.h"

#include <array>

namespace corvanta {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmedLower(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  std::string out(text.substr(begin, end - begin));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<bool> parseBool(const base::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  const std::string text = trimmedLower(value.is_string() ? value.get<std::string>()
                                                          : base::dumpCompact(value));
  constexpr std::array<std::string_view, 5> yes = {"true", "yes", "y", "1", "on"};
  constexpr std::array<std::string_view, 5> no = {"false", "no", "n", "0", "off"};
  for (std::string_view word : yes) {
    if (text == word) return true;
  }
  for (std::string_view word : no) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::string call(std::string_view op, const base::Json& args) {
  std::string out(op);
  out.push_back('(');
  bool first = true;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      if (value.is_null()) continue;
      if (!first) out.append(", ");
      first = false;
      out.append(key).push_back('=');
      out.append(base::dumpCompact(value));
    }
  }
  out.push_back(')');
  return out;
}

}  // namespace corvanta
