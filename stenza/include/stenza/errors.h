#pragma once
// The exceptions of the workflow engine. Domain calls whose contract names a
// failure throw one of these with a fixed message text; what() is exactly
// that message. Plain values; safe to share.

#include <stdexcept>
#include <string>

namespace stenza {

class StenzaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document or text that does not have the required form (a definition, a
// retry policy, a duration, a cron expression).
class FormatError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

// A present value of the wrong JSON type where the format names its type.
class TypeError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

// An operation asked of an object whose state does not allow it.
class StateError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

// An argument that names nothing the engine knows (an unknown workflow).
class ArgumentError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

}  // namespace stenza
