#pragma once
// ParkedStatus: where a row of the parking and coordination tables stands
// (waits, approvals, callbacks, loops and child-run links). Each table has
// one open status ("pending", "registered" or "active") that a row leaves at
// most once, for one of the closed ones. The stored form is the word below;
// `unknown` stands for a text that names no status and is never stored.
// Plain values; safe to share.

#include <string_view>

#include "base/json.h"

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

// What a parked node waits for: the "kind" of its entry in the run's state
// and of its parked row. `other` stands for a word a host's executor chose,
// which is kept as it stands and never written from here.
enum class ParkedKind {
  external,
  wait,
  approval,
  callback,
  delay,
  subworkflow,
  loop,
  retry,
  other,
};

// The stored word ("retry"); "" for other.
std::string_view toString(ParkedKind kind);
// The kind whose word equals the text; other for any other text.
ParkedKind parkedKindByName(std::string_view name);
// The kind of a parked entry: its "kind" text, external when the entry has
// none, other when it is not text.
ParkedKind parkedKindOf(const base::Json& entry);

}  // namespace stenza
