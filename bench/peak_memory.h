#pragma once
// The process's resident memory from /proc/self/status, and the reset of its
// peak, for benchmarks that report how far a piece of work raises the peak.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// The value of a "<key>" line of /proc/self/status ("VmRSS:", "VmHWM:") in
// MiB; 0 when there is none.
inline double statusMiB(const char* key) {
  double value = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, key, length) == 0) value = std::atof(line + length) / 1024;
    }
    std::fclose(status);
  }
  return value;
}

// Sets the peak ("VmHWM:") back to the resident size of now.
inline void resetPeak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

}  // namespace bench
