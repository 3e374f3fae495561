// Files chosen by the person, copied into the application folder's files/
// folder, and the paths that name them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "base/text_walk.h"
#include "base/uuid.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "records/group_labels.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// This is 100 times 1024 times 1024. Both checks use "greater than", so a file of exactly this
// size is accepted.
constexpr std::uint64_t kMaxStoredBytes = 104'857'600;
// Entries need the leading dot and lower case: storeFile lowers the file's extension before it
// searches here, and cuts the first character off for its message.
constexpr std::array<std::string_view, 9> kImageExtensions = {
    ".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".bmp", ".tif", ".tiff"};

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Reads errno itself, so call it straight after the failed system call, before anything else can
// change errno.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Sole owner of a descriptor; a copy would close it twice. It accepts a negative one, so the
// result of open() can go straight in and be tested with get().
class StoreFd {
 public:
  explicit StoreFd(int fd) : _fd(fd) {}
  StoreFd(const StoreFd&) = delete;
  StoreFd& operator=(const StoreFd&) = delete;
  ~StoreFd() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  // Closes now, reporting the failure that a close can bring.
  bool close() {
    const int fd = _fd;
    // Given up before the call, so the destructor does not close the number again, even when this
    // close fails.
    _fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int _fd;
};

// Removes the temporary file unless it was moved into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : _path(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  // After a successful link() the data lives on under its final name, so this removes only the
  // temporary one. When something throws earlier, it removes the partial copy.
  ~TempFileGuard() { ::unlink(_path.c_str()); }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

// Two digits per byte keep the length at 8: the bytes 10, 255, 0 and 60 give "0aff003c". fileName
// relies on that length and on lower case.
std::string randomHex8() {
  std::array<unsigned char, 4> bytes{};
  base::randomBytes(bytes.data(), bytes.size());
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Whether `inner` (made canonical as far as it exists) lies inside `root`.
bool liesInside(const fs::path& root, const fs::path& inner) {
  std::error_code error;
  const fs::path base = fs::canonical(root, error);
  if (error) return false;
  const fs::path resolved = fs::weakly_canonical(inner, error);
  if (error) return false;
  // Compares whole path components after links are resolved, so /data/app2 is not inside /data/app
  // although the text begins alike. The root counts as inside itself.
  auto [rootEnd, innerAt] =
      std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return rootEnd == base.end();
}

// Copies the open source into the open target and syncs it to disk. Throws
// RecordError when the source grows past the limit while being read.
void copyAndSync(int source, StoreFd& target, const std::string& targetPath,
                 const std::string& baseName) {
  std::array<char, 1 << 16> buffer{};
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("cannot read", baseName);
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    if (copied > kMaxStoredBytes) throw RecordError(baseName + " is over 100 MB");
    // A write may take fewer bytes than asked: if 40000 of 65536 are taken, the next round writes
    // the other 25536 from offset 40000.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throwErrno("cannot write", targetPath);
      done += put;
    }
  }
  // The contents reach the disk before storeFile gives the file its final name, so that name
  // should not lead to a half-written file after a crash.
  if (::fsync(target.get()) != 0) throwErrno("cannot sync", targetPath);
  if (!target.close()) throwErrno("cannot close", targetPath);
}

}  // namespace

// Looks at the text alone, not the disk. The least length of 7 asks for one character after
// "files/", and any ".." is refused, even within a name such as "a..b".
bool isStoredFile(std::string_view text) {
  return text.size() >= 7 && text.starts_with("files/") &&
         text.find("..") == std::string_view::npos && text.find('\\') == std::string_view::npos &&
         text.find("//") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

// Gives the name to show: "files/2024-05/0aff003c-plan.pdf" becomes "plan.pdf". The prefix is
// known only by its shape, so a name that merely begins with eight lower-case hex digits and a
// dash loses them too.
std::string fileName(const base::Json& value) {
  if (value.is_null()) return {};
  const std::string text = textForm(value);
  const std::size_t slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.size() >= 9 && last[8] == '-' && std::all_of(last.begin(), last.begin() + 8, isLowerHex))
    return last.substr(9);
  return last;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. An empty name becomes
// "file" and ".env" becomes "file.env", so the result is neither empty nor hidden.
std::string safeFileName(std::string_view baseName) {
  std::string safe;
  for (char c : baseName) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == ' ' || c == '-';
    safe += kept ? c : '_';
  }
  safe = std::string(base::trim(safe));
  if (safe.empty() || safe.front() == '.') safe = "file" + safe;
  return safe;
}

