#pragma once
// CHECK: a broken invariant is a bug; report it and abort.

#include <fmt/format.h>

namespace base::detail {
[[noreturn]] void checkFailed(const char* file, int line, const char* cond, const std::string& msg);
}

#define CHECK(cond, ...)                                                                  \
  do {                                                                                    \
    if (!(cond)) [[unlikely]]                                                             \
      ::base::detail::checkFailed(__FILE__, __LINE__, #cond, ::fmt::format(__VA_ARGS__)); \
  } while (false)
