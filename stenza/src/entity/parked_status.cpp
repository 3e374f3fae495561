#include "stenza/parked_status.h"

#include <array>
#include <cstddef>

namespace stenza {
namespace {

constexpr std::array<std::string_view, 8> kParkedWords = {
    "pending", "registered", "active", "resolved", "approved", "rejected", "expired", "cancelled"};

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

}  // namespace stenza
