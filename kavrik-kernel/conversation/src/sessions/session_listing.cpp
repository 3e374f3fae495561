/*
 * Finds sessions by looking at the file names in a folder, without opening the files. One listing
 * returns conversation files with their modification times, newest first; the other collects the
 * distinct names that any file starts with. A folder that cannot be opened yields an empty result
 * in both.
 */
#include "kavrik_conversation/sessions/session_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include <base/text.h>

namespace kavrik {
namespace {

constexpr std::string_view kConversationSuffix = ".json";
// The other files a session keeps beside its conversation.
constexpr std::array<std::string_view, 6> kSessionSideFiles = {
    ".meta.json", ".todo.json", ".request.json", ".state.json", ".asking.json", ".state.meta.json"};

// Follows links, and gives 0 when the file cannot be examined or its time lies before 1970. Such
// files therefore sort to the end of session_files.
std::int64_t mtime_seconds(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// unique_ptr calls this only for a non-null pointer, so a failed opendir never reaches closedir.
struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Side files also end in ".json", so the suffix alone is not enough: "a.json" is accepted and
// "a.meta.json" is not. Names that are not valid UTF-8 are left out.
bool is_conversation_file_name(std::string_view file_name) {
  if (file_name.size() <= 4 || !file_name.ends_with(kConversationSuffix)) return false;
  if (!base::isValidUtf8(file_name)) return false;
  return std::none_of(kSessionSideFiles.begin(), kSessionSideFiles.end(),
                      [&](std::string_view side) { return file_name.ends_with(side); });
}

std::vector<SessionFile> session_files(const std::filesystem::path& folder) {
  std::vector<SessionFile> files;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return files;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error) break;
    const std::string file_name = entry->path().filename().string();
    if (!is_conversation_file_name(file_name)) continue;
    SessionFile file;
    file.path = entry->path();
    file.name = entry->path().stem().string();
    file.mtime = mtime_seconds(file.path);
    files.push_back(std::move(file));
  }
  std::stable_sort(files.begin(), files.end(), [](const SessionFile& a, const SessionFile& b) {
    // Files changed within the same second compare as equal here, so the file name decides and the
    // order stays the same between calls.
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.path.filename().string() < b.path.filename().string();
  });
  return files;
}

std::set<std::string, std::less<>> session_names_with_files(const std::filesystem::path& folder,
                                                            std::string_view prefix) {
  std::set<std::string, std::less<>> names;
  const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view file = entry->d_name;
    // The name ends at the first dot, so "a.json" and "a.meta.json" both give "a", and "a.b.json"
    // gives "a" as well. A file without a dot gives its whole name. The prefix is compared with
    // the full file name, before the cut.
    if (file.starts_with(prefix)) names.emplace(file.substr(0, file.find('.')));
  }
  return names;
}

}  // namespace kavrik
