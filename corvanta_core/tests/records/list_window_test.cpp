/*
 * Checks reads of records that come in parts against one read of the whole list. The main test
 * runs a table of cases: it reads the full list, then expects the windows, count, totals and
 * groups asked for under the same options to agree with it, order included. The other tests set
 * fixed ids against what a deep window shows after writes, how a yes/no field groups, which
 * records a many link selects, and the refusal of an unknown group field. They share the rows put
 * in before each test and a helper that joins windows of two.
 */
#include <gtest/gtest.h>

#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Ids = std::vector<std::int64_t>;

// A list read a window at a time, with its count, totals and groups from
// their own queries, shows what the whole list read at once shows.
class ListWindowTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // The rows bring ties and gaps on purpose: customers 1 and 4 share an email while 2 and 6 have
    // none, customer 3 has no region, invoices 2 and 3 share a date, and the prices mix numbers
    // with text and NULL. Changing a row can change the ids and counts expected further down.
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'north'), (2, 'South'), (3, 'east');"
        "INSERT INTO customer (id, name, email, region_id, tier) VALUES "
        "(1, 'bob', 'b@x', 1, 'gold'), (2, 'Alice', NULL, 2, 'silver'), "
        "(3, 'carl', 'c@x', NULL, NULL), (4, 'dora', 'b@x', 3, 'bronze'), "
        "(5, 'eve', 'e@x', 1, 'gold'), (6, 'Fred', NULL, 2, 'odd');"
        "INSERT INTO product (id, name, price) VALUES (1, 'Widget', 250), (2, 'Bolt', 'n/a'),"
        "(3, 'Nut', 5), (4, 'Gear', NULL);"
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2024-01-05', 1, 'draft'), (2, 2, '2024-03-01', 2, 'sent'), "
        "(3, 3, '2024-03-01', 1, 'paid'), (4, 4, '2024-02-01', 4, NULL), "
        "(5, 5, '2024-02-11', 5, 'odd'), (6, 6, '2024-01-01', 6, 'cancelled'), "
        "(7, 7, '2024-04-01', 3, 'sent');"
        "INSERT INTO invoice_line (id, parent_id, position, description, product_id, qty, price) "
        "VALUES (1, 1, 2, 'b', NULL, 2, 100), (2, 1, 1, 'a', 1, 1, 250), "
        "(3, 2, 1, 'c', NULL, 3, 1000), (4, 5, 1, 'd', NULL, 1, 7), (5, 7, 1, 'e', 3, 4, 25)");
  }

  // The list read two rows at a time.
  Ids windowed(const std::string& entity, ListOptions options) {
    Ids out;
    options.limit = 2;
    for (std::int64_t offset = 0;; offset += 2) {
      options.offset = offset;
      const std::vector<RowData> rows = _records->list(entity, options);
      for (const RowData& row : rows) out.push_back(row.id);
      // A short window ends the list. When the row count is even, as with the six customers, one
      // more read at offset 6 comes back empty and ends it.
      if (rows.size() < 2) return out;
    }
  }
};

// One way to ask for a list. Without a group the group checks are skipped, and an empty money list
// expects an empty answer from the totals.
struct Case {
  std::string entity;
  std::optional<Sort> sort;
  std::optional<std::string> search;
  std::optional<std::string> view;
  std::optional<std::string> group;
  std::vector<std::string> money;
};

TEST_F(ListWindowTest, WindowsCountTotalsAndGroupsAnswerAsTheWholeList) {
  const std::vector<Case> cases = {
      {"customer", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {"customer", Sort{"region", false}, std::nullopt, std::nullopt, "region", {}},
      {"customer", Sort{"region", true}, "o", std::nullopt, "tier", {}},
      {"customer", Sort{"name", true}, std::nullopt, std::nullopt, "email", {}},
      {"customer", std::nullopt, "south", std::nullopt, "region", {}},
      {"product", Sort{"price", false}, std::nullopt, std::nullopt, "price", {"price"}},
      {"invoice", std::nullopt, std::nullopt, std::nullopt, "status", {"total"}},
      {"invoice", Sort{"customer", false}, std::nullopt, "unpaid", "status", {"total"}},
      {"invoice", Sort{"total", true}, "INV", std::nullopt, "customer", {"total"}},
      {"invoice", std::nullopt, "nothing like it", std::nullopt, "status", {"total"}},
      // Keys without a place of their own, placed by the row the list
      // shows first: ties in the order, nulls, an order by a formula and
      // one by a link's title.
      {"customer", std::nullopt, std::nullopt, std::nullopt, "email", {}},
      {"invoice", Sort{"total", false}, std::nullopt, std::nullopt, "date", {}},
      {"invoice", Sort{"date", true}, std::nullopt, std::nullopt, "customer", {}},
      {"invoice", Sort{"customer", true}, std::nullopt, std::nullopt, "date", {}},
      {"product", Sort{"name", true}, std::nullopt, std::nullopt, "price", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity + (c.group ? " by " + *c.group : "") + (c.search ? " " + *c.search : ""));
    const Entity entity = _records->entity(c.entity);
    ListOptions options;
    options.sort = c.sort;
    options.search = c.search;
    // The view is dereferenced unchecked, so a case may only name a view its entity has.
    if (c.view) options.view = *entity.view(*c.view);
    const std::vector<RowData> whole = _records->list(c.entity, options);

    EXPECT_EQ(windowed(c.entity, options), ids(whole));
    EXPECT_EQ(_records->lists().count(c.entity, options), std::int64_t(whole.size()));

    std::vector<double> sums;
    for (const std::string& field : c.money) {
      double sum = 0;
      for (const RowData& row : whole) {
        // Values that are not numbers add nothing: the prices 250, 'n/a', 5 and NULL sum to 255.
        // With no rows at all the sum stays 0, and the totals must say so too.
        if (row[field].is_number()) sum += row[field].get<double>();
      }
      sums.push_back(sum);
    }
    EXPECT_EQ(_records->lists().totals(c.entity, options, c.money), sums);

    if (!c.group) continue;
    const std::vector<RowGroup> expected =
        _records->groupRows(entity, *entity.field(*c.group), whole);
    const std::vector<GroupCount> groups = _records->lists().groups(c.entity, *c.group, options);
    // Stops here on a mismatch, since the loop indexes both lists by the same g.
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g].label, expected[g].label);
      EXPECT_EQ(groups[g].value, expected[g].value);
      EXPECT_EQ(groups[g].count, std::int64_t(expected[g].rows.size()));
      // Sort, search and view stay in force inside the group, and the value the group came with is
      // handed back as the key that selects its rows.
      ListOptions inGroup = options;
      inGroup.group = ListOptions::Group{*c.group, groups[g].value};
      EXPECT_EQ(windowed(c.entity, inGroup), ids(expected[g].rows));
    }
  }
}

