/*
 * Checks the cache of the web tools, which keeps each entry as a JSON file with a time stamp and
 * the data. Reading compares the stamp with the clock passed in, so the tests move a manual clock
 * instead of waiting. Stale, malformed and absent entries are plain misses, and a failed write is
 * not reported.
 */
#include "kavrik_tools/web/web_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/sha1.h"
#include "base/testing/temp_dir.h"

namespace kavrik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CacheKey, FirstDigitsOfTheJoinedDigest) {
  // The key keeps 24 of the digest's 40 hex digits. The parts are joined with a bar in the order
  // given.
  EXPECT_EQ(cache_key({"fetch", "https://example.com/"}),
            base::sha1Hex("fetch|https://example.com/").substr(0, 24));
  // SHA-1 of "abc" as published.
  EXPECT_EQ(cache_key({"abc"}), "a9993e364706816aba3e2571");
  EXPECT_EQ(cache_key({"search", "example.com", "rust", "5"}),
            base::sha1Hex("search|example.com|rust|5").substr(0, 24));
  EXPECT_NE(cache_key({"a|b"}), cache_key({"a", "c"}));
}

TEST(WebCache, PutThenGetWithinTheHour) {
  base::testing::TempDir dir;
  base::ManualClock clock;
  const auto folder = dir / "home" / "cache";
  cache_put(folder, "k1", "answer text", &clock);
  // Neither home nor cache existed before, so the put also creates the missing folders.
  EXPECT_EQ(base::testing::readText(folder / "k1.json").substr(0, 6), "{\"ts\":");
  const auto hit = cache_get(folder, "k1", &clock);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, base::Json("answer text"));
  cache_put(folder, "k1", "newer", &clock);
  EXPECT_EQ(cache_get(folder, "k1", &clock), base::Json("newer"));
}

TEST(WebCache, ExpiresAtOneHour) {
  struct AgeCase {
    milliseconds age;
    bool hit;
  };
  // The limit itself is excluded: 3599.999 seconds is still a hit and exactly 3600 is a miss.
  const AgeCase cases[] = {
      {seconds(0), true},     {seconds(3599), true},  {seconds(3599) + milliseconds(999), true},
      {seconds(3600), false}, {seconds(7200), false},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.age.count());
    base::testing::TempDir dir;
    base::ManualClock clock;
    cache_put(dir.path(), "key", "data", &clock);
    clock.advance(c.age);
    EXPECT_EQ(cache_get(dir.path(), "key", &clock).has_value(), c.hit);
  }
}

TEST(WebCache, DamagedFilesAreMisses) {
  base::testing::TempDir dir;
  base::ManualClock clock;
  // The stamp counts whole seconds, hence the division. Using the current time means the cases
  // below miss because of their shape and not their age.
  const std::string now = std::to_string(base::toUnixMillis(clock.now()) / 1000);
  struct FileCase {
    const char* name;
    std::string text;
  };
  const FileCase cases[] = {
      {"ts as text", "{\"ts\":\"" + now + "\",\"data\":\"x\"}"},
      {"array", "[" + now + ",\"x\"]"},
      {"truncated", "{\"ts\":" + now + ",\"data\":\"x"},
      {"no data", "{\"ts\":" + now + "}"},
      {"no ts", "{\"data\":\"x\"}"},
      {"empty", ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("bad.json", c.text);
    EXPECT_FALSE(cache_get(dir.path(), "bad", &clock).has_value());
  }
  EXPECT_FALSE(cache_get(dir.path(), "missing", &clock).has_value());
  // A whole entry with the same stamp is a hit, and its data may be a number as well as text.
  dir.write("int.json", "{\"ts\":" + now + ",\"data\":42}");
  EXPECT_EQ(cache_get(dir.path(), "int", &clock), base::Json(42));
}

TEST(WebCache, InvalidUtf8IsStoredReplaced) {
  base::testing::TempDir dir;
  base::ManualClock clock;
  // The literal is split because a hex escape takes in the hex digits that follow it, so an
  // adjoining b would become part of the escape.
  cache_put(dir.path(), "u",
            "a\xff"
            "b",
            &clock);
  EXPECT_EQ(cache_get(dir.path(), "u", &clock), base::Json("a\xef\xbf\xbd"
                                                           "b"));
}

TEST(WebCache, UnwritableFolderIsIgnored) {
  base::testing::TempDir dir;
  dir.write("file", "x");
  // No folder can be created below a plain file, so the write fails, and the call still returns
  // normally.
  cache_put(dir / "file" / "cache", "k", "data");
  EXPECT_FALSE(cache_get(dir / "file" / "cache", "k").has_value());
}

}  // namespace
}  // namespace kavrik
