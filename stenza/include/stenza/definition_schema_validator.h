#pragma once
// DefinitionSchemaValidator: the structural check of a decoded workflow
// definition, made before anything is parsed into a WorkflowGraph. Every
// problem becomes a finding; it never throws on bad input. An empty list
// means the document is structurally sound.
//
// Threading: stateless; one constant instance may serve any number of
// callers at once.

#include <string_view>

#include "base/json.h"
#include "stenza/graph_validation_error.h"

namespace stenza {

// An identifier of 1 to 64 ASCII letters, digits or underscores, not
// beginning with a digit (node ids and input names).
bool isIdentifier(std::string_view text);

class DefinitionSchemaValidator {
 public:
  ValidationFindings validate(const base::Json& document) const;
};

}  // namespace stenza
