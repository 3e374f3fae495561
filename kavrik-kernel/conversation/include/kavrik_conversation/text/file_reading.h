#pragma once
// Whole-file reading that keeps the operating system's error, for errors that
// show it (base::readFile folds it into a message).
//
// Threading: plain blocking calls.

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace kavrik::detail {

// The file's bytes; a missing file gives errc::no_such_file_or_directory, a
// folder errc::is_a_directory.
tl::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace kavrik::detail
