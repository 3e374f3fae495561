#pragma once
// A fresh folder under the system temporary directory for one benchmark,
// removed with everything in it when the object goes.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    _path = mkdtemp(pattern.data());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() { std::filesystem::remove_all(_path); }

  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return _path / relative;
  }

 private:
  std::filesystem::path _path;
};

}  // namespace bench
