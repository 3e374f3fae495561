#pragma once
// Random identifiers from getrandom(2).

#include <string>

#include "base/clock.h"

namespace base {

// Lower-case canonical form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuidV4();
// Time-ordered: 48-bit Unix milliseconds from the clock, then random bits.
std::string uuidV7(const Clock& clock);
// Fills the buffer with random bytes; aborts if the kernel refuses.
void randomBytes(void* buffer, std::size_t size);

}  // namespace base
