// A large table's text index is built in chunks on idle turns: until it is
// complete every search scans with LIKE, records written in between (below
// and above the build's mark) end up in the index exactly as the LIKE scan
// sees them, the build survives a reopen, and a model change starts it over
// or drops it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/testing/app_internals.h"
#include "data/search_index_fixture.h"
#include "engine/search_index.h"
#include "engine/search_index_build.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Two chunks and a part of a third.
constexpr std::int64_t kRows = 2 * detail::kSearchBuildChunk + 500;

const char* const kSearches[] = {
    "Person 1",  "erson 1001", "p2002@", "Zola",     "ÉMI",    "mile",  "50%",
    "0%_o",      "\"quoted\"", "it's",   "a_b",      "A_B",    "zzz",   "ab",
    "Person 77", "uentin",     "osalin", "Moved up", "p1000@", "p999@", "x.org"};

class SearchIndexBuildTest : public SearchIndexFixture {
 protected:
  void SetUp() override {
    SearchIndexFixture::SetUp();
    // Filled behind the index's back, then the index made anew over it.
    exec("DROP TABLE IF EXISTS \"cv_fts_customer\"");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(kRows) +
         ") INSERT INTO customer (id, name, email) SELECT i, 'Person ' || i, 'p' || i || "
         "'@x.org' FROM n");
    exec(
        "UPDATE customer SET name = 'Émile Zola' WHERE id = 3;"
        "UPDATE customer SET name = 'ABC 50% off' WHERE id = 1100;"
        "UPDATE customer SET name = 'a_b \"quoted\" it''s' WHERE id = 2200");
    settle();
  }

  void exec(const std::string& sql) { db().exec(sql); }
  base::Database& db() { return internals::appDatabase(*_app); }
  void settle() {
    _app->refresh();
    detail::settleSearchIndexes(db(), _app->model());
  }
  std::map<std::string, Ids> searchAll() {
    std::map<std::string, Ids> out;
    for (const char* text : kSearches) out[text] = search("customer", text);
    return out;
  }
  // The build's mark: nullopt when no build is recorded, -1 before the
  // first chunk.
  std::optional<std::int64_t> mark(const std::string& index) {
    base::Statement query =
        db().prepare("SELECT coalesce(done_through, -1) FROM _cv_search_builds WHERE name = ?");
    query.bind(1, index);
    if (!query.step()) return std::nullopt;
    return query.getInt(0);
  }
  // Idle turns until none is left; answers how many there were.
  int finish() {
    int turns = 1;
    while (_app->idleTurn()) ++turns;
    return turns;
  }
};

TEST_F(SearchIndexBuildTest, AnswersWhatTheLikeScanAnswersBeforeDuringAndAfterTheBuild) {
  EXPECT_FALSE(ready("customer"));
  EXPECT_EQ(mark("cv_fts_customer"), -1);
  EXPECT_EQ(search("customer", "p2002@"), Ids{2002});
  ASSERT_TRUE(_app->idleTurn());
  EXPECT_EQ(mark("cv_fts_customer"), detail::kSearchBuildChunk);
  EXPECT_FALSE(ready("customer"));

  // Written while the build is half done: below the mark (indexed), above
  // it (not yet indexed: its delete must never reach the index), and across.
  exec("DELETE FROM customer WHERE id = 10");
  exec("DELETE FROM customer WHERE id = 1500");
  exec("UPDATE customer SET name = 'Quentin' WHERE id = 20");
  exec("UPDATE customer SET name = 'Rosalind' WHERE id = 1700");
  exec("UPDATE customer SET id = 9000000, name = 'Moved up' WHERE id = 30");
  exec("UPDATE customer SET id = 10, name = 'Moved up too' WHERE id = 1770");
  exec("INSERT INTO customer (id, name) VALUES (40000, 'Quentina')");
  exec("INSERT INTO customer (id, name) VALUES (1500, 'Zola again')");
  std::map<std::string, Ids> like = searchAll();
  EXPECT_EQ(like.at("uentin"), (Ids{20, 40000}));
  EXPECT_EQ(like.at("Moved up"), (Ids{9000000, 10}));

  ASSERT_TRUE(_app->idleTurn());
  // The second chunk's last row: 1770 moved below the mark.
  EXPECT_EQ(mark("cv_fts_customer"), 2 * detail::kSearchBuildChunk + 1);
  exec("DELETE FROM customer WHERE id = 2100");
  exec("INSERT INTO customer (id, name) VALUES (2100, 'Person 2100')");
  EXPECT_FALSE(ready("customer"));
  like = searchAll();
  EXPECT_EQ(like.at("p2002@"), Ids{2002});
  EXPECT_FALSE(_app->idleTurn());
  EXPECT_EQ(mark("cv_fts_customer"), std::nullopt);
  ASSERT_TRUE(ready("customer"));
  checkIntegrity("customer");
  const std::map<std::string, Ids> indexed = searchAll();
  for (const char* text : kSearches) EXPECT_EQ(indexed.at(text), like.at(text)) << text;

  // Its lasting triggers keep it in step from here on.
  exec("DELETE FROM customer WHERE id = 40000");
  exec("UPDATE customer SET name = 'Quentin Blake' WHERE id = 2400");
  EXPECT_EQ(search("customer", "uentin"), (Ids{20, 2400}));
  checkIntegrity("customer");
}

