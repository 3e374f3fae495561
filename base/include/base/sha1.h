#pragma once
// SHA-1 digests through OpenSSL's libcrypto, opened on first use (a missing
// library throws std::runtime_error naming it). SHA-1 is used where a format
// fixes it (name-based UUIDs, content fingerprints of peers, digests of
// requests), never for security decisions.
//
// sha1 and sha1Hex are stateless and safe to call from any thread. A
// Sha1Stream is a value that one thread uses at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace base {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The digest of the bytes.
Sha1Digest sha1(std::string_view bytes);
// The digest as 40 lower-case hexadecimal digits.
std::string sha1Hex(std::string_view bytes);

// The digest of bytes that arrive in pieces, so that a large text can be
// hashed while it is produced instead of being gathered into one string
// first. The digest of pieces equals sha1() of the pieces joined. One stream
// serves many digests in turn: finish() starts the next one.
class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(Sha1Stream&& other) noexcept;
  Sha1Stream& operator=(Sha1Stream&& other) noexcept;
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;

  // Adds bytes to the current digest. Precondition: not moved from.
  void update(std::string_view bytes);
  // The digest of every byte added since construction or the last finish();
  // the stream is then empty again.
  Sha1Digest finish();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> _context;
};

}  // namespace base
