#pragma once
// The bound on the app's write-ahead log, and who copies it back.
//
// SQLite's own automatic checkpoint copies the log back into the database
// inside the commit that brings it past a thousand pages, so the commit
// pays for copying (and syncing) what it and the commits before it wrote
// before it returns, on the thread that commits: the GUI thread for an idle
// turn's chunk of an index. The engine's writer hands that work to a
// LogKeeper instead: once a commit leaves kLogCopyPages or more not copied
// back yet, its commit hook only asks, and the keeper's thread copies the
// log back on a connection of its own with a passive checkpoint, which
// never holds the writer up and copies only what no reader still needs.
// What the log file keeps of its size is cut by the connection's journal
// size limit at the next write after a full copy, on the writer's next
// idle turn after a large commit (cutLargeLog), and by the keeper after
// each of its copies.
//
// Threading: cutLargeLog on the thread of the connection it is given,
// outside any transaction: the writer's on the GUI thread (LogKeeper::cut
// on an idle turn), the keeper's own on the keeper's thread after each
// copy. LogKeeper: made, cut and destroyed on the GUI thread; its commit
// hook runs on the thread that commits (the GUI thread, or an import's own
// while the writer is lent to it), and its copies on a thread of its own.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/sqlite.h"
#include "base/thread_annotations.h"

namespace corvanta::detail {

inline constexpr std::int64_t kLogSizeLimit = 4 << 20;
// How many pages not copied back yet a commit leaves in the log before the
// keeper copies them back: SQLite's own default for its automatic
// checkpoint.
inline constexpr int kLogCopyPages = 1000;

// After a commit, on an idle turn: when the log file has reached
// kLogSizeLimit, copies it back and truncates it. Inside a transaction it
// does nothing. It never waits for a reader or a writer: while one holds
// the log, what it cannot copy, or a failure, stays for the next
// checkpoint or a later call.
void cutLargeLog(base::Database& db);

class LogKeeper {
 public:
  // Takes over the checkpoints of `writer` (a WAL connection on `path`,
  // which must outlive the keeper): from now on a commit only asks the
  // keeper to copy the log back (needsCopy). The thread starts at the
  // first such commit.
  LogKeeper(base::Database& writer, std::string path);
  // Lets a copy under way finish, stops the thread and gives the writer
  // SQLite's automatic checkpoint back.
  ~LogKeeper();
  LogKeeper(const LogKeeper&) = delete;
  LogKeeper& operator=(const LogKeeper&) = delete;

  // cutLargeLog on the writer, unless the keeper is copying (one
  // checkpoint at a time: a truncation that met the keeper's copy would
  // fail and leave the file as it was); the keeper then cuts the log after
  // its copy. Never waits, so an idle turn stays short.
  void cut();

  // Whether a copy is asked for or under way.
  bool busy() const;
  // The copies run so far; for tests.
  std::int64_t copies() const;
  // Waits until no copy is asked for or under way; for tests, which see
  // the log as the keeper leaves it.
  void waitIdle() const;

 private:
  static int onCommit(void* self, sqlite3* db, const char* name, int pages) noexcept;
  void committed(const char* name, int pages) noexcept;
  // Whether the keeper copies after a commit that left the log `pages`
  // long: when kLogCopyPages or more of them are not copied back yet.
  bool needsCopy(int pages);
  void copied(int pages);
  void ask(const char* name) noexcept;
  void run();
  void copy(base::Database& db);

  base::Database& _writer;
  const std::string _path;
  // Held while a checkpoint runs, by the keeper's thread or by cut().
  std::mutex _checkpoint;
  mutable std::mutex _mutex;
  mutable std::condition_variable _wake;
  // Guarded by _mutex
  bool _asked GUARDED_BY(_mutex) = false;
  bool _copying GUARDED_BY(_mutex) = false;
  bool _stopping GUARDED_BY(_mutex) = false;
  std::int64_t _copies GUARDED_BY(_mutex) = 0;
  // The log's length after the writer's last commit, and how much of it the
  // last checkpoint copied.
  int _pagesBefore GUARDED_BY(_mutex) = 0;
  int _copied GUARDED_BY(_mutex) = 0;
  // Started by the first ask, on the GUI thread; joined by the
  // destructor.
  std::thread _thread;
};

}  // namespace corvanta::detail
