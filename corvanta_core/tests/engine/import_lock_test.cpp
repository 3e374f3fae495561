// The folder's note of a running import: held for its holder's life, seen
// by every other connection, and gone with a holder that died.

#include "engine/import_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"

namespace corvanta::detail {
namespace {

TEST(ImportLockTest, TheNoteIsHeldForTheHoldersLifeAndOneAtATime) {
  base::testing::TempDir folder;
  ImportLockProbe probe(folder.path());
  EXPECT_FALSE(probe.held());
  {
    std::unique_ptr<ImportLock> note = ImportLock::take(folder.path());
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(probe.held());
  }
  EXPECT_FALSE(probe.held());
  EXPECT_NE(ImportLock::take(folder.path()), nullptr);
}

TEST(ImportLockTest, TheNoteOfAProcessThatDiedHoldsNoOne) {
  base::testing::TempDir folder;
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::unique_ptr<ImportLock> note = ImportLock::take(folder.path());
    const char taken = note ? 'y' : 'n';
    if (write(told[1], &taken, 1) != 1) _exit(1);
    // Held until the test kills the process.
    for (;;) pause();
  }
  char taken = 0;
  ASSERT_EQ(read(told[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  ImportLockProbe probe(folder.path());
  EXPECT_TRUE(probe.held());

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  EXPECT_FALSE(probe.held());
  EXPECT_NE(ImportLock::take(folder.path()), nullptr);
  close(told[0]);
  close(told[1]);
}

}  // namespace
}  // namespace corvanta::detail
