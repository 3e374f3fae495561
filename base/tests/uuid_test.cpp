#include "base/uuid.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/sha1.h"

namespace base {
namespace {

TEST(Sha1Test, KnownDigests) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(UuidTest, V5MatchesTheRfcNamespaceExample) {
  // The DNS namespace of RFC 4122 with "python.org", as other tools compute it.
  EXPECT_EQ(uuidV5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"),
            "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(UuidTest, V5IsStableAndNameDependent) {
  const char* space = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
  EXPECT_EQ(uuidV5(space, "a"), uuidV5(space, "a"));
  EXPECT_NE(uuidV5(space, "a"), uuidV5(space, "b"));
  const std::string id = uuidV5(space, "a");
  EXPECT_EQ(id[14], '5');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(UuidTest, V4HasVersionAndVariant) {
  const std::string id = uuidV4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(UuidTest, PoolGivesDistinctV4IdsAcrossItsBlocks) {
  UuidV4Pool pool;
  std::set<std::string> ids;
  // More than two blocks of random bytes.
  for (int i = 0; i < 100; ++i) {
    const std::string id = pool.next();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

// Forks a child that draws `count` ids from `pool` and writes them to the
// parent through a pipe; answers them.
std::vector<std::string> idsOfAChild(UuidV4Pool& pool, int count) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string ids;
    for (int i = 0; i < count; ++i) ids += pool.next();
    const bool sent = write(fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> ids;
  for (std::size_t at = 0; at + 36 <= text.size(); at += 36) ids.push_back(text.substr(at, 36));
  return ids;
}

TEST(UuidTest, PoolNeverGivesAForkedChildItsParentsIds) {
  UuidV4Pool pool;
  // The block is fetched before the forks, with most of it still unused.
  std::set<std::string> ids = {pool.next()};
  // More than a block each, from two children of the same parent state.
  const std::vector<std::string> first = idsOfAChild(pool, 40);
  const std::vector<std::string> second = idsOfAChild(pool, 40);
  ASSERT_EQ(first.size(), 40u);
  ASSERT_EQ(second.size(), 40u);
  ids.insert(first.begin(), first.end());
  ids.insert(second.begin(), second.end());
  for (int i = 0; i < 40; ++i) ids.insert(pool.next());
  EXPECT_EQ(ids.size(), 121u);
}

}  // namespace
}  // namespace base
