#include "base/sha1.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/check.h"

namespace base {
namespace {

// Fetched once: an implicit fetch on every initialisation costs more than
// hashing a short message.
const EVP_MD* sha1Method() {
  static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  CHECK(method != nullptr, "libcrypto offers no SHA-1");
  return method;
}

void startDigest(EVP_MD_CTX* context) {
  CHECK(EVP_DigestInit_ex2(context, sha1Method(), nullptr) == 1, "SHA-1 could not start");
}

}  // namespace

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

void Sha1Stream::FreeContext::operator()(evp_md_ctx_st* context) const noexcept {
  EVP_MD_CTX_free(context);
}

Sha1Stream::Sha1Stream() : _context(EVP_MD_CTX_new()) {
  CHECK(_context != nullptr, "out of memory for a SHA-1 context");
  startDigest(_context.get());
}

Sha1Stream::~Sha1Stream() = default;
Sha1Stream::Sha1Stream(Sha1Stream&& other) noexcept = default;
Sha1Stream& Sha1Stream::operator=(Sha1Stream&& other) noexcept = default;

void Sha1Stream::update(std::string_view bytes) {
  if (bytes.empty()) return;
  CHECK(EVP_DigestUpdate(_context.get(), bytes.data(), bytes.size()) == 1, "SHA-1 update failed");
}

Sha1Digest Sha1Stream::finish() {
  Sha1Digest digest{};
  unsigned int size = 0;
  CHECK(EVP_DigestFinal_ex(_context.get(), digest.data(), &size) == 1 && size == digest.size(),
        "SHA-1 could not finish");
  startDigest(_context.get());
  return digest;
}

}  // namespace base
