/*
 * Searches a folder tree for a regular expression and answers with one line per hit: path, line
 * number and a short excerpt. The pattern is compiled and the root probed first, then a TreeSearch
 * recurses and gathers hits in its own state. A false return from any level unwinds the whole
 * walk, and the gathered state tells why it stopped. Hits become the answer, while a match limit
 * becomes an error.
 */
#include "kavrik_tools/tools/search_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <base/files.h>
#include <base/text.h>
#include <base/text_walk.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/tools/file_tools.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// Only this many leading bytes are checked for a zero byte; a file with its first one further on
// is searched as text.
constexpr std::size_t kBinaryProbeBytes = 8000;
constexpr std::size_t kExcerptChars = 100;
constexpr std::array<std::string_view, 6> kSkippedFolders = {".git", ".svn",   ".hg",
                                                             ".jj",  ".beads", "node_modules"};

bool is_skipped_folder(const fs::path& folder) {
  const std::string name = folder.filename().string();
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

// A regular-expression limit stopped the search: the answer names where.
struct SearchLimitHit {
  std::string where;
};

// One object serves one search, since visited folders and hits build up in it. It keeps a
// reference to the pattern, which must outlive it.
class TreeSearch {
 public:
  TreeSearch(const fs::path& root, const base::Regex& pattern)
      : root_(path_text(root)), pattern_(pattern) {}

  // Walks the folder; false once the search must stop (enough hits or a
  // match limit).
  bool search_tree(const fs::path& folder) {
    // A folder seen before counts as finished, not as a reason to stop. Folder links are followed,
    // so without this a link to a parent would recurse without end.
    if (!first_visit(folder)) {
      return true;
    }
    std::vector<fs::path> entries = visible_entries(folder);
    // Directory order is unspecified; sorting makes it repeatable which files and hits fall within
    // the limits.
    std::sort(entries.begin(), entries.end());
    std::vector<fs::path> folders;
    std::size_t files = 0;
    for (const fs::path& entry : entries) {
      std::error_code error;
      const fs::file_status status = fs::status(entry, error);
      if (error) {
        continue;
      }
      if (fs::is_directory(status)) {
        folders.push_back(entry);
        continue;
      }
      // Past the file limit the loop still runs on to collect subfolders. Binary and unreadable
      // files use up the allowance too.
      if (!fs::is_regular_file(status) || files == kSearchFilesPerFolder) {
        continue;
      }
      ++files;
      if (!search_file(entry)) {
        return false;
      }
    }
    for (const fs::path& sub : folders) {
      // Skipped names are tested on subfolders only, so a search started at node_modules itself
      // does run.
      if (!is_skipped_folder(sub) && !search_tree(sub)) {
        return false;
      }
    }
    return true;
  }

  const std::vector<std::string>& hits() const { return hits_; }
  const std::optional<SearchLimitHit>& limit_hit() const { return limit_hit_; }

 private:
  bool first_visit(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
      return true;
    }
    // Device and inode identify a folder whatever path led to it; emplace reports false for a pair
    // already present.
    return visited_.emplace(info.st_dev, info.st_ino).second;
  }

  std::string relative(const fs::path& file) const {
    std::string text = path_text(file);
    // With root "/w", "/w/src/a.cpp" becomes "src/a.cpp"; a path that does not start with the root
    // stays whole.
    if (text.starts_with(root_)) {
      text.erase(0, root_.size());
      if (text.starts_with('/')) {
        text.erase(0, 1);
      }
    }
    return text;
  }

  // Returns true to go on, also for files it passes over, and false only at the hit limit or a
  // match limit.
  bool search_file(const fs::path& file) {
    auto bytes = base::readFile(file);
    if (!bytes) {
      return true;
    }
    const std::size_t probe = std::min(bytes->size(), kBinaryProbeBytes);
    if (std::memchr(bytes->data(), 0, probe) != nullptr) {
      return true;
    }
    const std::string text =
        base::isValidUtf8(*bytes) ? std::move(*bytes) : base::repairUtf8(*bytes);
    std::string_view rest = text;
    // Each line is matched alone, so a pattern cannot span line feeds. Text ending in a line feed
    // yields one last empty line, which "^$" matches.
    for (std::size_t number = 1;; ++number) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      const auto found = pattern_.search(line);
      // An empty outer result is a match limit; an empty inner one just means no hit on this line.
      if (!found) {
        limit_hit_ = SearchLimitHit{relative(file) + ":" + std::to_string(number)};
        return false;
      }
      if (found->has_value()) {
        hits_.push_back(relative(file) + ":" + std::to_string(number) + ": " +
                        truncate_chars(base::trimUnicodeSpace(line), kExcerptChars));
        if (hits_.size() == kSearchHitLimit) {
          return false;
        }
      }
      if (end == std::string_view::npos) {
        return true;
      }
      rest.remove_prefix(end + 1);
    }
  }

  std::string root_;
  const base::Regex& pattern_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<std::string> hits_;
  std::optional<SearchLimitHit> limit_hit_;
};

}  // namespace

std::vector<fs::path> visible_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // Errors end the loop without throwing, so the entries read so far are returned, or none if the
  // folder could not be opened.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& entry = it->path();
    if (!is_internal_file(base::repairUtf8(entry.filename().string()))) {
      entries.push_back(entry);
    }
  }
  return entries;
}

ToolResult search_files_result(const fs::path& root, std::string_view pattern) {
  auto compiled = base::Regex::compile(pattern, base::Regex::Mode::Unicode);
  if (!compiled) {
    return ToolResult::error("[tool error: " + compiled.error().message + "]");
  }
  std::error_code error;
  // Opened only to detect denied access, which the walk would otherwise pass over as an empty
  // folder.
  fs::directory_iterator probe(root, error);
  if (is_access_denied(error)) {
    return ToolResult::error(no_access_text(root));
  }
  TreeSearch search(root, *compiled);
  search.search_tree(root);
  // Tested before the hits, so those found before a match limit give way to the error.
  if (search.limit_hit()) {
    return ToolResult::error(
        "[tool error: the pattern needs too much backtracking (match limit reached at " +
        search.limit_hit()->where + "); simplify it]");
  }
  if (search.hits().empty()) {
    return ToolResult::ok("(no matches)");
  }
  std::string answer;
  for (const std::string& hit : search.hits()) {
    if (!answer.empty()) {
      answer += '\n';
    }
    answer += hit;
  }
  return ToolResult::ok(std::move(answer));
}

std::string search_files_text(const fs::path& root, std::string_view pattern) {
  return search_files_result(root, pattern).text;
}

std::string search_files_tool(const ToolContext& context, const prepared::SearchFiles& call) {
  return search_files_text(resolve_tool_path(context, call.path), call.pattern);
}

}  // namespace kavrik
