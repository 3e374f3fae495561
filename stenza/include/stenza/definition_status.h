#pragma once
// DefinitionStatus: whether a registered workflow may start runs. "active"
// ones start runs and have their triggers activated; "retired" ones stay in
// the table with their runs and history but start nothing new. The stored
// form is the word below; `other` stands for a text that names neither and
// is kept as it stands. Plain values; safe to share.

#include <string_view>

namespace stenza {

enum class DefinitionStatus { active, retired, other };

// The stored word ("retired"); "" for other.
std::string_view toString(DefinitionStatus status);
// The status whose word equals the text; other for any other text.
DefinitionStatus definitionStatusByName(std::string_view name);

}  // namespace stenza
