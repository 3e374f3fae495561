/*
 * Registers a wrapper around SQLite's default VFS that gives write-ahead logs their own method
 * table. batchingOpen() chooses by the open flags: a log gets a BatchedWalFile with a batch on the
 * heap, while any other file is opened by the default VFS directly in SQLite's buffer, so its
 * later calls bypass this code. Log writes pass through the batch, and log calls that depend on
 * the file's content, size or locks flush the held header first. The VFS-level calls are forwarded
 * to the default VFS, which is kept in pAppData.
 */
#include "storage/wal_batching_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "base/sqlite.h"
#include "storage/wal_write_batch.h"

namespace holdra::detail {
namespace {

constexpr const char* kWalBatchingVfsName = "holdra-wal-batch";

// A log file opened through the VFS: our part first, the default VFS's file
// object after it. Every other file is the default VFS's object alone.
struct BatchedWalFile {
  // Must stay the first member: SQLite passes a sqlite3_file pointer, which the helpers below cast
  // to BatchedWalFile.
  sqlite3_file base;
  // Owned by the open file: created in batchingOpen(), deleted in walClose().
  WalWriteBatch* batch;
};

// The size of our part rounded up to the strictest alignment, so that the default VFS's object
// starts on a valid address. With an alignment of 16, a size of 16 stays 16 and a size of 24
// becomes 32.
constexpr std::size_t kInnerFileOffset = (sizeof(BatchedWalFile) + alignof(std::max_align_t) - 1) /
                                         alignof(std::max_align_t) * alignof(std::max_align_t);

// Valid only for logs; in other files the default VFS's object starts at offset 0.
sqlite3_file* innerFile(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kInnerFileOffset);
}

WalWriteBatch& batchOf(sqlite3_file* file) {
  return *reinterpret_cast<BatchedWalFile*>(file)->batch;
}

sqlite3_vfs* innerVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Writes to the log file itself.
int writeThrough(sqlite3_file* file, const void* data, int size, sqlite3_int64 offset) {
  sqlite3_file* inner = innerFile(file);
  return inner->pMethods->xWrite(inner, data, size, offset);
}

// Costs no system call when nothing is held. The batch drops the header before it calls the sink,
// so a failed write is reported once and not tried again by the next flush.
int flushHeld(sqlite3_file* file) {
  return batchOf(file).flush([file](const void* data, int size, sqlite3_int64 offset) {
    return writeThrough(file, data, size, offset);
  });
}

// A failed flush does not stop the close, since the inner handle and the batch must be released
// either way. The batch goes last because the flush reads from it, and the flush's error wins over
// the close's result as the earlier failure.
int walClose(sqlite3_file* file) noexcept {
  const int flushed = flushHeld(file);
  sqlite3_file* inner = innerFile(file);
  const int closed = inner->pMethods->xClose(inner);
  delete reinterpret_cast<BatchedWalFile*>(file)->batch;
  return flushed != SQLITE_OK ? flushed : closed;
}

// Writes out what the log holds, then makes the call on the default VFS's
// file.
template <auto Method, typename... Args>
int afterFlush(sqlite3_file* file, Args... args) {
  // A call that went ahead after a failed flush could report success, such as a completed sync,
  // for a log that lacks the header.
  if (const int rc = flushHeld(file); rc != SQLITE_OK) return rc;
  sqlite3_file* inner = innerFile(file);
  return (inner->pMethods->*Method)(inner, args...);
}

int walRead(sqlite3_file* file, void* data, int size, sqlite3_int64 offset) noexcept {
  return afterFlush<&sqlite3_io_methods::xRead>(file, data, size, offset);
}

// The one log call that leaves flushing to the batch, which must first see whether this write
// continues the held header. With 4096-byte pages, a new header at offset 32 is held and answered
// with success; the page at 56 then sends 4120 bytes to offset 32, and the next header belongs at
// 4152.
int walWrite(sqlite3_file* file, const void* data, int size, sqlite3_int64 offset) noexcept {
  return batchOf(file).write(data, size, offset,
                             [file](const void* bytes, int byteCount, sqlite3_int64 at) {
                               return writeThrough(file, bytes, byteCount, at);
                             });
}

int walTruncate(sqlite3_file* file, sqlite3_int64 size) noexcept {
  return afterFlush<&sqlite3_io_methods::xTruncate>(file, size);
}

int walSync(sqlite3_file* file, int flags) noexcept {
  return afterFlush<&sqlite3_io_methods::xSync>(file, flags);
}

// Without the flush the size could come out 24 bytes short: with a header held for offset 32, the
// file may still end at 32 while SQLite counts on 56.
int walFileSize(sqlite3_file* file, sqlite3_int64* size) noexcept {
  return afterFlush<&sqlite3_io_methods::xFileSize>(file, size);
}

int walLock(sqlite3_file* file, int level) noexcept {
  return afterFlush<&sqlite3_io_methods::xLock>(file, level);
}

int walUnlock(sqlite3_file* file, int level) noexcept {
  return afterFlush<&sqlite3_io_methods::xUnlock>(file, level);
}

int walCheckReservedLock(sqlite3_file* file, int* reserved) noexcept {
  return afterFlush<&sqlite3_io_methods::xCheckReservedLock>(file, reserved);
}

int walFileControl(sqlite3_file* file, int op, void* arg) noexcept {
  return afterFlush<&sqlite3_io_methods::xFileControl>(file, op, arg);
}

// These two neither read nor change the file, and could not report a failed
// write: they leave a held header held.
int walSectorSize(sqlite3_file* file) noexcept {
  sqlite3_file* inner = innerFile(file);
  return inner->pMethods->xSectorSize(inner);
}

int walDeviceCharacteristics(sqlite3_file* file) noexcept {
  sqlite3_file* inner = innerFile(file);
  return inner->pMethods->xDeviceCharacteristics(inner);
}

// SQLite keeps the shared memory on the database file and maps only the
// database file into memory, so it never asks a log file for either;
// should it, these refuse the shared memory and decline the map.
int walShmMap(sqlite3_file*, int, int, int, void volatile** region) noexcept {
  *region = nullptr;
  return SQLITE_IOERR_SHMMAP;
}

int walShmLock(sqlite3_file*, int, int, int) noexcept { return SQLITE_IOERR_SHMLOCK; }

void walShmBarrier(sqlite3_file*) noexcept {}

int walShmUnmap(sqlite3_file*, int) noexcept { return SQLITE_OK; }

// A null pointer together with SQLITE_OK tells SQLite to use xRead instead.
int walFetch(sqlite3_file*, sqlite3_int64, int, void** data) noexcept {
  *data = nullptr;
  return SQLITE_OK;
}

int walUnfetch(sqlite3_file*, sqlite3_int64, void*) noexcept { return SQLITE_OK; }

// Version 3 promises SQLite the shared memory and fetch entries as well, so all of them need a
// function. The entries are matched by position and must keep the order of sqlite3_io_methods.
constexpr sqlite3_io_methods kBatchedWalMethods = {3,
                                                   walClose,
                                                   walRead,
                                                   walWrite,
                                                   walTruncate,
                                                   walSync,
                                                   walFileSize,
                                                   walLock,
                                                   walUnlock,
                                                   walCheckReservedLock,
                                                   walFileControl,
                                                   walSectorSize,
                                                   walDeviceCharacteristics,
                                                   walShmMap,
                                                   walShmLock,
                                                   walShmBarrier,
                                                   walShmUnmap,
                                                   walFetch,
                                                   walUnfetch};

int batchingOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* outFlags) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  if ((flags & SQLITE_OPEN_WAL) == 0) return inner->xOpen(inner, name, file, flags, outFlags);
  // SQLite calls xClose on a file whose pMethods is set, even after a failed open. It stays null
  // until inner file and batch both exist, because walClose() uses both.
  file->pMethods = nullptr;
  sqlite3_file* innerLog = innerFile(file);
  innerLog->pMethods = nullptr;
  const int rc = inner->xOpen(inner, name, innerLog, flags, outFlags);
  if (rc != SQLITE_OK) {
    // A failed open may still leave the inner file in need of a close, and SQLite cannot see that
    // file, so it has to happen here.
    if (innerLog->pMethods != nullptr) innerLog->pMethods->xClose(innerLog);
    return rc;
  }
  // A size that cannot be read leaves no end to append at until SQLite
  // writes the log's header: every frame header goes straight out.
  sqlite3_int64 size = 0;
  if (innerLog->pMethods->xFileSize(innerLog, &size) != SQLITE_OK) {
    size = std::numeric_limits<sqlite3_int64>::max();
  }
  // The page size comes from the log's header; a log without one gets it
  // with the header SQLite writes.
  std::uint32_t pageSize = 0;
  if (size >= WalWriteBatch::kLogHeaderSize && size != std::numeric_limits<sqlite3_int64>::max()) {
    unsigned char header[WalWriteBatch::kLogHeaderSize];
    // When this read fails, the page size stays 0 and the batch holds nothing until SQLite writes
    // a new log header.
    if (innerLog->pMethods->xRead(innerLog, header, sizeof header, 0) == SQLITE_OK) {
      pageSize = WalWriteBatch::pageSizeOfLogHeader(header);
    }
  }
  // An exception must not leave this noexcept function, which SQLite calls from C, so a lack of
  // memory comes back as null and is reported as SQLITE_NOMEM.
  auto* batch = new (std::nothrow) WalWriteBatch(size, pageSize);
  if (batch == nullptr) {
    innerLog->pMethods->xClose(innerLog);
    return SQLITE_NOMEM;
  }
  reinterpret_cast<BatchedWalFile*>(file)->batch = batch;
  // From here on SQLite's calls reach the functions above, so this comes after everything they
  // rely on.
  file->pMethods = &kBatchedWalMethods;
  return SQLITE_OK;
}