// Copies the file into a temporary one in the month's folder, then links it to its final name and
// returns the path relative to the app's folder, in the form isStoredFile accepts.
std::string Records::storeFile(const Field& field, const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw RecordError("no file \"" + path + "\"");
  const std::string baseName = fs::path(path).filename().string();
  if (field.type == FieldType::Image) {
    const std::string extension = base::asciiLower(fs::path(baseName).extension().string());
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) ==
        kImageExtensions.end()) {
      std::string list;
      for (std::string_view known : kImageExtensions) {
        if (!list.empty()) list += ", ";
        list += known.substr(1);
      }
      throw RecordError(detail::fieldLabel(field) + " takes an image (" + list + ")", {field.name});
    }
  }
  StoreFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) throw RecordError("no file \"" + path + "\"");
  struct stat info {};
  // Asks the open descriptor, so the size is that of the file being copied even if the path has
  // since come to name another.
  if (::fstat(source.get(), &info) != 0) throwErrno("cannot read", path);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxStoredBytes)
    throw RecordError(baseName + " is over 100 MB", {field.name});

  const base::CivilTime today = _zone.toLocal(_app.clock().now());
  const std::string month = fmt::format("files/{:04}-{:02}", today.year, today.month);
  const fs::path folder = fs::path(_app.folder()) / month;
  fs::create_directories(folder);
  // Checked before any content is written, since files/ or the month's folder may be a symbolic
  // link to somewhere else.
  if (!liesInside(_app.folder(), folder))
    throw RecordError("the files folder of the app leads outside the app");
  // mkstemp writes the chosen name over the X's, so the guard can take the path only afterwards.
  // The file is made in the target folder because link() cannot cross file systems.
  std::string pattern = (folder / ".cv-store-XXXXXX").string();
  StoreFd target(::mkstemp(pattern.data()));
  if (target.get() < 0) throwErrno("cannot create a file in", folder);
  const TempFileGuard temp(pattern);
  copyAndSync(source.get(), target, pattern, baseName);
  const std::string safe = safeFileName(baseName);
  for (;;) {
    const std::string name = randomHex8() + "-" + safe;
    // link() never replaces a file that is already there.
    if (::link(temp.path().c_str(), (folder / name).c_str()) == 0) {
      // Syncs the folder so that the new name itself lasts; a failure here is passed over, as the
      // file is already in place.
      StoreFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir.get() >= 0) ::fsync(dir.get());
      return month + "/" + name;
    }
    // A name already taken leads to another round with a new random prefix; any other failure ends
    // the store.
    if (errno != EEXIST) throwErrno("cannot store", folder / name);
  }
}

// Gives the full path, or nullopt for a value that is no stored path or that leads outside the app
// through a link. The file need not exist.
std::optional<std::string> Records::filePath(const base::Json& value) const {
  if (!value.is_string() || !isStoredFile(value.get_ref<const std::string&>())) return std::nullopt;
  const fs::path full = fs::path(_app.folder()) / value.get<std::string>();
  if (!liesInside(_app.folder(), full)) return std::nullopt;
  return full.string();
}

// Falls back to "#" and the id, such as "#12", when the title field is unknown, missing from
// `values` or null.
std::string Records::titleOf(const Entity& entity, const base::Json& values) {
  const Field* title = entity.field(entity.title);
  const auto found = values.find(entity.title);
  if (title && found != values.end() && !found->is_null())
    return formatValue(*title, *found, _app.model().currency, _zone);
  const auto id = values.find("id");
  return "#" + (id == values.end() ? std::string() : textForm(*id));
}

}  // namespace corvanta
