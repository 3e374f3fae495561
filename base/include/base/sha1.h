#pragma once
// SHA-1 digests through OpenSSL's libcrypto. SHA-1 is used where a format
// fixes it (name-based UUIDs, content fingerprints of peers), never for
// security decisions.
//
// Stateless functions, safe to call from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The digest of the bytes.
Sha1Digest sha1(std::string_view bytes);
// The digest as 40 lower-case hexadecimal digits.
std::string sha1Hex(std::string_view bytes);

}  // namespace base