// This and the following forwarders pass the inner VFS as first argument, not ours, because its
// functions expect their own object and its pAppData.
int batchingDelete(sqlite3_vfs* vfs, const char* name, int syncDir) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xDelete(inner, name, syncDir);
}

int batchingAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xAccess(inner, name, flags, result);
}

int batchingFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xFullPathname(inner, name, size, out);
}

void* batchingDlOpen(sqlite3_vfs* vfs, const char* name) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xDlOpen(inner, name);
}

void batchingDlError(sqlite3_vfs* vfs, int size, char* message) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  inner->xDlError(inner, size, message);
}

void (*batchingDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xDlSym(inner, library, symbol);
}

void batchingDlClose(sqlite3_vfs* vfs, void* library) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  inner->xDlClose(inner, library);
}

int batchingRandomness(sqlite3_vfs* vfs, int size, char* out) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xRandomness(inner, size, out);
}

int batchingSleep(sqlite3_vfs* vfs, int micros) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xSleep(inner, micros);
}

int batchingCurrentTime(sqlite3_vfs* vfs, double* now) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xCurrentTime(inner, now);
}

int batchingGetLastError(sqlite3_vfs* vfs, int size, char* message) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  return inner->xGetLastError(inner, size, message);
}

int batchingCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) noexcept {
  sqlite3_vfs* inner = innerVfs(vfs);
  // The version is tested first because a version 1 object need not contain the xCurrentTimeInt64
  // field at all.
  if (inner->iVersion >= 2 && inner->xCurrentTimeInt64 != nullptr) {
    return inner->xCurrentTimeInt64(inner, now);
  }
  // The older call answers in Julian days, the newer one in milliseconds on the same scale, with
  // 86,400,000 to a day: 2440587.5 days, the Unix epoch, gives 210866760000000.
  double days = 0;
  const int rc = inner->xCurrentTime(inner, &days);
  *now = static_cast<sqlite3_int64>(days * 86'400'000.0);
  return rc;
}

