#pragma once
// How the file tools read, write and append file contents. The agent is
// built with LocalFiles; a host that shares files through its own client
// (the ACP agent) installs its own implementation for a session.
//
// Threading: LocalFiles holds no state and is safe from any thread; other
// implementations state their own contract.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // The whole file as text; an Io error otherwise.
  virtual tl::expected<std::string, KernelError> read_text(const std::filesystem::path& path) = 0;
  // Creates or replaces the whole file.
  virtual tl::expected<void, KernelError> write_text(const std::filesystem::path& path,
                                                     std::string_view text) = 0;
  // Adds the text at the end, creating the file when missing.
  virtual tl::expected<void, KernelError> append_text(const std::filesystem::path& path,
                                                      std::string_view text) = 0;
};

// The local disk: reads decode with decode_text_with_bom; writes create the
// missing parent folders (0777 less the umask); appends create the file
// with 0666 less the umask.
class LocalFiles final : public FileAccess {
 public:
  tl::expected<std::string, KernelError> read_text(const std::filesystem::path& path) override;
  tl::expected<void, KernelError> write_text(const std::filesystem::path& path,
                                             std::string_view text) override;
  tl::expected<void, KernelError> append_text(const std::filesystem::path& path,
                                              std::string_view text) override;
};

}  // namespace kavrik
