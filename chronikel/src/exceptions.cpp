/*
 * Composes the texts of the journal's exceptions, keeping the bare message and the cause apart
 * from the full what() text.
 */
#include "chronikel/exceptions.h"

#include "base/exception_text.h"
#include "chronikel/limits.h"

namespace chronikel {

std::string exceptionText(const std::exception_ptr& error) { return base::exceptionText(error); }

ChronikelException::ChronikelException(const std::string& text, std::string message,
                                       std::exception_ptr cause)
    : std::runtime_error(text), _message(std::move(message)), _cause(std::move(cause)) {}

// With name "A", message "b" and a cause whose text is "c", the result is "A: b (caused by: c)"; a
// null cause leaves the bracket out.
std::string ChronikelException::standardText(const std::string& name, const std::string& message,
                                             const std::exception_ptr& cause) {
  std::string text = name + ": " + message;
  if (cause) text += " (caused by: " + exceptionText(cause) + ")";
  return text;
}

EventTooLargeException::EventTooLargeException(const std::string& typeName, std::size_t size)
    : EventStoreException(typeName + " is " + std::to_string(size) +
                          " bytes encoded; the journal takes at most " +
                          std::to_string(kMaxEncodedBytes)) {}

}  // namespace chronikel
