#pragma once
// RecordError: a refused record change or record access. Its message is
// shown to the person as it stands; `fields` names the fields concerned
// (empty when the refusal is about no field in particular).
//
// Threading: plain values.

#include <string>
#include <utility>
#include <vector>

#include "corvanta_core/errors.h"

namespace corvanta {

class RecordError : public CorvantaError {
 public:
  explicit RecordError(const std::string& message, std::vector<std::string> fields = {})
      : CorvantaError(message), _fields(std::move(fields)) {}

  const std::vector<std::string>& fields() const { return _fields; }

 private:
  std::vector<std::string> _fields;
};

}  // namespace corvanta
