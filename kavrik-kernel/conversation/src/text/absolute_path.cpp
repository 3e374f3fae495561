/*
 * Turns paths into absolute ones by walking them component by component and following symbolic
 * links on the way. A Resolver builds the result in one string: each name is pushed, and if it
 * proves to be a link it is popped and replaced by the link's target, recursively. Components that
 * do not exist are kept as written, so the path need not exist. PathResolver runs the same walk
 * but remembers finished paths, link answers and the current folder.
 */
#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>

#include <base/text.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavrik_conversation/text/path_helpers.h"

namespace kavrik {
namespace {

// Links are asked for only while fewer than this many are being followed
// inside each other; deeper components are taken lexically, ending cycles.
constexpr int kMaxLinkDepth = 40;
// Links a single resolution follows in total. Depth alone does not bound
// the work: a link whose target names itself twice ("l" -> "l/l") doubles
// it at every level.
constexpr int kMaxLinksFollowed = 4096;

// nullopt means that the path is not a link or could not be examined. The NUL check is needed
// because c_str would otherwise name a shorter, different path.
std::optional<std::string> link_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long target without reporting it, so a completely filled buffer is
    // ambiguous. A 256-byte target fills the first buffer, and the second try with 512 bytes
    // confirms its length.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

class Resolver {
 public:
  // `links` may be null; when set, it keeps the answers of link_target.
  explicit Resolver(std::unordered_map<std::string, std::optional<std::string>>* links = nullptr)
      : _links(links) {}

  std::string take() { return std::move(_result); }

  void add(std::string_view path, int depth) {
    // An absolute path discards whatever was built before; a relative one continues from it.
    if (path.starts_with('/')) _result = "/";
    std::size_t pos = 0;
    while (pos <= path.size()) {
      std::size_t slash = path.find('/', pos);
      if (slash == std::string_view::npos) slash = path.size();
      add_component(path.substr(pos, slash - pos), depth);
      pos = slash + 1;
    }
  }

 private:
  // Links are resolved before a following ".." is applied, so ".." leaves the target's folder, not
  // the link's. With "/a/l" linking to "/b/c", "/a/l/.." becomes "/b/c" and then "/b".
  void add_component(std::string_view name, int depth) {
    if (name.empty() || name == ".") return;
    if (name == "..") {
      pop();
      return;
    }
    push(name);
    if (depth >= kMaxLinkDepth || _followed >= kMaxLinksFollowed) return;
    std::optional<std::string> target = link_of_result();
    if (!target) return;
    ++_followed;
    // Removing the link's own name leaves its folder, which is where a relative target starts. An
    // absolute target starts from nothing instead.
    pop();
    if (target->starts_with('/')) _result.clear();
    add(*target, depth + 1);
  }

  // Negative answers are kept too, so a shared ordinary folder is examined once for all paths
  // below it.
  std::optional<std::string> link_of_result() {
    if (_links == nullptr) return link_target(_result);
    const auto known = _links->find(_result);
    if (known != _links->end()) return known->second;
    return _links->emplace(_result, link_target(_result)).first->second;
  }

  void push(std::string_view name) {
    if (!_result.empty() && !_result.ends_with('/')) _result += '/';
    _result += name;
  }

  void pop() {
    // The parent of the root is the root, and an empty result stays empty.
    if (_result == "/" || _result.empty()) return;
    const std::size_t slash = _result.rfind('/');
    if (slash == std::string::npos) {
      _result.clear();
    } else {
      // The slash is kept only when it is the root: "/a/b" becomes "/a", while "/a" becomes "/".
      _result.resize(slash == 0 ? 1 : slash);
    }
  }

  std::unordered_map<std::string, std::optional<std::string>>* _links;
  std::string _result;
  // Shared by all add calls on this resolver, so the limit covers the current folder and the path
  // together.
  int _followed = 0;
};

std::filesystem::path current_folder() {
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  // "." adds no component, so without a readable current folder a relative path stays relative.
  if (error) current = ".";
  return current;
}

}  // namespace

std::filesystem::path absolute_path_in(const std::filesystem::path& current,
                                       const std::filesystem::path& path) {
  Resolver resolver;
  if (!path.native().starts_with('/')) resolver.add(current.native(), 0);
  resolver.add(path.native(), 0);
  return std::filesystem::path(resolver.take());
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  return absolute_path_in(current_folder(), path);
}

// Answers are kept for the life of this object, so later changes of links or of the current folder
// do not alter paths it has already resolved.
const std::filesystem::path& PathResolver::absolute(const std::filesystem::path& path) {
  const auto known = _resolved.find(path.native());
  if (known != _resolved.end()) return known->second;
  if (!_current) _current = current_folder();
  Resolver resolver(&_links);
  if (!path.native().starts_with('/')) resolver.add(_current->native(), 0);
  resolver.add(path.native(), 0);
  return _resolved.emplace(path.native(), std::filesystem::path(resolver.take())).first->second;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(pos, slash - pos);
    if (!piece.empty() && piece != ".") last = piece;
    pos = slash + 1;
  }
  // "a/b/." gives "b", whereas "a/.." and "/" give nullopt because neither ends in a name. The
  // result is a view into `path`.
  if (last == "..") return std::nullopt;
  return last;
}

std::string path_text(const std::filesystem::path& path) { return base::repairUtf8(path.native()); }

std::string resolved_path_text(const std::filesystem::path& base,
                               const std::filesystem::path& path) {
  // operator/ drops `base` when `path` is absolute.
  return path_text(absolute_path(base / path));
}

}  // namespace kavrik
