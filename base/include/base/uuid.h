#pragma once
// Identifiers: random ones from getrandom(2), name-based ones from SHA-1.

#include <string>
#include <string_view>

#include "base/clock.h"

namespace base {

// Lower-case canonical form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuidV4();
// Time-ordered: 48-bit Unix milliseconds from the clock, then random bits.
std::string uuidV7(const Clock& clock);
// Name-based (RFC 4122 version 5): SHA-1 over the 16 bytes of the namespace
// and the bytes of the name. The namespace is a UUID in canonical text form
// (a constant of the caller; a malformed one is a bug and aborts).
std::string uuidV5(std::string_view namespaceUuid, std::string_view name);
// Fills the buffer with random bytes; aborts if the kernel refuses.
void randomBytes(void* buffer, std::size_t size);

}  // namespace base
