#pragma once
// OpError: how an operation refuses. It carries a code (lower-case words
// joined by underscores), a message for a person or an agent, and an optional
// hint of what to do next, most often an operation call. The engine catches
// it, rolls the operation back and answers its text; every code an operation
// may raise is listed in error_codes.h.
//
// Threading: plain values.

#include <optional>
#include <string>

#include "corvanta_core/errors.h"
#include "corvanta_core/ops/error_codes.h"

namespace corvanta {

class OpError : public CorvantaError {
 public:
  OpError(std::string code, std::string message, std::optional<std::string> next = std::nullopt);
  // The same under the code's word.
  OpError(OpErrorCode code, std::string message, std::optional<std::string> next = std::nullopt);

  const std::string& code() const { return _code; }
  // The code as an enumerator; Unknown for a word no code has.
  OpErrorCode errorCode() const { return opErrorCode(_code); }
  const std::string& message() const { return _message; }
  const std::optional<std::string>& next() const { return _next; }

  // "error <code>: <message>", then ". next: <next>" when there is a hint.
  // what() gives the same text.
  std::string text() const;
  std::string toString() const { return text(); }

 private:
  std::string _code;
  std::string _message;
  std::optional<std::string> _next;
};

}  // namespace corvanta
