/*
 * Covers storing facts in memory.json and recalling them by shared words. Most tests go through
 * run_tool_call, as a real tool call would, and compare the answer text or the file. A manual
 * clock supplies the timestamps, so expected answers can contain exact times.
 */
#include "kavrik_tools/tools/memory_tools.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class MemoryToolsTest : public testing::ToolFixture {
 protected:
  MemoryToolsTest() {
    // 2025-12-17 09:05:07 UTC; the tests run with TZ=UTC.
    clock_ = std::make_shared<base::ManualClock>(base::fromUnixMillis(1'765'962'307'000));
    context_->clock = clock_;
    // The folder is only named here, not created. Tests that write memory.json by hand have to
    // create it first.
    context_->home_dir = folder_ / "home" / ".kavrik";
  }
  std::string store(const std::string& text) {
    return run_tool_call(*context_, "memory_store", {{"text", text}});
  }
  // The limit is sent only when given, so the tool's default applies otherwise. An explicit 0 is
  // still sent, because the check is for presence and not for value.
  std::string recall(const std::string& query, std::optional<int> limit = std::nullopt) {
    base::Json args = {{"query", query}};
    if (limit) {
      args["limit"] = *limit;
    }
    return run_tool_call(*context_, "memory_recall", args);
  }
  fs::path file() const { return context_->home_dir / "memory.json"; }

  // The same object as context_->clock, so advancing it changes the time given to later stores.
  std::shared_ptr<base::ManualClock> clock_;
};

// The text is saved with its outer blanks, and the time is cut to the minute: 09:05:07 becomes
// 09:05.
TEST_F(MemoryToolsTest, StoreIntoAMissingHome) {
  EXPECT_EQ(store("  the server runs on port 8080 "), "[saved 1 facts]");
  EXPECT_EQ(read(file()),
            "[\n"
            "  {\n"
            "    \"text\": \"  the server runs on port 8080 \",\n"
            "    \"ts\": \"2025-12-17 09:05\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(store("second"), "[saved 2 facts]");
}

// Underscores and digits belong to a word, repeated words collapse, and the result is in byte
// order, which puts "ärger_1" after the ASCII words.
TEST_F(MemoryToolsTest, WordSetsLowerCaseUnicodeWords) {
  EXPECT_THAT(word_set("Deploy the SERVER, deploy ÄRGER_1 straße"),
              ElementsAre("deploy", "server", "straße", "the", "ärger_1"));
  EXPECT_TRUE(word_set(" ,.; ").empty());
}

// The later fact shares two words with the query and the earlier one shares one, so the ranking
// reverses the stored order. The fact with no shared word is left out. The clock moves on before
// the recall to show that the printed time is that of the store.
TEST_F(MemoryToolsTest, RecallRanksBySharedWords) {
  store("the server needs a restart");
  store("Deploy the server on Fridays");
  store("unrelated fact");
  clock_->advance(std::chrono::minutes(1));
  EXPECT_EQ(recall("DEPLOY server"),
            "[2025-12-17 09:05] Deploy the server on Fridays\n"
            "[2025-12-17 09:05] the server needs a restart");
  EXPECT_EQ(recall("deploy server", 1), "[2025-12-17 09:05] Deploy the server on Fridays");
}

// All three facts share one word with the query. Text then sorts in descending order, and equal
// texts are ordered newest first.
TEST_F(MemoryToolsTest, TiesAreOrderedByTextDescendingThenTime) {
  store("alpha cache");
  store("beta cache");
  clock_->advance(std::chrono::minutes(3));
  store("beta cache");
  EXPECT_EQ(recall("cache", 5),
            "[2025-12-17 09:08] beta cache\n"
            "[2025-12-17 09:05] beta cache\n"
            "[2025-12-17 09:05] alpha cache");
}

// The fallback lists the last three facts in stored order and without times, which sets it apart
// from a real match. A limit of 0 takes this path even though "two" would match.
TEST_F(MemoryToolsTest, NoSharedWordOrLimitZeroGivesTheNewestFacts) {
  EXPECT_EQ(recall("anything"), "(no memory)");
  for (const char* fact : {"one", "two", "three", "four"}) {
    store(fact);
  }
  EXPECT_EQ(recall("nothing shared"), "two\nthree\nfour");
  EXPECT_EQ(recall("two", 0), "two\nthree\nfour");
}

// Elements that are not facts count towards the total (three old plus one new) and are written
// back unchanged. They appear neither in matches nor in the fallback, even where the words fit.
TEST_F(MemoryToolsTest, OtherElementsStayButAreNeverRecalled) {
  fs::create_directories(context_->home_dir);
  std::ofstream(file()) << R"(["plain server", {"text": 5}, {"note": "x"}])";
  EXPECT_EQ(store("server fact"), "[saved 4 facts]");
  const base::Json stored = base::parseJson(read(file()));
  EXPECT_EQ(stored[0], "plain server");
  EXPECT_EQ(stored[1], base::Json({{"text", 5}}));
  EXPECT_EQ(recall("server plain"), "[2025-12-17 09:05] server fact");
  EXPECT_EQ(recall("zzz"), "server fact");
}

// Valid JSON that is not a list is treated like broken text. Each store moves the old content to
// the next free backup name, so earlier backups survive.
TEST_F(MemoryToolsTest, GarbageIsKeptAsideNeverOverwritten) {
  fs::create_directories(context_->home_dir);
  for (const std::string garbage : {"{\"text\": \"an object\"}", "not json at all", "[1, 2"}) {
    SCOPED_TRACE(garbage);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // recall reads it.
    std::ofstream(file()) << garbage;
    EXPECT_EQ(recall("text"), "(no memory)");
    EXPECT_EQ(store("fresh"), "[saved 1 facts]");
  }
  EXPECT_EQ(read(context_->home_dir / "memory.json.unreadable.bak"), "{\"text\": \"an object\"}");
  EXPECT_EQ(read(context_->home_dir / "memory.json.unreadable.1.bak"), "not json at all");
  EXPECT_EQ(read(context_->home_dir / "memory.json.unreadable.2.bak"), "[1, 2");
}

// A regular file in the middle of the path makes creating the folder fail whatever the user's
// permissions are.
TEST_F(MemoryToolsTest, WriteFailureIsReported) {
  folder_.write("home/file", "x");
  context_->home_dir = folder_ / "home" / "file" / "sub";
  EXPECT_EQ(store("fact"), "[memory_store error: io error at " +
                               (context_->home_dir / "memory.json").string() +
                               ": Not a directory]");
}

// Storing means reading the list, adding to it and writing it back. Without a lock around all
// three steps, two threads could start from the same list and one fact would be lost.
TEST_F(MemoryToolsTest, ConcurrentStoresKeepEveryFact) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([this, i] {
      memory_store_tool(context_->home_dir, "fact " + std::to_string(i), clock_->now());
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(load_memory(context_->home_dir).size(), 12u);
}

}  // namespace
}  // namespace kavrik
