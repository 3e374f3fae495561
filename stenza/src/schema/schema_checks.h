#pragma once
// Pieces of the structural definition check, shared between its files.

#include <optional>
#include <string>

#include "base/json.h"
#include "context/json_reading.h"
#include "stenza/graph_validation_error.h"

namespace stenza::detail {

void addFinding(ValidationFindings& out, std::string code, std::string path, std::string message,
                std::optional<std::string> remedy = std::nullopt);

void checkSchemaNodes(const base::Json& document, ValidationFindings& out);

}  // namespace stenza::detail
