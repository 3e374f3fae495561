// A process that uses the queue is killed (SIGKILL) while it enqueues, claims
// or completes jobs: every call that returned before the kill is in the file
// as it left it, nothing is half written, and the file goes on serving the
// jobs. The child reports each call that returned through a pipe, so the
// parent kills it at a known count, while it is busy with the next call.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "holdra/queue.h"
#include "support/queue_fixture.h"

namespace holdra {
namespace {

using Ack = std::function<void(const std::string&)>;

constexpr int kFilled = 2000;
// The kill lands after this many reported calls, early and late in a run.
constexpr int kKillPoints[] = {1, 25, 80};

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) _exit(4);
    done += static_cast<std::size_t>(n);
  }
}

// Reads whole lines from `fd` into `lines` until there are `wanted` of them
// or the writer is gone; `pending` keeps a partial line.
void readLines(int fd, std::size_t wanted, std::string& pending, std::vector<std::string>& lines) {
  char buffer[4096];
  while (lines.size() < wanted) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

class CrashTest : public testing::StorageTest {
 protected:
  StorageOptions childOptions() {
    StorageOptions options;
    options.clock = &clock();
    return options;
  }

  // Runs `work` in a child process with its own storage on the file and
  // kills the child once it has reported `killAfter` calls. Answers every
  // call it reported before it died. The fixture's storage is closed
  // meanwhile (no connection crosses fork()) and open again afterwards.
  std::vector<std::string> killDuring(int killAfter,
                                      const std::function<void(SQLiteStorage&, const Ack&)>& work) {
    storage().close();
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      reopen();
      return {};
    }
    const pid_t child = fork();
    if (child < 0) {
      // Never on to kill(): a pid of -1 there would signal every process.
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      close(fds[0]);
      close(fds[1]);
      reopen();
      return {};
    }
    if (child == 0) {
      close(fds[0]);
      try {
        SQLiteStorage own(path(), childOptions());
        work(own, [&](const std::string& line) { writeAll(fds[1], line + "\n"); });
      } catch (const std::exception& error) {
        writeAll(fds[1], std::string("failed: ") + error.what() + "\n");
        _exit(1);
      }
      _exit(0);
    }
    close(fds[1]);
    std::string pending;
    std::vector<std::string> lines;
    readLines(fds[0], static_cast<std::size_t>(killAfter), pending, lines);
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // What the child wrote before it died was acknowledged too.
    readLines(fds[0], SIZE_MAX, pending, lines);
    close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own: " << (lines.empty() ? "" : lines.back());
    reopen();
    return lines;
  }

  void fill(int jobs) {
    Queue queue("q", storage());
    storage().transaction([&] {
      for (int n = 0; n < jobs; ++n) queue.enqueueEntry(entry("job-" + std::to_string(n)));
    });
  }

  std::int64_t count(const std::string& where) {
    return storage().database().scalarInt("SELECT count(*) FROM queue_entries WHERE " + where);
  }

  std::string integrity() {
    const auto result = storage().database().scalar("PRAGMA integrity_check");
    return result ? std::get<std::string>(*result) : "<none>";
  }

  // Takes back the leases of a dead process and delivers every job left;
  // answers the number delivered.
  int drain() {
    clock().advance(StorageOptions{}.leaseDuration + base::Duration(1));
    Queue queue("q", storage());
    int delivered = 0;
    while (queue.processNext([&](const base::Json&) { ++delivered; })) {
    }
    return delivered;
  }
};

TEST_F(CrashTest, EveryEnqueueThatReturnedIsInTheFile) {
  for (const int killAfter : kKillPoints) {
    SCOPED_TRACE(killAfter);
    const std::int64_t before = count("1");
    const std::string prefix = "k" + std::to_string(killAfter) + "-";
    const auto acked = killDuring(killAfter, [&](SQLiteStorage& own, const Ack& ack) {
      Queue queue("q", own);
      for (int n = 0;; ++n) {
        queue.enqueueEntry(entry(prefix + std::to_string(n)));
        ack(std::to_string(n));
      }
    });
    ASSERT_GE(acked.size(), static_cast<std::size_t>(killAfter));
    // Calls run one after another, so the file holds the first m of them.
    const std::int64_t stored = count("1") - before;
    EXPECT_GE(stored, static_cast<std::int64_t>(acked.size()));
    for (std::int64_t n = 0; n < stored; ++n) {
      EXPECT_EQ(status("q", prefix + std::to_string(n)), "pending") << n;
    }
    EXPECT_EQ(integrity(), "ok");
  }
  EXPECT_EQ(drain(), count("1"));
  EXPECT_EQ(count("status = 'completed'"), count("1"));
}

