#include "stenza/parked_status.h"

#include <array>
#include <cstddef>

namespace stenza {
namespace {

constexpr std::array<std::string_view, 8> kParkedWords = {
    "pending", "registered", "active", "resolved", "approved", "rejected", "expired", "cancelled"};

constexpr std::array<std::string_view, 8> kParkedKindWords = {
    "external", "wait", "approval", "callback", "delay", "subworkflow", "loop", "retry"};

}  // namespace

std::string_view toString(ParkedStatus status) {
  const auto index = static_cast<std::size_t>(status);
  return index < kParkedWords.size() ? kParkedWords[index] : std::string_view();
}

ParkedStatus parkedStatusByName(std::string_view name) {
  for (std::size_t i = 0; i < kParkedWords.size(); ++i) {
    if (kParkedWords[i] == name) return static_cast<ParkedStatus>(i);
  }
  return ParkedStatus::unknown;
}

std::string_view toString(ParkedKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kParkedKindWords.size() ? kParkedKindWords[index] : std::string_view();
}

ParkedKind parkedKindByName(std::string_view name) {
  for (std::size_t i = 0; i < kParkedKindWords.size(); ++i) {
    if (kParkedKindWords[i] == name) return static_cast<ParkedKind>(i);
  }
  return ParkedKind::other;
}

ParkedKind parkedKindOf(const base::Json& entry) {
  if (!entry.is_object()) return ParkedKind::other;
  auto kind = entry.find("kind");
  if (kind == entry.end()) return ParkedKind::external;
  if (!kind->is_string()) return ParkedKind::other;
  return parkedKindByName(kind->get_ref<const std::string&>());
}

}  // namespace stenza
