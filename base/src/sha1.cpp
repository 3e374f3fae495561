/*
 * Computes SHA-1 digests with libcrypto, which is opened at run time on first use. The one-shot
 * functions call the library's SHA1 directly, while Sha1Stream keeps a context that takes data in
 * pieces. Both reach the library through crypto(), which loads the function table once and throws
 * when that failed. Other failures of the stream's library calls end in a CHECK.
 */
#include "base/sha1.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/check.h"
#include "base/shared_library.h"

namespace base {
namespace {

// libcrypto, opened on the first digest rather than at program start: most
// runs of a program never hash, and the library is large to load.
struct CryptoLibrary {
  // decltype only takes the type from the header and does not refer to the function itself, so the
  // program need not link against libcrypto.
  decltype(&SHA1) sha1 = nullptr;
  decltype(&EVP_MD_fetch) mdFetch = nullptr;
  decltype(&EVP_DigestInit_ex2) digestInit = nullptr;
  decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
  decltype(&EVP_MD_CTX_new) contextNew = nullptr;
  decltype(&EVP_MD_CTX_free) contextFree = nullptr;
  std::shared_ptr<const SharedLibrary> library;
};

Result<CryptoLibrary> loadCryptoLibrary() {
  // The version comes from the OpenSSL headers used for the build, so the opened library fits the
  // declared types: version 3 gives libcrypto.so.3.
  const std::string fileName = "libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION);
  return loadFunctionTable<CryptoLibrary>(fileName, [](CryptoLibrary& table, SymbolBinder& bind) {
    bind(table.sha1, "SHA1");
    bind(table.mdFetch, "EVP_MD_fetch");
    bind(table.digestInit, "EVP_DigestInit_ex2");
    bind(table.digestUpdate, "EVP_DigestUpdate");
    bind(table.digestFinal, "EVP_DigestFinal_ex");
    bind(table.contextNew, "EVP_MD_CTX_new");
    bind(table.contextFree, "EVP_MD_CTX_free");
  });
}

// Loaded once and kept for the life of the process. Throws
// std::runtime_error naming the library when it is missing.
const CryptoLibrary& crypto() {
  // The Result is kept even when loading failed, so later calls throw the same message without
  // trying again. It is never deleted, which keeps the table usable by objects destroyed at
  // program exit.
  static const Result<CryptoLibrary>* const loaded = new Result<CryptoLibrary>(loadCryptoLibrary());
  if (!*loaded) throw std::runtime_error((*loaded).error().message);
  return **loaded;
}

// Fetched once: an implicit fetch on every initialisation costs more than
// hashing a short message.
const EVP_MD* sha1Method() {
  static const EVP_MD* const method = crypto().mdFetch(nullptr, "SHA1", nullptr);
  CHECK(method != nullptr, "libcrypto offers no SHA-1");
  return method;
}

void startDigest(EVP_MD_CTX* context) {
  CHECK(crypto().digestInit(context, sha1Method(), nullptr) == 1, "SHA-1 could not start");
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  Sha1Digest digest{};
  crypto().sha1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string sha1Hex(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  const Sha1Digest digest = sha1(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    // The high half comes first: 0xAF gives index 10 and then 15, so "af".
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

void Sha1Stream::FreeContext::operator()(evp_md_ctx_st* context) const noexcept {
  crypto().contextFree(context);
}

Sha1Stream::Sha1Stream() : _context(crypto().contextNew()) {
  CHECK(_context != nullptr, "out of memory for a SHA-1 context");
  startDigest(_context.get());
}

Sha1Stream::~Sha1Stream() = default;
Sha1Stream::Sha1Stream(Sha1Stream&& other) noexcept = default;
Sha1Stream& Sha1Stream::operator=(Sha1Stream&& other) noexcept = default;

void Sha1Stream::update(std::string_view bytes) {
  // Nothing to add, and an empty view may carry a null pointer that need not reach the library.
  if (bytes.empty()) return;
  CHECK(crypto().digestUpdate(_context.get(), bytes.data(), bytes.size()) == 1,
        "SHA-1 update failed");
}

Sha1Digest Sha1Stream::finish() {
  Sha1Digest digest{};
  unsigned int size = 0;
  // The size check guards the fixed digest array: the library must have written exactly as many
  // bytes as it holds.
  CHECK(crypto().digestFinal(_context.get(), digest.data(), &size) == 1 && size == digest.size(),
        "SHA-1 could not finish");
  // Finishing uses up the digest state. Starting again here makes the stream ready for a new,
  // unrelated message.
  startDigest(_context.get());
  return digest;
}

}  // namespace base
