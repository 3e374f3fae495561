#pragma once
// The message of a captured exception, for logs and stored failure texts.

#include <exception>
#include <string>

namespace base {

// what() of a std::exception, else `unknown`. Never throws from the rethrow.
std::string exceptionText(const std::exception_ptr& error, const char* unknown = "unknown error");

}  // namespace base
