#pragma once
// The help texts of the outline language: what its keywords, field type words
// and formula functions mean. The editor's hover and completions show them,
// and the operation descriptions explain entity kinds with them.
//
// Threading: constant tables, safe from any thread.

#include <array>
#include <optional>
#include <string_view>

namespace corvanta {

// The help of a keyword ("master", "when", "on home", ...); exact lookup.
std::optional<std::string_view> keywordHelp(std::string_view word);

// The help of a field type word as the outline writes it ("money" ->
// "an amount", "auto" -> "numbered for you"); nothing for choice and for
// words that are no such type (auto_number included).
std::optional<std::string_view> typeWordHelp(std::string_view word);

struct FunctionHelp {
  std::string_view name;
  std::string_view help;
};

// The formula functions in the order in which they are offered.
const std::array<FunctionHelp, 23>& functionHelps();

// The help of a function by its lower-case name; exact lookup.
std::optional<std::string_view> functionHelp(std::string_view name);

}  // namespace corvanta
