/*
 * Converts parked statuses and kinds to words and back through two fixed tables, giving unknown or
 * other for a word that is not listed.
 */
#include "stenza/parked_status.h"

#include <array>
#include <cstddef>

#include "base/word_table.h"

namespace stenza {
namespace {

// A word is tied to its enumerator by position, so the order here must follow the enum. The
// fallback, unknown, has no word.
constexpr std::array<std::string_view, 8> kParkedWords = {
    "pending", "registered", "active", "resolved", "approved", "rejected", "expired", "cancelled"};

constexpr std::array<std::string_view, 8> kParkedKindWords = {
    "external", "wait", "approval", "callback", "delay", "subworkflow", "loop", "retry"};

}  // namespace

std::string_view toString(ParkedStatus value) { return base::wordOf(kParkedWords, value); }

ParkedStatus parkedStatusByName(std::string_view name) {
  return base::valueOfWord(kParkedWords, name, ParkedStatus::unknown);
}

std::string_view toString(ParkedKind value) { return base::wordOf(kParkedKindWords, value); }

ParkedKind parkedKindByName(std::string_view name) {
  return base::valueOfWord(kParkedKindWords, name, ParkedKind::other);
}

// A missing kind and a malformed one differ: {} gives external, {"kind": 3} gives other, and
// {"kind": "wait"} gives wait.
ParkedKind parkedKindOf(const base::Json& entry) {
  if (!entry.is_object()) return ParkedKind::other;
  auto kind = entry.find("kind");
  if (kind == entry.end()) return ParkedKind::external;
  if (!kind->is_string()) return ParkedKind::other;
  return parkedKindByName(kind->get_ref<const std::string&>());
}

}  // namespace stenza
