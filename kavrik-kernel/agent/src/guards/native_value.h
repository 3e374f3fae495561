#pragma once
// Pieces of the leaked-call reader shared between its files.
#include <optional>
#include <string_view>

#include <base/json.h>

namespace kavrik {

// The five-character mark that delimits strings in native call syntax.
inline constexpr std::string_view kNativeQuoteMark = "<|\"|>";

// A bare token: true, false, null, a whole number fitting 64 bits, or a
// decimal floating-point number (null when not finite); nullopt otherwise.
std::optional<base::Json> native_scalar(std::string_view token);

}  // namespace kavrik
