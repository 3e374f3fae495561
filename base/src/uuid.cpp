/*
 * Makes UUID text of versions 4, 5 and 7: each path fills 16 bytes, overwrites the version and
 * variant bits, then formats them. Version 5 hashes its input and so repeats for equal arguments,
 * while the others draw on the kernel's random source. The pool spreads one random fetch over many
 * version 4 ids and refetches after a fork.
 */
#include "base/uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/check.h"
#include "base/sha1.h"

namespace base {

// getrandom may be interrupted or return fewer bytes than asked, so the loop retries on EINTR and
// otherwise moves on by what came.
void randomBytes(void* buffer, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    CHECK(n > 0, "getrandom failed: errno {}", errno);
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

namespace {

std::string format(const std::uint8_t (&bytes)[16]) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts only the 36-character form, in either letter case. Every group between dashes has an
// even number of digits, so reading a pair with ++i neither crosses a dash nor passes the end.
void parseCanonical(std::string_view text, std::uint8_t (&bytes)[16]) {
  CHECK(text.size() == 36, "not a UUID: {}", text);
  int byte = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      CHECK(text[i] == '-', "not a UUID: {}", text);
      continue;
    }
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[++i]);
    CHECK(high >= 0 && low >= 0, "not a UUID: {}", text);
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
  }
}

}  // namespace

std::string uuidV5(std::string_view namespaceUuid, std::string_view name) {
  std::uint8_t space[16];
  parseCanonical(namespaceUuid, space);
  std::string input(reinterpret_cast<const char*>(space), sizeof space);
  input.append(name);
  // SHA-1 gives 20 bytes, of which the first 16 are kept.
  const Sha1Digest digest = sha1(input);
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = digest[i];
  // The high half of byte 6 is the version; the top two bits of byte 8 become 10.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format(bytes);
}

namespace {

std::string formatV4(std::uint8_t (&bytes)[16]) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format(bytes);
}

}  // namespace

std::string uuidV4() {
  std::uint8_t bytes[16];
  randomBytes(bytes, sizeof bytes);
  return formatV4(bytes);
}

namespace {

// Counts the fork() calls that led to this process: each child counts one
// more than its parent had when it forked. A pool compares it with the count
// at its last fetch, which costs a load instead of a getpid() per id.
std::atomic<std::uint64_t>& forkCount() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// Passed as the child handler, so a fork raises the count in the child and leaves the parent's
// alone.
void countFork() { forkCount().fetch_add(1, std::memory_order_relaxed); }

std::uint64_t forksSoFar() {
  // Registered before the first pool fetches anything, so no fork after
  // that fetch goes uncounted.
  static const bool registered = [] {
    CHECK(pthread_atfork(nullptr, nullptr, countFork) == 0, "pthread_atfork failed");
    return true;
  }();
  (void)registered;
  return forkCount().load(std::memory_order_relaxed);
}

}  // namespace

std::string UuidV4Pool::next() {
  std::uint8_t bytes[16];
  const std::uint64_t forks = forksSoFar();
  // A forked child inherits the unused bytes and would hand out the same ids as its parent, so a
  // changed count forces a refill. With 32 bytes, offsets 0 and 16 are served and the third call
  // refills.
  if (_used + sizeof bytes > _bytes.size() || forks != _forks) {
    randomBytes(_bytes.data(), _bytes.size());
    _used = 0;
    _forks = forks;
  }
  std::copy_n(_bytes.begin() + static_cast<std::ptrdiff_t>(_used), sizeof bytes, bytes);
  _used += sizeof bytes;
  return formatV4(bytes);
}

std::string uuidV7(const Clock& clock) {
  std::uint8_t bytes[16];
  randomBytes(bytes, sizeof bytes);
  auto millis = static_cast<std::uint64_t>(toUnixMillis(clock.now()));
  // The 48-bit time goes in with its highest byte first, so ids from different milliseconds sort
  // as text by time. Within one millisecond the order is random.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x70);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format(bytes);
}

}  // namespace base
