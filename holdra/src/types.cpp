/*
 * Turns enum values into text, and status names back into values, through two constant tables:
 * statuses are searched for in both directions, while synchronous levels use their numeric value
 * as an index.
 */
#include "holdra/types.h"

#include <array>
#include <utility>

namespace holdra {
namespace {

constexpr std::array<std::pair<EntryStatus, std::string_view>, 5> kStatusNames{{
    {EntryStatus::pending, "pending"},
    {EntryStatus::processing, "processing"},
    {EntryStatus::completed, "completed"},
    {EntryStatus::deadLetter, "deadLetter"},
    {EntryStatus::expired, "expired"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSynchronousNames{{
    {"off", "OFF"},
    {"normal", "NORMAL"},
    {"full", "FULL"},
    {"extra", "EXTRA"},
}};

}  // namespace

std::string_view statusName(EntryStatus status) {
  for (const auto& [member, name] : kStatusNames) {
    if (member == status) return name;
  }
  // A value outside the table reads as pending rather than failing, whereas parseStatus answers
  // nullopt for an unknown name.
  return "pending";
}

std::optional<EntryStatus> parseStatus(std::string_view name) {
  for (const auto& [member, text] : kStatusNames) {
    if (text == name) return member;
  }
  return std::nullopt;
}

std::string toString(EntryStatus status) {
  return "EntryStatus." + std::string(statusName(status));
}

std::string toString(StoreConflict conflict) {
  return conflict == StoreConflict::replace ? "StoreConflict.replace" : "StoreConflict.ignore";
}

std::string toString(SqliteSynchronous level) {
  return "SqliteSynchronous." +
         std::string(kSynchronousNames[static_cast<std::size_t>(level)].first);
}

std::string_view pragmaKeyword(SqliteSynchronous level) {
  return kSynchronousNames[static_cast<std::size_t>(level)].second;
}

}  // namespace holdra