TEST_F(CrashTest, EveryClaimThatReturnedHoldsItsLeaseInTheFile) {
  fill(kFilled);
  std::set<std::string> claimed;
  for (const int killAfter : kKillPoints) {
    SCOPED_TRACE(killAfter);
    const auto acked = killDuring(killAfter, [&](SQLiteStorage& own, const Ack& ack) {
      while (const std::optional<QueueEntry> taken = own.retrieve("q")) {
        ack(taken->id + " " + taken->lockId.value_or(""));
      }
    });
    ASSERT_GE(acked.size(), static_cast<std::size_t>(killAfter));
    for (const std::string& line : acked) {
      const std::string id = line.substr(0, line.find(' '));
      claimed.insert(id);
      EXPECT_EQ(status("q", id), "processing") << id;
      EXPECT_EQ(column("q", id, "locked_by"), line.substr(line.find(' ') + 1)) << id;
    }
    EXPECT_EQ(count("1"), kFilled);
    EXPECT_EQ(integrity(), "ok");
  }
  // The dead holders' leases run out, and every job is delivered once more
  // or for the first time.
  EXPECT_EQ(drain(), kFilled);
  EXPECT_EQ(count("status = 'completed'"), kFilled);
  EXPECT_GE(count("attempts = 1"), static_cast<std::int64_t>(claimed.size()));
}

TEST_F(CrashTest, EveryCompletionThatReturnedIsInTheFile) {
  fill(kFilled);
  std::size_t completed = 0;
  for (const int killAfter : kKillPoints) {
    SCOPED_TRACE(killAfter);
    const auto acked = killDuring(killAfter, [&](SQLiteStorage& own, const Ack& ack) {
      Queue queue("q", own);
      std::string id;
      while (queue.processNext([&](const base::Json& job) { id = job.at("id"); })) ack(id);
    });
    ASSERT_GE(acked.size(), static_cast<std::size_t>(killAfter));
    for (const std::string& id : acked) {
      EXPECT_EQ(status("q", id), "completed") << id;
      EXPECT_EQ(column("q", id, "locked_by"), std::nullopt) << id;
    }
    completed += acked.size();
    EXPECT_GE(count("status = 'completed'"), static_cast<std::int64_t>(completed));
    EXPECT_EQ(count("1"), kFilled);
    EXPECT_EQ(integrity(), "ok");
  }
  // A job whose completion was cut off is still leased by the dead process
  // and comes again once that lease ran out.
  const std::int64_t done = count("status = 'completed'");
  EXPECT_EQ(drain(), kFilled - done);
  EXPECT_EQ(count("status = 'completed'"), kFilled);
}

TEST_F(CrashTest, ARolledBackTransactionBesideCommittedOnesLeavesNothingBehind) {
  const std::string bulk(3000, 'x');
  const auto acked = killDuring(3, [&](SQLiteStorage& own, const Ack& ack) {
    // A small page cache sends pages of the open transaction to the log
    // before it ends.
    own.database().exec("PRAGMA cache_size = 5");
    Queue queue("q", own);
    queue.enqueueEntry(entry("before"));
    ack("before");
    try {
      own.transaction([&] {
        for (int n = 0; n < 100; ++n) {
          queue.enqueueEntry(entry("undone-" + std::to_string(n), {{"bulk", bulk}}));
        }
        throw std::runtime_error("give up");
      });
    } catch (const std::runtime_error&) {
      ack("rolled back");
    }
    for (int n = 0;; ++n) {
      queue.enqueueEntry(entry("after-" + std::to_string(n), {{"bulk", bulk}}));
      ack("after-" + std::to_string(n));
    }
  });
  ASSERT_GE(acked.size(), 3u);
  EXPECT_EQ(acked[1], "rolled back");
  EXPECT_EQ(status("q", "before"), "pending");
  EXPECT_EQ(count("id LIKE 'undone-%'"), 0);
  for (std::size_t n = 2; n < acked.size(); ++n) EXPECT_EQ(status("q", acked[n]), "pending");
  EXPECT_EQ(integrity(), "ok");
  EXPECT_EQ(drain(), count("1"));
}

}  // namespace
}  // namespace holdra
