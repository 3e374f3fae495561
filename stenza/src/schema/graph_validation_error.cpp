/*
 * Formats a finding as one line: code, path, message, then any remedy.
 */
#include "stenza/graph_validation_error.h"

namespace stenza {

std::string GraphValidationError::toString() const {
  std::string text = "[" + code + "] " + path + " \u2014 " + message;
  if (remedy) text += " (remedy: " + *remedy + ")";
  return text;
}

}  // namespace stenza
