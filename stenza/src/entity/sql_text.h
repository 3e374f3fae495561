#pragma once
// Pieces of SQL text shared by the write layer and the database.

#include <cstddef>
#include <string>

namespace stenza::detail {

// "?, ?, ..." with count placeholders.
inline std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace stenza::detail
