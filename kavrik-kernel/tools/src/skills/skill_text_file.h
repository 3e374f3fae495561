#pragma once
// Reading a skill file as text, shared by discovery and loading.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik::detail {

// The file's text; Io errors for a failed read and for bytes that are not
// UTF-8.
tl::expected<std::string, KernelError> read_skill_text(const std::filesystem::path& path);

}  // namespace kavrik::detail
