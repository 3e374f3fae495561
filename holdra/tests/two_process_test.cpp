// Two real processes drain one queue file at the same time; every job must be
// delivered exactly once.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "holdra/queue.h"
#include "holdra/sqlite_storage.h"
#include "support/temp_dir.h"

namespace holdra {
namespace {

constexpr int kJobs = 2000;
constexpr int kWorkers = 2;

// Runs in the child: waits for the start signal, then processes until the
// queue is empty. Answers the exit code.
int runWorker(const std::string& path, const std::string& logPath, int startFd) {
  char signal = 0;
  if (read(startFd, &signal, 1) < 0) return 3;
  try {
    SQLiteStorage storage(path);
    Queue queue("jobs", storage);
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    if (log == nullptr) return 2;
    while (queue.processNext([&](const base::Json& payload) {
      std::fprintf(log, "%d\n", payload.at("n").get<int>());
      std::fflush(log);
    })) {
    }
    std::fclose(log);
    storage.close();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "worker failed: %s\n", error.what());
    return 1;
  }
}

TEST(TwoProcessTest, EveryJobIsDeliveredExactlyOnce) {
  testing::TempDir dir;
  const std::string path = (dir / "holdra/queue.sqlite").string();
  {
    base::SystemClock clock;
    SQLiteStorage storage(path);
    Queue queue("jobs", storage);
    storage.transaction([&] {
      for (int n = 0; n < kJobs; ++n) {
        queue.enqueueEntry(
            QueueEntry::create("job-" + std::to_string(n), base::Json{{"n", n}}, clock.now()));
      }
    });
    // No connection may cross fork().
    storage.close();
  }

  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t children[kWorkers];
  for (int k = 0; k < kWorkers; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      close(start[1]);
      _exit(runWorker(path, (dir / ("worker-" + std::to_string(k) + ".log")).string(), start[0]));
    }
  }
  close(start[0]);
  // Closing the write end lets both children start at once.
  close(start[1]);

  std::map<int, int> deliveries;
  for (int k = 0; k < kWorkers; ++k) {
    int status = 0;
    ASSERT_EQ(waitpid(children[k], &status, 0), children[k]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "worker " << k;
    std::ifstream log((dir / ("worker-" + std::to_string(k) + ".log")).string());
    int n = 0;
    while (log >> n) ++deliveries[n];
  }

  EXPECT_EQ(deliveries.size(), static_cast<std::size_t>(kJobs));
  for (const auto& [n, count] : deliveries) EXPECT_EQ(count, 1) << "job " << n;
  base::Database db(path);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM queue_entries WHERE status = 'completed' AND "
                         "attempts = 0"),
            kJobs);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM queue_entries WHERE locked_by IS NOT NULL"), 0);
}

}  // namespace
}  // namespace holdra
