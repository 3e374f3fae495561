#pragma once
// The failures of reading spreadsheet data. A CsvError ends an import (the
// file cannot be planned at all); a FormatRefusal rejects one cell that does
// not read as its field's type, and importers turn it into a note about that
// cell.
//
// Threading: plain values.

#include <string>

#include "corvanta_core/errors.h"

namespace corvanta {

// An import that cannot go on; the message is shown to the person as it is.
class CsvError : public CorvantaError {
 public:
  using CorvantaError::CorvantaError;
};

// A text that does not read as the wanted type. The reason is short and fixed
// ("not a number", "not a date", "not one of the options", ...); what() gives
// the same text.
class FormatRefusal : public CorvantaError {
 public:
  explicit FormatRefusal(const std::string& reason) : CorvantaError(reason) {}
  std::string reason() const { return what(); }
};

}  // namespace corvanta
