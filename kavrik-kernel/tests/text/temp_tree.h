/*
 * Builds folders, files and symbolic links under a unique root for path tests. The helpers take
 * paths relative to that root, create missing parent folders and return the full path, ready to
 * compare with what the tested code gives.
 */
#pragma once
// A temporary folder tree for path tests, removed on destruction. Paths are
// resolved once (the temp folder itself may sit behind a symbolic link).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kavrik::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "kvk-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    // canonical needs an existing path, so it runs after mkdtemp has made the folder and filled in
    // the name.
    _root = std::filesystem::canonical(pattern);
  }
  // Only one object may own the root, since the destructor deletes it.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ignored;
    // Symbolic links are removed themselves and not followed, so targets outside the tree survive.
    std::filesystem::remove_all(_root, ignored);
  }

  const std::filesystem::path& root() const { return _root; }
  std::string str() const { return _root.string(); }
  std::filesystem::path operator/(const std::string& relative) const { return _root / relative; }

  std::filesystem::path folder(const std::string& relative) const {
    std::filesystem::create_directories(_root / relative);
    return _root / relative;
  }
  std::filesystem::path file(const std::string& relative, const std::string& bytes = "") const {
    const std::filesystem::path path = _root / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path link(const std::string& relative, const std::string& target) const {
    const std::filesystem::path path = _root / relative;
    std::filesystem::create_directories(path.parent_path());
    // The target is stored as given and need not exist. A relative one is resolved from the link's
    // own folder, not from the root.
    std::filesystem::create_symlink(target, path);
    return path;
  }

 private:
  std::filesystem::path _root;
};

}  // namespace kavrik::testing
