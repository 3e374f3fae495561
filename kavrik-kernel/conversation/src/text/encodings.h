#pragma once
// Strict decoders for the WHATWG encodings the decode ladders use. Each
// returns nullopt when the input holds a malformed sequence.
#include <optional>
#include <string>
#include <string_view>

namespace kavrik::detail {

enum class Utf16Order { little, big };

std::optional<std::string> decode_utf16_strict(std::string_view bytes, Utf16Order order);
std::optional<std::string> decode_gbk_strict(std::string_view bytes);
// windows-1252 maps every byte.
std::string decode_windows_1252(std::string_view bytes);
// ISO 8859-1: byte n becomes U+00nn.
std::string decode_latin1(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace kavrik::detail
