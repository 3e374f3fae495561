#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

}  // namespace
}  // namespace base
