/*
 * Reports a failed check on stderr and aborts; the flush comes first because abort need not write
 * buffered output.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace base::detail {

void checkFailed(const char* file, int line, const char* cond, const std::string& msg) {
  std::fprintf(stderr, "CHECK failed at %s:%d: %s: %s\n", file, line, cond, msg.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace base::detail
