// A search of three or more characters takes its candidates from the text
// index and answers exactly what the LIKE scan answers.

#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine/search_index.h"
#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using Ids = std::vector<std::int64_t>;

class SearchIndexTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    _app->refresh();
    detail::syncSearchIndexes(internals::appDatabase(*_app), _app->model());
    // Written after the indexes exist, so their triggers index every row.
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'North Coast'), (2, 'süd'), (3, 'a_b%');"
        "INSERT INTO customer (id, name, email, phone, region_id, tier) VALUES "
        "(1, 'Émile Zola', 'emile@x.org', '+49 30 1234', 1, 'gold'), "
        "(2, 'émile', NULL, NULL, 2, 'silver'), "
        "(3, 'ABC 50% off', 'abc@y.com', '555-0100', NULL, NULL), "
        "(4, 'a_b \"quoted\" it''s', NULL, NULL, 3, 'gold'), "
        "(5, 'Straße 12345', NULL, NULL, NULL, NULL);"
        "INSERT INTO product (id, name, price) VALUES (1, 'Widget', 250), (2, 'Émail', 1999);"
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 101, '2024-01-05', 1, 'draft'), (2, 102, '2024-03-01', 3, 'sent'), "
        "(3, 103, '2024-03-11', NULL, 'paid');"
        "INSERT INTO invoice_line (id, parent_id, position, description, product_id, qty, price) "
        "VALUES (1, 1, 1, 'blue pens', 1, 2, 250), (2, 1, 2, 'ÉMAIL paint', 2, 1, 1999);"
        "INSERT INTO payment (id, date, invoice_id, amount) VALUES "
        "(1, '2024-03-02T09:00:00.000Z', 2, 3000)");
  }

  Ids search(const char* entity, const std::string& text) {
    ListOptions options;
    options.search = text;
    return ids(_records->list(entity, options));
  }
};

const char* const kEntities[] = {"customer", "region",       "product",
                                 "invoice",  "invoice_line", "payment"};

const char* const kSearches[] = {
    "Émi",       "ÉMI",       "émi",     "mile",   "MILE",       "zola é", "50%",
    "% o",       "0%_o",      "a_b",     "A_B",    "\"quoted\"", "it's",   "t''s",
    "123",       "2345",      "+49 30",  "555-01", "gold",       "GOL",    "silver",
    "north",     "COAST",     "süd",     "SÜD",    "2024-03",    "03-01",  "T09:00",
    "draft",     "101",       "250",     "1999",   "widget",     "émail",  "ÉMAIL",
    "blue pens", "Straße",    "STRASSE", "zzz",    "ab",         "é",      "%%%",
    "___",       "_b \"",     "x.org",   "@",      "a%c",        "c 5_%",  "') OR 1=1 --",
    "\\",        "Zola Émile"};

TEST_F(SearchIndexTest, AnswersWhatTheLikeScanAnswers) {
  std::map<std::string, Ids> indexed;
  for (const char* entity : kEntities) {
    for (const char* text : kSearches)
      indexed[std::string(entity) + " " + text] = search(entity, text);
  }
  // Without its indexes every search scans with LIKE alone.
  for (const char* entity : kEntities)
    exec("DROP TABLE IF EXISTS \"cv_fts_" + std::string(entity) + "\"");
  for (const char* entity : kEntities) {
    for (const char* text : kSearches) {
      const std::string key = std::string(entity) + " " + text;
      EXPECT_EQ(indexed[key], search(entity, text)) << key;
    }
  }
}

TEST_F(SearchIndexTest, FindsWhatLikeFindsAndNoMore) {
  struct Case {
    const char* entity;
    const char* search;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"customer", "ÉMI", {1}},         // only ASCII letters fold, as in LIKE
      {"customer", "mile", {1, 2}},     // both accents, any case
      {"customer", "0%_o", {3}},        // wildcards stay wildcards
      {"customer", "COAST", {1}},       // through the region's title
      {"customer", "\"quoted\"", {4}},  // quotes are text
      {"customer", "STRASSE", {}},      // no folding beyond LIKE's
      {"invoice", "2024-03", {3, 2}},   // dates as stored
      {"invoice_line", "250", {}},      // money is not searched
      {"invoice", "abc 50", {2}},       // the customer's title
      {"invoice_line", "widget", {1}},  // the product's title
      {"payment", "T09:00", {1}},       // a moment as stored
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.entity, c.search), c.expected) << c.search;
}

TEST_F(SearchIndexTest, LongSearchesAnswerFromTheIndexShortOnesScan) {
  // The index emptied behind the triggers' back: a search it can narrow
  // finds nothing there, a search too short for it still scans.
  exec("INSERT INTO \"cv_fts_customer\" (\"cv_fts_customer\") VALUES ('delete-all')");
  EXPECT_EQ(search("customer", "Zola"), Ids{});
  EXPECT_EQ(search("customer", "Zo"), Ids{1});
  EXPECT_EQ(search("customer", "%Z%"), Ids{1});
  // A region found through its own index still brings its customers.
  EXPECT_EQ(search("customer", "north"), Ids{1});
}

TEST_F(SearchIndexTest, FollowsInsertsUpdatesAndDeletes) {
  exec("INSERT INTO customer (id, name) VALUES (6, 'Quentin')");
  EXPECT_EQ(search("customer", "uentin"), Ids{6});
  exec("UPDATE customer SET name = 'Rosalind' WHERE id = 6");
  EXPECT_EQ(search("customer", "uentin"), Ids{});
  EXPECT_EQ(search("customer", "osalind"), Ids{6});
  exec("UPDATE region SET name = 'Far East' WHERE id = 1");
  EXPECT_EQ(search("customer", "far east"), Ids{1});
  exec("DELETE FROM customer WHERE id = 6");
  EXPECT_EQ(search("customer", "osalind"), Ids{});
  EXPECT_NO_THROW(
      exec("INSERT INTO \"cv_fts_customer\" (\"cv_fts_customer\", rank) VALUES ('integrity-check', "
           "1)"));
}

TEST(SearchIndexQueryTest, TakesEveryTrigramOfTheLiteralRuns) {
  struct Case {
    const char* search;
    std::optional<std::string> query;
  };
  const std::vector<Case> cases = {
      {"abc", "\"abc\""},
      {"abcd", "\"abc\" AND \"bcd\""},
      {"aaaa", "\"aaa\""},  // each term once
      {"ab", std::nullopt},
      {"éé", std::nullopt},  // two characters in four bytes
      {"ééé", "\"ééé\""},
      {"a\"b", "\"a\"\"b\""},  // a quote doubled inside the term
      {"ab%cde_fg", "\"cde\""},
      {"abc%def", "\"abc\" AND \"def\""},
      {"%%%", std::nullopt},
      {"___", std::nullopt},
      {"x OR y", "\"x O\" AND \" OR\" AND \"OR \" AND \"R y\""},
      {"ab\xff", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(detail::searchIndexQuery(c.search), c.query) << c.search;
}

}  // namespace
}  // namespace corvanta::testing
