/*
 * Turns a captured exception into text by rethrowing it, with the caller's wording for types
 * outside std::exception.
 */
#include "base/exception_text.h"

namespace base {

std::string exceptionText(const std::exception_ptr& error, const char* unknown) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return unknown;
  }
}

}  // namespace base
