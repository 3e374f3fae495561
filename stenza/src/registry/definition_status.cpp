#include "stenza/definition_status.h"

#include <array>
#include <cstddef>

#include "entity/word_table.h"

namespace stenza {
namespace {

constexpr std::array<std::string_view, 2> kDefinitionWords = {"active", "retired"};

}  // namespace

std::string_view toString(DefinitionStatus value) {
  return detail::wordOf(kDefinitionWords, value);
}

DefinitionStatus definitionStatusByName(std::string_view name) {
  return detail::valueOfWord(kDefinitionWords, name, DefinitionStatus::other);
}

}  // namespace stenza
