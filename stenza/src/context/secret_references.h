#pragma once
// Finding secret references "${secrets.NAME}" in texts: "${", optional white
// space, "secrets.", a name of characters that are neither "}" nor white
// space, optional white space, "}". One pass over the text.

#include <cstddef>
#include <functional>
#include <string_view>

namespace stenza::detail {

struct SecretReference {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view name;
};

// Calls `found` with each reference of the text, left to right.
void scanSecretReferences(std::string_view text,
                          const std::function<void(const SecretReference&)>& found);

}  // namespace stenza::detail
