/*
 * Translates definition statuses to words and back through one shared table, passing
 * DefinitionStatus::other as the fallback for words that the table lacks.
 */
#include "stenza/definition_status.h"

#include <array>
#include <cstddef>

#include "base/word_table.h"

namespace stenza {
namespace {

constexpr std::array<std::string_view, 2> kDefinitionWords = {"active", "retired"};

}  // namespace

std::string_view toString(DefinitionStatus value) { return base::wordOf(kDefinitionWords, value); }

DefinitionStatus definitionStatusByName(std::string_view name) {
  return base::valueOfWord(kDefinitionWords, name, DefinitionStatus::other);
}

}  // namespace stenza