const char* registerWalBatchingVfs() {
  const int initialized = sqlite3_initialize();
  if (initialized != SQLITE_OK) throw base::SqliteError(initialized, "cannot start SQLite");
  // A null name asks for the current default VFS. It is looked up before ours is registered and
  // stays the target for good, even if the default changes later.
  sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
  if (inner == nullptr) throw base::SqliteError(SQLITE_ERROR, "SQLite has no default VFS");
  // SQLite links registered VFS objects through pNext, so this one lives
  // as long as the process.
  static sqlite3_vfs vfs{};
  // Version 2 covers xCurrentTimeInt64 but not the system call overrides of version 3, which are
  // not offered here.
  vfs.iVersion = 2;
  // SQLite allocates this many bytes for each file it opens, so a log needs room for our part and
  // the inner object: an offset of 16 and an inner size of 120 make 136.
  vfs.szOsFile = static_cast<int>(kInnerFileOffset) + inner->szOsFile;
  vfs.mxPathname = inner->mxPathname;
  vfs.zName = kWalBatchingVfsName;
  vfs.pAppData = inner;
  vfs.xOpen = batchingOpen;
  vfs.xDelete = batchingDelete;
  vfs.xAccess = batchingAccess;
  vfs.xFullPathname = batchingFullPathname;
  vfs.xDlOpen = batchingDlOpen;
  vfs.xDlError = batchingDlError;
  vfs.xDlSym = batchingDlSym;
  vfs.xDlClose = batchingDlClose;
  vfs.xRandomness = batchingRandomness;
  vfs.xSleep = batchingSleep;
  vfs.xCurrentTime = batchingCurrentTime;
  vfs.xGetLastError = batchingGetLastError;
  vfs.xCurrentTimeInt64 = batchingCurrentTimeInt64;
  // The 0 leaves the default VFS in place, so only connections opened with this VFS's name use it.
  const int registered = sqlite3_vfs_register(&vfs, 0);
  if (registered != SQLITE_OK) {
    throw base::SqliteError(registered,
                            "cannot register the VFS " + std::string(kWalBatchingVfsName));
  }
  return kWalBatchingVfsName;
}

}  // namespace

const char* walBatchingVfs() {
  // The static's initializer runs once, and threads that arrive meanwhile wait for it. If it
  // throws, the next call tries the registration again.
  static const char* const name = registerWalBatchingVfs();
  return name;
}

}  // namespace holdra::detail
