#pragma once
// Size limits of the journal, shared by the store and the snapshot logic.

#include <cstddef>

namespace chronikel {

// An event (payload plus metadata) or a snapshot state may encode to at most
// this many bytes (15 MiB); exactly this many is accepted.
inline constexpr std::size_t kMaxEncodedBytes = 15728640;

// Nesting depth beyond which encoding refuses a value (a cyclic or absurdly
// deep structure).
inline constexpr int kMaxEncodeDepth = 50;

}  // namespace chronikel
