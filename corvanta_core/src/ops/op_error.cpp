/*
 * Builds the one-line text of a failed operation and wraps successes, plain output and failures
 * into results.
 */
#include "corvanta_core/ops/op_error.h"

#include "corvanta_core/ops/op_result.h"

namespace corvanta {
namespace {

// For example, code "x", message "no y" and next "z" give "error x: no y. next: z".
std::string errorText(const std::string& code, const std::string& message,
                      const std::optional<std::string>& next) {
  std::string text = "error " + code + ": " + message;
  if (next) text += ". next: " + *next;
  return text;
}

}  // namespace

// The base is initialised first, so errorText reads the arguments before they are moved into the
// members.
OpError::OpError(std::string code, std::string message, std::optional<std::string> next)
    : CorvantaError(errorText(code, message, next)),
      _code(std::move(code)),
      _message(std::move(message)),
      _next(std::move(next)) {}

OpError::OpError(OpErrorCode code, std::string message, std::optional<std::string> next)
    : OpError(std::string(enumText(code)), std::move(message), std::move(next)) {}

std::string OpError::text() const { return errorText(_code, _message, _next); }

OpResult OpResult::success(const std::string& text, std::vector<std::string> notes, bool changed) {
  return OpResult{true, std::nullopt, "ok " + text, std::move(notes), changed};
}

OpResult OpResult::shown(std::string text) {
  return OpResult{true, std::nullopt, std::move(text), {}, false};
}

// The result is marked as unchanged and carries the error's code along with its full text.
OpResult OpResult::failure(const OpError& error) {
  return OpResult{false, error.code(), error.text(), {}, false};
}

}  // namespace corvanta
