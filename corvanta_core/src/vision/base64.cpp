// Base64 through OpenSSL's encoder.

#include "vision/base64.h"

#include <openssl/evp.h>

namespace corvanta::detail {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 8. EVP_EncodeBlock's
  // closing NUL falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace corvanta::detail
