// The text index follows the model (fields added, renamed, converted and
// removed; entities renamed), is built for an app that lacks it when the app
// opens, and is built on the idle turns after an import, which also cut the
// log; an import into an entity whose index is built keeps it in step.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <vector>

#include "corvanta_core/testing/app_internals.h"
#include "data/search_index_fixture.h"
#include "engine/search_index.h"
#include "engine/search_index_build.h"
#include "engine/write_log.h"

namespace corvanta::testing {
namespace {

using base::Json;
class SearchIndexUpkeepTest : public SearchIndexFixture {
 protected:
  std::int64_t idOf(const std::string& sql) { return count(sql); }
};

TEST_F(SearchIndexUpkeepTest, FollowsFieldsAndEntitiesAsTheModelChanges) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "city"}});
  ASSERT_TRUE(ready("customer"));
  insert("customer", "name, city", "'Zebulon', 'Oslo'");
  const std::int64_t id = idOf("SELECT id FROM customer WHERE name = 'Zebulon'");
  EXPECT_EQ(search("customer", "ebulo"), Ids{id});
  EXPECT_EQ(search("customer", "OSL"), Ids{id});

  applyOk("rename", Json{{"name", "customer.city"}, {"new_name", "customer.town"}});
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "OSL"), Ids{id});

  // A conversion drops the column it copied from.
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "town"}, {"type", "email"}});
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "OSL"), Ids{id});
  checkIntegrity("customer");

  applyOk("remove", Json{{"name", "customer.town"}});
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "OSL"), Ids{});
  EXPECT_EQ(search("customer", "ebulo"), Ids{id});

  applyOk("rename", Json{{"name", "customer"}, {"new_name", "client"}});
  EXPECT_TRUE(ready("client"));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name LIKE 'cv_fts_customer%' OR name "
                  "LIKE 'cv_tr_customer__fts_%'"),
            0);
  EXPECT_EQ(search("client", "ebulo"), Ids{id});
  checkIntegrity("client");
}

TEST_F(SearchIndexUpkeepTest, AnAppWithoutTheIndexGetsItWhenItOpens) {
  insert("customer", "name", "'Zebulon'");
  base::Database& db = internals::appDatabase(*_app);
  db.exec("DROP TABLE IF EXISTS \"cv_fts_customer\"");
  db.exec("DROP TRIGGER IF EXISTS \"cv_tr_customer__fts_insert\"");
  EXPECT_FALSE(ready("customer"));
  _app.reset();
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "ebulo"),
            Ids{idOf("SELECT id FROM customer WHERE name = 'Zebulon'")});
  checkIntegrity("customer");
}

TEST_F(SearchIndexUpkeepTest, AnImportLeavesTheIndexAndTheLogsCutToTheIdleTurns) {
  std::string text = "name,email,city\n";
  // Enough rows that their one transaction grows the log past its bound.
  for (int i = 1; i <= 20000; ++i) {
    text += "Person " + std::to_string(i) + ",p" + std::to_string(i) + "@x.org,City " +
            std::to_string(i % 7) + "\n";
  }
  const std::string path = writeFile("suppliers.csv", text);
  const OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_FALSE(ready("supplier"));
  const std::filesystem::path log = std::filesystem::path(_folder) / "app.db-wal";
  EXPECT_GT(std::filesystem::file_size(log), 0u);
  EXPECT_EQ(search("supplier", "p417@"),
            Ids{idOf("SELECT id FROM supplier WHERE name = 'Person 417'")});
  // A turn a chunk, with the turns that merge the chunks' segments and those
  // that wait for the keeper's copy of the log between them.
  int turns = 1;
  while (_app->idleTurn()) ++turns;
  EXPECT_GE(turns, 20000 / detail::kSearchBuildChunk);
  EXPECT_TRUE(ready("supplier"));
  EXPECT_EQ(search("supplier", "p417@"),
            Ids{idOf("SELECT id FROM supplier WHERE name = 'Person 417'")});
  // Few distinct cities make a choice, stored by key ("city_3").
  EXPECT_EQ(search("supplier", "ity_3").size(), 2857u);
  checkIntegrity("supplier");
  // The turns end after the keeper's last copy and the cut, which leaves
  // the log within its bound.
  EXPECT_LE(std::filesystem::file_size(std::filesystem::path(_folder) / "app.db-wal"),
            static_cast<std::uintmax_t>(detail::kLogSizeLimit));
}

// An import into an entity whose index is built keeps the index in step
// as it writes: every search answers what the LIKE scan answers, the index
// passes its own check, and the index's triggers are back for later writes.
TEST_F(SearchIndexUpkeepTest, AnImportKeepsABuiltIndexInStepWithItsRows) {
  struct Case {
    const char* existing;
    const char* rows;
  };
  const Case cases[] = {
      {"add", "name,email,tier\nAnn,ann@again.org,gold\nCora,cora@z.org,silver\n"},
      // Ann and Bob are updated; Dora is added, then updated by the row after.
      {"update",
       "name,email,tier\nann,ann@new.org,silver\nBob,bob@b.org,gold\nDora,dora@d.org,\n"
       "Dora,dora@second.org,gold\n"},
  };
  const char* const searches[] = {"ann",  "@again", "@new", "ann@x",  "bob@b", "dora@d", "second",
                                  "cora", ".org",   "gold", "silver", "north", "zzz"};
  base::Database& db = internals::appDatabase(*_app);
  _app->refresh();
  ASSERT_TRUE(detail::settleSearchIndexes(db, _app->model()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    ASSERT_TRUE(ready("customer"));
    const std::string path = writeFile("customers.csv", c.rows);
    const OpResult result =
        run("import_csv", Json{{"path", path}, {"entity", "customer"}, {"existing", c.existing}});
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_TRUE(ready("customer"));
    checkIntegrity("customer");
    std::vector<Ids> indexed;
    for (const char* text : searches) indexed.push_back(search("customer", text));
    db.exec("DROP TABLE \"cv_fts_customer\"");
    for (std::size_t i = 0; i < std::size(searches); ++i)
      EXPECT_EQ(indexed[i], search("customer", searches[i])) << searches[i];
    ASSERT_TRUE(detail::settleSearchIndexes(db, _app->model()));
  }
  EXPECT_EQ(search("customer", "second").size(), 1u);
  insert("customer", "name", "'Zebulon'");
  EXPECT_EQ(search("customer", "ebulo"),
            Ids{idOf("SELECT id FROM customer WHERE name = 'Zebulon'")});
  checkIntegrity("customer");
}

}  // namespace
}  // namespace corvanta::testing
