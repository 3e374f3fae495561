#pragma once
// Findings rendered as their text forms, so that tables of cases can state
// code, path, message and remedy in one exact line each.

#include <string>
#include <vector>

#include "stenza/graph_validation_error.h"

namespace stenza::testing {

inline std::vector<std::string> texts(const ValidationFindings& findings) {
  std::vector<std::string> out;
  for (const auto& finding : findings) out.push_back(finding.toString());
  return out;
}

}  // namespace stenza::testing
