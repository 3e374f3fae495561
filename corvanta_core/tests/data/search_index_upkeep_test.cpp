// The text index follows the model (fields added, renamed, converted and
// removed; entities renamed), is built for an app that lacks it when the app
// opens, and is built on the idle turns after an import, which also cut the
// log.

#include <gtest/gtest.h>

#include <filesystem>

#include "corvanta_core/testing/app_internals.h"
#include "data/search_index_fixture.h"
#include "engine/search_index.h"
#include "engine/search_index_build.h"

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
  int turns = 1;
  while (_app->idleTurn()) ++turns;
  EXPECT_EQ(turns, 20000 / detail::kSearchBuildChunk);
  EXPECT_TRUE(ready("supplier"));
  EXPECT_EQ(search("supplier", "p417@"),
            Ids{idOf("SELECT id FROM supplier WHERE name = 'Person 417'")});
  // Few distinct cities make a choice, stored by key ("city_3").
  EXPECT_EQ(search("supplier", "ity_3").size(), 2857u);
  checkIntegrity("supplier");
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(_folder) / "app.db-wal"), 0u);
}

}  // namespace
}  // namespace corvanta::testing
