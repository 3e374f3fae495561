#include "base/sha1.h"

#include <openssl/sha.h>

namespace base {

Sha1Digest sha1(std::string_view bytes) {
  Sha1Digest digest{};
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string sha1Hex(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  const Sha1Digest digest = sha1(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

}  // namespace base
