#pragma once
// Identifiers: random ones from getrandom(2), name-based ones from SHA-1.

#include <array>
#include <cstddef>
#include <cstdint>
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

// Makes version 4 UUIDs like uuidV4() from random bytes fetched a block at a
// time, so that a caller making one for every job pays one getrandom(2) per
// 32 ids instead of one per id. The block is dropped in a child of fork():
// parent and child both go on using the pool, so the child fetches bytes of
// its own instead of repeating the parent's next ids. (A child made by a raw
// clone(2), which runs no fork handlers, must not use an instance.)
//
// Threading: use from one thread.
class UuidV4Pool {
 public:
  std::string next();

 private:
  std::array<std::uint8_t, 512> _bytes{};
  std::size_t _used = _bytes.size();
  // The count of forks in this process's line when the block was fetched.
  std::uint64_t _forks = 0;
};

}  // namespace base
