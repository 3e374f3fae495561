// Finding and reading the file of an import, and the entity name it gives.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_error.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// The largest file an import reads: 50 MB.
constexpr std::uintmax_t kMaxCsvBytes = 50ull * 1024 * 1024;

// Uses the overload with an error code, so a path that is missing or cannot be examined counts as
// "not a file" instead of throwing.
bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Gives the folders in the order they are tried: the working folder, the app's folder, "agent"
// inside it, then the folder that holds the app. firstIn stops at the first hit, so this order
// decides between files of the same name.
std::vector<fs::path> searchFolders(const std::string& appFolder) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::path working = fs::current_path(error);
  if (!error) folders.push_back(working);
  const fs::path app = fs::absolute(fs::path(appFolder), error).lexically_normal();
  folders.push_back(app);
  folders.push_back(app / "agent");
  fs::path holder = app;
  // A trailing separator leaves an empty file name, and the parent of "/srv/app/" is just
  // "/srv/app". The loop strips it first, so the folder added below is "/srv". The test against
  // the root path ends the loop at "/", which is its own parent.
  while (!holder.empty() && !holder.has_filename() && holder != holder.root_path()) {
    holder = holder.parent_path();
  }
  folders.push_back(holder.parent_path());
  return folders;
}

std::optional<fs::path> firstIn(const std::vector<fs::path>& folders, const fs::path& relative) {
  for (const fs::path& folder : folders) {
    if (isFile(folder / relative)) return folder / relative;
  }
  return std::nullopt;
}

}  // namespace

// Looks for the trimmed path and returns the first regular file found, or throws NoFile. The
// message quotes the text as it was given, before trimming and before "~/" is replaced.
fs::path Data::anyFile(std::string_view given) const {
  std::string text(base::trimUnicodeSpace(given));
  // Without a HOME that has a value, the text keeps its "~/" and is searched for as a relative
  // path.
  if (text.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      // Both characters of "~/" are cut, since joining a path that starts with "/" would replace
      // the home folder instead of extending it.
      text = (fs::path(home) / text.substr(2)).string();
    }
  }
  const fs::path path(text);
  if (!text.empty()) {
    const std::vector<fs::path> folders = searchFolders(_app.folder());
    if (path.is_absolute()) {
      if (isFile(path)) return path;
      // An absolute path that leads to no file is tried again by its file name alone:
      // "/old/place/sales.csv" can be found as "sales.csv" in the working folder.
      if (path.has_filename()) {
        if (auto found = firstIn(folders, path.filename())) return *found;
      }
    } else if (auto found = firstIn(folders, path)) {
      return *found;
    }
  }
  throw OpError(OpErrorCode::NoFile, "no file \"" + std::string(given) + "\"");
}

fs::path Data::csvFile(std::string_view given) const {
  const fs::path path(std::string(base::trimUnicodeSpace(given)));
  // The ending is compared in lower case, so "Sales.CSV" passes. This check comes before the
  // folders are searched, so a wrong ending is reported as NotCsv even if no such file exists.
  const std::string extension = base::asciiLower(path.extension().string());
  if (extension != ".csv" && extension != ".tsv" && extension != ".txt") {
    throw OpError(OpErrorCode::NotCsv, "path must name a .csv, .tsv or .txt file");
  }
  return anyFile(given);
}

std::string Data::readCsv(const fs::path& file) {
  const std::string name = file.filename().string();
  std::error_code error;
  // A size that cannot be taken does not end the read. The file is then read without a known size,
  // and the error is kept to explain a failure further down.
  const std::uintmax_t size = fs::file_size(file, error);
  if (!error && size > kMaxCsvBytes) throw OpError(OpErrorCode::TooBig, name + " is over 50 MB");
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) {
    // One read of the size taken above, then whatever the file grew by
    // since.
    if (!error) text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in) text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A file that shrank since its size was taken ends the read early with both the fail and the
  // end-of-file state set, which is accepted. A file that did not open has failed without reaching
  // its end, and is reported here.
  if (!in && !in.eof()) {
    const int code = errno;
    const std::string reason =
        error ? error.message() : (code != 0 ? std::strerror(code) : "the file cannot be read");
    throw OpError(OpErrorCode::Unreadable, "cannot read " + name + ": " + reason);
  }
  // A file that grew past the limit after its size was taken.
  if (text.size() > kMaxCsvBytes) throw OpError(OpErrorCode::TooBig, name + " is over 50 MB");
  if (!base::isValidUtf8(text)) {
    throw OpError(OpErrorCode::Unreadable, name + " is not UTF-8 text; save it as CSV UTF-8");
  }
  return text;
}

// Takes the given name, or else the file name without its ending ("orders" for "orders.csv"), and
// brings it to the normalised singular form. The preview and the import both call this, so they
// arrive at the same entity name.
std::string Data::importName(const fs::path& file, const std::optional<std::string>& name) {
  const std::string given = name ? *name : file.stem().string();
  std::string entity = singular(normaliseName(given));
  if (!isValidName(entity)) {
    throw OpError(OpErrorCode::BadName, "\"" + given + "\" cannot be used as a name");
  }
  return entity;
}

}  // namespace corvanta
