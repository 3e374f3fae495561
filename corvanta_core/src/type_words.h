#pragma once
// The test behind typeFromWord, for readers inside the target that handle a
// word that is no type apart and need no Word for a known one.
//
// Threading: pure function.

#include <string_view>

#include "corvanta_core/types.h"

namespace corvanta {

// The type typeFromWord gives for the word when it knows it, or Unknown,
// without keeping the word.
FieldType knownTypeOfWord(std::string_view word);

}  // namespace corvanta
