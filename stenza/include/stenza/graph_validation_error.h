#pragma once
// GraphValidationError: one finding of a definition check — a dotted code
// whose first word names the family, a "/"-separated path into the
// document, a sentence for a person and an optional remedy. A plain value.

#include <optional>
#include <string>
#include <vector>

namespace stenza {

struct GraphValidationError {
  std::string code;
  std::string path;
  std::string message;
  std::optional<std::string> remedy;

  // "[code] path — message" and " (remedy: ...)" when there is one.
  std::string toString() const;
  bool operator==(const GraphValidationError&) const = default;
};

using ValidationFindings = std::vector<GraphValidationError>;

}  // namespace stenza
