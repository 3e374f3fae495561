#pragma once
// Pieces of the structural definition check, shared between its files.

#include <optional>
#include <string>

#include "base/json.h"
#include "stenza/graph_validation_error.h"

namespace stenza::detail {

// A member that is present and not JSON null; null counts as absent.
const base::Json* presentMember(const base::Json& object, const std::string& key);
bool isNonEmptyText(const base::Json* value);

void addFinding(ValidationFindings& out, std::string code, std::string path, std::string message,
                std::optional<std::string> remedy = std::nullopt);

void checkSchemaNodes(const base::Json& document, ValidationFindings& out);

}  // namespace stenza::detail
