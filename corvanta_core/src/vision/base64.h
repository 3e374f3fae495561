#pragma once
// Standard base64 (with padding) of image bytes, as model servers and ACP
// image blocks take them.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::detail {

std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace corvanta::detail
