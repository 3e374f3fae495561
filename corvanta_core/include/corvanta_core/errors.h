#pragma once
// The exceptions of the application library. Each carries a message a person
// can read; callers at the engine's boundary turn them into answers.
//
// Threading: plain values.

#include <stdexcept>
#include <string>

namespace corvanta {

// Root of every exception this library throws on purpose.
class CorvantaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stored model JSON that cannot be read: a required key is missing, a value
// has the wrong JSON type, or the text is not JSON at all. The message names
// the path of the offending value, e.g. "entities[1].fields[0].name: missing".
class ModelJsonError : public CorvantaError {
 public:
  using CorvantaError::CorvantaError;
};

}  // namespace corvanta