TEST_F(ListWindowTest, WindowsPastTheFirstFollowWritesAndModelsSinceTheOrderWasRead) {
  ListOptions options;
  options.sort = Sort{"name", false};
  // Skips two rows and takes up to three, reading afresh at each call, so any order kept from an
  // earlier read has to notice the writes in between.
  const auto window = [&] {
    ListOptions deep = options;
    deep.offset = 2;
    deep.limit = 3;
    return ids(_records->list("customer", deep));
  };
  // Alice, Fred, bob, carl, dora, eve: capitals first.
  EXPECT_EQ(window(), (Ids{1, 3, 4}));
  // Written through this connection, then through another one.
  exec("INSERT INTO customer (id, name) VALUES (7, 'aaron')");
  EXPECT_EQ(window(), (Ids{7, 1, 3}));
  {
    // A second connection to the same database file, so the delete does not pass through the one
    // the records read with.
    base::Database other(_folder + "/app.db");
    other.exec("DELETE FROM customer WHERE id = 3");
  }
  EXPECT_EQ(window(), (Ids{7, 1, 4}));
  // A window past the end is empty; a limit past the end stops there.
  options.offset = 6;
  // Seven customers less the deleted one leave six, so offset 6 begins just after the last.
  EXPECT_EQ(ids(_records->list("customer", options)), Ids{});
  options.offset = 4;
  EXPECT_EQ(ids(_records->list("customer", options)), (Ids{4, 5}));
}

TEST_F(ListWindowTest, YesNoGroupsTakeEveryOtherValueAsNo) {
  AppModel model = _records->model();
  Field vip(model.newId("f"), "vip", "boolean");
  vip.label = "VIP";
  model.entity("customer")->fields.push_back(vip);
  exec("ALTER TABLE customer ADD COLUMN vip INTEGER");
  storeModel(model);
  // Customers 3, 4 and 6 keep the NULL of the new column. With the 0 of customer 1 they make the
  // four counted as no.
  exec("UPDATE customer SET vip = 1 WHERE id IN (2, 5); UPDATE customer SET vip = 0 WHERE id = 1");
  const std::vector<GroupCount> groups = _records->lists().groups("customer", "vip");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].label, "VIP");
  EXPECT_EQ(groups[0].count, 2);
  EXPECT_EQ(groups[1].label, "Not vip");
  EXPECT_EQ(groups[1].count, 4);
  ListOptions no;
  no.group = ListOptions::Group{"vip", false};
  // Filtering by false must find the NULL rows as well as the 0, in step with the count above.
  EXPECT_EQ(windowed("customer", no), (Ids{1, 3, 4, 6}));
}

TEST_F(ListWindowTest, AManyLinkSelectsTheRecordsWhoseLinksHoldTheId) {
  exec("INSERT INTO customer__tags (from_id, to_id) VALUES (1, 2), (1, 1), (4, 2), (5, 3)");
  ListOptions options;
  // Customers 1 and 4 link to id 2. Customer 1 also links to id 1 and must still appear and count
  // once.
  options.holds = ListOptions::Holds{"tags", 2};
  EXPECT_EQ(windowed("customer", options), (Ids{1, 4}));
  EXPECT_EQ(_records->lists().count("customer", options), 2);
  // The region is a single link, kept in a column of the customer, so asking what it holds is
  // refused even though customers 2 and 6 point at region 2.
  options.holds = ListOptions::Holds{"region", 2};
  EXPECT_THROW(_records->lists().count("customer", options), RecordError);
}

TEST_F(ListWindowTest, AGroupOfAFieldTheEntityLacksIsRefused) {
  // An unknown field must be refused on both paths: as the group that narrows a list and as the
  // field to group by.
  ListOptions options;
  options.group = ListOptions::Group{"nope", "x"};
  EXPECT_THROW(_records->list("customer", options), RecordError);
  EXPECT_THROW(_records->lists().groups("customer", "nope"), RecordError);
}

}  // namespace
}  // namespace corvanta::testing
