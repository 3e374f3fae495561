#pragma once
// TempDir: a fresh folder under the test temporary directory, removed with
// everything in it when the object goes. Its path is canonical (the
// temporary directory itself may sit behind a symbolic link). Helpers write
// files, make folders and links inside it, creating parent folders as needed.
//
// Threading: use from one thread.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace base::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vemilota") {
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed: " + pattern);
    _path = std::filesystem::canonical(pattern);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken the owner's rights away to provoke an error.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(_path, ignored);
  }

  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return _path / relative;
  }

  // Writes bytes to the relative path, creating its folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view bytes = "") const {
    std::filesystem::path full = _path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  std::filesystem::path folder(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(_path / relative);
    return _path / relative;
  }
  std::filesystem::path link(const std::filesystem::path& relative,
                             const std::string& target) const {
    std::filesystem::path full = _path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::filesystem::create_symlink(target, full);
    return full;
  }

 private:
  std::filesystem::path _path;
};

// The whole content of a file ("" when it cannot be read).
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace base::testing
