#include "stenza/definition_status.h"

#include <array>
#include <cstddef>

namespace stenza {
namespace {

constexpr std::array<std::string_view, 2> kDefinitionWords = {"active", "retired"};

}  // namespace

std::string_view toString(DefinitionStatus status) {
  const auto index = static_cast<std::size_t>(status);
  return index < kDefinitionWords.size() ? kDefinitionWords[index] : std::string_view();
}

DefinitionStatus definitionStatusByName(std::string_view name) {
  for (std::size_t i = 0; i < kDefinitionWords.size(); ++i) {
    if (kDefinitionWords[i] == name) return static_cast<DefinitionStatus>(i);
  }
  return DefinitionStatus::other;
}

}  // namespace stenza
