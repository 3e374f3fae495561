#pragma once
// ParkedStatus: where a row of the parking and coordination tables stands
// (waits, approvals, callbacks, loops and child-run links). Each table has
// one open status ("pending", "registered" or "active") that a row leaves at
// most once, for one of the closed ones. The stored form is the word below;
// `unknown` stands for a text that names no status and is never stored.
// Plain values; safe to share.

#include <string_view>

namespace stenza {

enum class ParkedStatus {
  pending,
  registered,
  active,
  resolved,
  approved,
  rejected,
  expired,
  cancelled,
  unknown,
};

// The stored word ("pending"); "" for unknown.
std::string_view toString(ParkedStatus status);
// The status whose word equals the text; unknown for any other text.
ParkedStatus parkedStatusByName(std::string_view name);

}  // namespace stenza