TEST_F(SearchIndexBuildTest, TheChunksSegmentsAreMergedInTurnsOfTheirOwn) {
  // Enough chunks for two levels of merging: a turn that merges leaves the
  // mark where it was, and no chunk merges as it writes.
  constexpr std::int64_t kMany = 70 * detail::kSearchBuildChunk;
  exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(kRows + 1) +
       " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMany) +
       ") INSERT INTO customer (id, name, email) SELECT i, 'Person ' || i, 'p' || i || "
       "'@x.org' FROM n");
  const std::map<std::string, Ids> like = searchAll();
  int chunks = 0;
  int merges = 0;
  for (std::optional<std::int64_t> before = mark("cv_fts_customer"); _app->idleTurn();) {
    const std::optional<std::int64_t> after = mark("cv_fts_customer");
    if (after == before) {
      ++merges;
    } else {
      ++chunks;
    }
    before = after;
  }
  EXPECT_EQ(chunks, kMany / detail::kSearchBuildChunk - 1);
  EXPECT_GE(merges, chunks / 8);
  ASSERT_TRUE(ready("customer"));
  checkIntegrity("customer");
  const std::map<std::string, Ids> indexed = searchAll();
  for (const char* text : kSearches) EXPECT_EQ(indexed.at(text), like.at(text)) << text;
  // Built, it merges as its triggers write, as any index does.
  EXPECT_EQ(count("SELECT v FROM \"cv_fts_customer_config\" WHERE k = 'automerge'"), 8);
}

TEST_F(SearchIndexBuildTest, ASmallTableIsIndexedAtOnce) {
  exec("DELETE FROM customer WHERE id > " + std::to_string(detail::kSearchBuildChunk));
  exec("DROP TABLE \"cv_fts_customer\"");
  settle();
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(mark("cv_fts_customer"), std::nullopt);
  EXPECT_EQ(search("customer", "p1000@"), Ids{1000});
  EXPECT_FALSE(_app->idleTurn());
}

TEST_F(SearchIndexBuildTest, AnAppClosedMidBuildCarriesOnWhenItOpens) {
  ASSERT_TRUE(_app->idleTurn());
  exec("DELETE FROM customer WHERE id = 1500");
  _app.reset();
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  EXPECT_EQ(mark("cv_fts_customer"), detail::kSearchBuildChunk);
  EXPECT_FALSE(ready("customer"));
  EXPECT_EQ(finish(), 2);
  ASSERT_TRUE(ready("customer"));
  checkIntegrity("customer");
  EXPECT_EQ(search("customer", "p1500@"), Ids{});
  EXPECT_EQ(search("customer", "p1501@"), Ids{1501});
}

TEST_F(SearchIndexBuildTest, AModelChangeMidBuildStartsItOverOrDropsIt) {
  ASSERT_TRUE(_app->idleTurn());
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "city"}});
  EXPECT_EQ(mark("cv_fts_customer"), -1);
  exec("UPDATE customer SET city = 'Oslo' WHERE id IN (2, 2300)");
  ASSERT_TRUE(_app->idleTurn());

  applyOk("rename", Json{{"name", "customer"}, {"new_name", "client"}});
  EXPECT_EQ(mark("cv_fts_customer"), std::nullopt);
  EXPECT_EQ(mark("cv_fts_client"), -1);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name LIKE 'cv_fts_customer%' OR name "
                  "LIKE 'cv_tr_customer__fts_%'"),
            0);
  EXPECT_EQ(finish(), 3);
  ASSERT_TRUE(ready("client"));
  checkIntegrity("client");
  EXPECT_EQ(search("client", "OSL"), (Ids{2, 2300}));

  exec("DROP TRIGGER \"cv_tr_client__fts_insert\"");
  settle();
  EXPECT_EQ(mark("cv_fts_client"), -1);
  applyOk("remove", Json{{"name", "client"}});
  EXPECT_EQ(count("SELECT count(*) FROM _cv_search_builds"), 0);
  EXPECT_FALSE(_app->idleTurn());
}

}  // namespace
}  // namespace corvanta::testing
