/*
 * Checks that lists, groups and totals give the same answer however they are read. The expected
 * side is mostly the fixture's own Records reading a whole list in one go; the tested side is a
 * second Records on the same app with a small windowReach, read window by window and joined up
 * again. A shared table of entities, sorts, searches, views and filters drives the broad tests,
 * while narrower ones count SQLite's steps or pin exact ids. Writes made between reads check that
 * an order or total kept by a Records is dropped once the data has changed.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Ids = std::vector<std::int64_t>;

// Every way a list's windows and groups are read answers what its one
// plain statement answers: windows near either end read by offset (the
// order turned around at the end), windows further in read by id from the
// list's order, and groups ranked by their first record; over data full of
// ties (in case only, in value, in a formula's result) and nulls.
class ListOrderTest : public RecordsTest {
 protected:
  // The rows are chosen to tie and to miss values: bob and Bob, Alice and alice, north and North,
  // invoices 2 and 3 on one date, 8 and 10 without a date. Invoices 5 and 9 tie in their formula,
  // as each has one line of 1 times 7. Changing a row here can remove the tie that a case depends
  // on.
  void SetUp() override {
    RecordsTest::SetUp();
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'north'), (2, 'South'), (3, 'east'), "
        "(4, 'North');"
        "INSERT INTO customer (id, name, email, region_id, tier) VALUES "
        "(1, 'bob', 'b@x', 1, 'gold'), (2, 'Alice', NULL, 2, 'silver'), "
        "(3, 'carl', 'c@x', NULL, NULL), (4, 'dora', 'b@x', 3, 'bronze'), "
        "(5, 'eve', 'e@x', 1, 'gold'), (6, 'Fred', NULL, 2, 'odd'), "
        "(7, 'Bob', NULL, 4, 'gold'), (8, 'alice', 'B@x', 4, 'silver');"
        "INSERT INTO product (id, name, price) VALUES (1, 'Widget', 250), (2, 'Bolt', 'n/a'),"
        "(3, 'Nut', 5), (4, 'Gear', NULL), (5, 'nut', 5), (6, 'Cog', 250.0);"
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2024-01-05', 1, 'draft'), (2, 2, '2024-03-01', 2, 'sent'), "
        "(3, 3, '2024-03-01', 1, 'paid'), (4, 4, '2024-02-01', 4, NULL), "
        "(5, 5, '2024-02-11', 5, 'odd'), (6, 6, '2024-01-01', 6, 'cancelled'), "
        "(7, 7, '2024-04-01', 3, 'sent'), (8, 8, NULL, 7, 'draft'), "
        "(9, 9, '2024-04-01', 8, 'paid'), (10, 10, NULL, 2, 'sent');"
        "INSERT INTO invoice_line (id, parent_id, position, description, product_id, qty, price) "
        "VALUES (1, 1, 2, 'b', NULL, 2, 100), (2, 1, 1, 'a', 1, 1, 250), "
        "(3, 2, 1, 'c', NULL, 3, 1000), (4, 5, 1, 'd', NULL, 1, 7), (5, 7, 1, 'e', 3, 4, 25), "
        "(6, 9, 1, 'f', NULL, 1, 7)");
  }

  // The list read `size` rows at a time through a Records whose windows
  // reach `reach` records from either end.
  Ids windowed(std::int64_t reach, const std::string& entity, ListOptions options,
               std::int64_t size) {
    // A new Records for each call, so nothing kept by an earlier read can answer this one.
    Records records(*_app, RecordsOptions{.zone = &_zone, .windowReach = reach});
    return windowedIn(records, entity, std::move(options), size);
  }
  // SQLite's steps for the customers' window of 10 from the 1000th of the
  // list through `records`, which must be that window of the list.
  std::int64_t stepsOfDeepWindow(Records& records, const ListOptions& options) {
    const Ids all = ids(_records->list("customer", options));
    // The comparison below takes iterators up to 1010 into this list, so a shorter one would run
    // past its end.
    EXPECT_GT(all.size(), 1010u);
    ListOptions deep = options;
    deep.offset = 1000;
    deep.limit = 10;
    std::int64_t steps = 0;
    // SQLite calls the handler after each virtual machine step, and returning false lets the
    // statement go on. It is set after the whole list has been read, so that reading is not
    // counted, and it counts only what runs on the app's own connection.
    internals::appDatabase(*_app).setProgressHandler(1, [&steps] {
      ++steps;
      return false;
    });
    const Ids window = ids(records.list("customer", deep));
    // Cleared before the function returns, because the handler holds a reference to the local
    // counter.
    internals::appDatabase(*_app).setProgressHandler(0, {});
    EXPECT_EQ(window, Ids(all.begin() + 1000, all.begin() + 1010));
    return steps;
  }
  // The same through `records`, with what it keeps.
  static Ids windowedIn(Records& records, const std::string& entity, ListOptions options,
                        std::int64_t size) {
    Ids out;
    options.limit = size;
    for (std::int64_t offset = 0;; offset += size) {
      options.offset = offset;
      const std::vector<RowData> rows = records.list(entity, options);
      for (const RowData& row : rows) out.push_back(row.id);
      // A window shorter than asked ends the list. With 8 customers and a size of 2 the windows at
      // 0, 2, 4 and 6 are full, so a fifth at offset 8 comes back empty and stops the loop. The
      // size must be above zero, or this condition could never hold.
      if (std::int64_t(rows.size()) < size) return out;
    }
  }
};

struct OrderCase {
  std::string entity;
  std::optional<Sort> sort;
  std::optional<std::string> search;
  std::optional<std::string> view;
  Json where = Json::object();
};

// Shared by three tests. An entity used here also needs an entry in the groupFields map of the
// grouping test, whose at() throws without one.
const std::vector<OrderCase>& orderCases() {
  static const std::vector<OrderCase> all = {
      {"customer", std::nullopt},
      {"customer", Sort{"name", true}},
      {"customer", Sort{"region", false}},
      {"customer", Sort{"region", true}, "o"},
      {"customer", Sort{"tier", false}},
      {"customer", Sort{"email", false}},
      {"customer", Sort{"email", true}},
      {"customer", std::nullopt, "ALI"},
      {"invoice", std::nullopt},
      {"invoice", Sort{"date", false}},
      {"invoice", Sort{"customer", false}},
      {"invoice", Sort{"customer", true}},
      {"invoice", Sort{"total", false}},
      {"invoice", Sort{"total", true}, "o"},
      {"invoice", Sort{"status", false}},
      {"invoice", std::nullopt, std::nullopt, "unpaid"},
      {"invoice", Sort{"status", true}, std::nullopt, std::nullopt, Json{{"date", nullptr}}},
      {"product", Sort{"price", false}},
      {"product", Sort{"price", true}},
      {"product", std::nullopt},
      {"invoice_line", std::nullopt, std::nullopt, std::nullopt, Json{{"product", nullptr}}},
  };
  return all;
}

ListOptions optionsOf(Records& records, const OrderCase& c) {
  ListOptions options;
  options.sort = c.sort;
  options.search = c.search;
  options.where = c.where;
  // The view is looked up by name in the model of the given Records and dereferenced unchecked, so
  // a case must name a view its entity has.
  if (c.view) options.view = *records.entity(c.entity).view(*c.view);
  return options;
}

// Gives, for example, "customer by region desc searching o". The where filter is left out, so
// cases that differ in it alone would share a trace.
std::string traceOf(const OrderCase& c) {
  return c.entity + (c.sort ? " by " + c.sort->field + (c.sort->descending ? " desc" : "") : "") +
         (c.search ? " searching " + *c.search : "") + (c.view ? " in " + *c.view : "");
}

TEST_F(ListOrderTest, WindowsReadByOffsetFromEitherEndOrByIdAnswerAsThePlainStatement) {
  for (const OrderCase& c : orderCases()) {
    SCOPED_TRACE(traceOf(c));
    const ListOptions options = optionsOf(*_records, c);
    const Ids whole = ids(_records->list(c.entity, options));
    // An empty list would let the comparisons below pass without testing anything.
    ASSERT_FALSE(whole.empty());
    // A reach of 1000 is longer than these lists, so their windows lie within reach of an end; 0,
    // 1 and 2 move the change between ways of reading into the list. Sizes 2 and 3 put the window
    // borders in different places: 8 customers end in an empty window with 2 and in a short one
    // with 3.
    for (std::int64_t reach : {0, 1, 2, 1000}) {
      SCOPED_TRACE("reach " + std::to_string(reach));
      EXPECT_EQ(windowed(reach, c.entity, options, 2), whole);
      EXPECT_EQ(windowed(reach, c.entity, options, 3), whole);
    }
  }
}

TEST_F(ListOrderTest, GroupsComeInTheOrderTheirFirstRecordsAreListed) {
  const std::map<std::string, std::vector<std::string>> groupFields = {
      {"customer", {"region", "tier", "email", "name"}},
      {"invoice", {"customer", "date", "status", "total"}},
      {"product", {"price", "name"}},
      {"invoice_line", {"product", "price"}}};
  for (const OrderCase& c : orderCases()) {
    const Entity entity = _records->entity(c.entity);
    const ListOptions options = optionsOf(*_records, c);
    const std::vector<RowData> whole = _records->list(c.entity, options);
    for (const std::string& name : groupFields.at(c.entity)) {
      SCOPED_TRACE(traceOf(c) + " grouped by " + name);
      // groupRows over the whole list is the reference: groups() must match it in order, label,
      // value and count without being handed the rows.
      const std::vector<RowGroup> expected =
          _records->groupRows(entity, *entity.field(name), whole);
      const std::vector<GroupCount> groups = _records->lists().groups(c.entity, name, options);
      ASSERT_EQ(groups.size(), expected.size());
      for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].label, expected[g].label);
        EXPECT_EQ(groups[g].value, expected[g].value);
        EXPECT_EQ(groups[g].count, std::int64_t(expected[g].rows.size()));
        // The group is added to the case's sort, search and filter, so the windows must equal the
        // group's rows in list order.
        ListOptions inGroup = options;
        inGroup.group = ListOptions::Group{name, groups[g].value};
        EXPECT_EQ(windowed(0, c.entity, inGroup, 2), ids(expected[g].rows));
        EXPECT_EQ(windowed(1, c.entity, inGroup, 2), ids(expected[g].rows));
      }
    }
  }
}

TEST_F(ListOrderTest, WindowsOfAListReadAheadAnswerAsThePlainStatementAfterEveryWrite) {
  // One Records for every case: the order read ahead for one filter, search
  // or sort is never taken for another's.
  Records records(*_app, RecordsOptions{.zone = &_zone, .windowReach = 1});
  // The orders for all cases are read ahead before any window is read, so that they are kept side
  // by side and could be mixed up.
  for (const OrderCase& c : orderCases()) {
    const ListOptions options = optionsOf(records, c);
    records.lists().readAhead(c.entity, options, {});
  }
  for (const OrderCase& c : orderCases()) {
    SCOPED_TRACE(traceOf(c));
    const ListOptions options = optionsOf(records, c);
    EXPECT_EQ(windowedIn(records, c.entity, options, 2), ids(_records->list(c.entity, options)));
  }
  // Each round reads ahead, compares, writes and compares again. In the first round customer 2
  // becomes zed and moves from the front of the title order to its end, so a stale order would
  // show at once. Later rounds store the same values again and the DELETE finds nothing, but the
  // answers must still agree.
  for (const OrderCase& c : orderCases()) {
    SCOPED_TRACE(traceOf(c) + " after a write");
    const ListOptions options = optionsOf(records, c);
    records.lists().readAhead(c.entity, options, {});
    EXPECT_EQ(windowedIn(records, c.entity, options, 2), ids(_records->list(c.entity, options)));
    // The order read ahead is for the data as it was: a write moves the
    // list on, and the windows follow it.
    exec(
        "UPDATE customer SET name = 'zed' WHERE id = 2;"
        "UPDATE invoice SET date = NULL WHERE id = 7;"
        "UPDATE product SET price = 1 WHERE id = 1; DELETE FROM invoice_line WHERE id = 6");
    EXPECT_EQ(windowedIn(records, c.entity, options, 3), ids(_records->list(c.entity, options)));
  }
}

TEST_F(ListOrderTest, AWindowDeepInAListReadAheadReadsOnlyItsOwnRecords) {
  // Adds 2001 customers with ids 100 to 2100. Multiplying by 7 modulo 2000 scatters the names
  // against the id order, so the list cannot be had by walking the ids; just 100 and 2100 share a
  // name, c700.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
      "INSERT INTO customer (id, name) SELECT i, 'c' || (i * 7 % 2000) FROM n");
  Records records(*_app, RecordsOptions{.zone = &_zone, .windowReach = 0});
  // Without the order at hand the window sorts the whole list first.
  const std::int64_t sorting = stepsOfDeepWindow(records, {});
  // The write outdates whatever the first measurement left in this Records, so the second one
  // depends on the order read ahead after it.
  exec("UPDATE customer SET name = 'a' WHERE id = 100");
  records.lists().readAhead("customer", {}, {});
  // The window must cost less than a tenth of the steps it took with the sort.
  EXPECT_LT(stepsOfDeepWindow(records, {}) * 10, sorting);
}

// A grouped list reads ahead the order of each group that windows read
// by id: a window deep in such a group then reads only its own records,
// and every window of every group is the group's list.
TEST_F(ListOrderTest, AWindowDeepInAGroupReadAheadReadsOnlyItsOwnRecords) {
  // Every fourth new customer gets region 2 and the rest none. With customer 3 that makes 1501
  // records without a region, enough for a window at offset 1000, and 503 in region 2.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
      "INSERT INTO customer (id, name, region_id) SELECT i, 'c' || (i * 7 % 2000), "
      "CASE WHEN i % 4 = 0 THEN 2 END FROM n");
  Records records(*_app, RecordsOptions{.zone = &_zone, .windowReach = 3});
  ListOptions noRegion;
  noRegion.group = ListOptions::Group{"region", nullptr};
  // Without the order at hand the window sorts the whole group first.
  const std::int64_t sorting = stepsOfDeepWindow(records, noRegion);
  // Id 101 is not a multiple of 4, so the changed record belongs to the group being measured.
  exec("UPDATE customer SET name = 'a' WHERE id = 101");
  const std::vector<GroupCount> groups = records.lists().groups("customer", "region");
  records.lists().readAheadGroups("customer", {}, "region", groups, {});
  EXPECT_LT(stepsOfDeepWindow(records, noRegion) * 10, sorting);
  // Besides the two big groups this covers regions 1, 3 and 4, which have one or two records and
  // so lie wholly within the reach of 3.
  for (const GroupCount& group : groups) {
    ListOptions inGroup;
    inGroup.group = ListOptions::Group{"region", group.value};
    EXPECT_EQ(windowedIn(records, "customer", inGroup, 7), ids(_records->list("customer", inGroup)))
        << group.label;
  }
}

TEST_F(ListOrderTest, AGroupsWindowsFromItsEndAreReadByTheCountItsGroupsHad) {
  Records records(*_app, RecordsOptions{.zone = &_zone, .windowReach = 1});
  for (const auto& [entity, field] : std::vector<std::pair<std::string, std::string>>{
           {"invoice", "status"}, {"customer", "region"}, {"product", "price"}}) {
    SCOPED_TRACE(entity + " by " + field);
    const std::vector<GroupCount> groups = records.lists().groups(entity, field);
    for (const GroupCount& group : groups) {
      ListOptions inGroup;
      inGroup.group = ListOptions::Group{field, group.value};
      // Reading from the end turns an offset into a distance from the end, which needs the group's
      // length. A count that was off by one would shift those windows, and the joined ids would
      // repeat or lose a record.
      EXPECT_EQ(records.lists().count(entity, inGroup), group.count);
      EXPECT_EQ(windowedIn(records, entity, inGroup, 2), ids(_records->list(entity, inGroup)));
    }
  }
}

TEST_F(ListOrderTest, AMastersTitlesThatTieInCaseKeepTheirIdOrderInEveryWindow) {
  ListOptions options;
  // alice (8) after Alice (2), Bob (7) after bob (1).
  EXPECT_EQ(ids(_records->list("customer", options)), (Ids{2, 8, 1, 7, 3, 4, 5, 6}));
  // Windows of 3 split the list as 2 8 1, then 7 3 4, then 5 6, so the tie of bob (1) and Bob (7)
  // falls across a border.
  for (std::int64_t reach : {0, 1, 1000})
    EXPECT_EQ(windowed(reach, "customer", options, 3), (Ids{2, 8, 1, 7, 3, 4, 5, 6}));
}

TEST_F(ListOrderTest, AWindowAtOrPastTheEndReadFromTheEndStopsThere) {
  Records records(*_app, RecordsOptions{.zone = &_zone, .windowReach = 1});
  ListOptions options;
  // An explicit sort by name tells capitals from small letters, unlike the default title order:
  // Alice, Bob, Fred, alice, bob, carl, dora, eve. Offset 6 therefore leaves dora (4) and eve (5),
  // although 5 rows are asked for.
  options.sort = Sort{"name", false};
  options.limit = 5;
  options.offset = 6;
  EXPECT_EQ(ids(records.list("customer", options)), (Ids{4, 5}));
  options.offset = 8;
  EXPECT_EQ(ids(records.list("customer", options)), Ids{});
  options.offset = 50;
  EXPECT_EQ(ids(records.list("customer", options)), Ids{});
  // A limit of zero gives no rows even where a record stands at the offset.
  options.limit = 0;
  options.offset = 7;
  EXPECT_EQ(ids(records.list("customer", options)), Ids{});
}

TEST_F(ListOrderTest, TotalsKeptForAnotherSortFollowEveryWriteAndFilter) {
  ListOptions options;
  const std::vector<std::string> fields = {"price"};
  // The prices add up as 100 + 250 + 1000 + 7 + 25 + 7. The next check changes the sort alone,
  // which must leave the sum as it is.
  EXPECT_EQ(_records->lists().totals("invoice_line", options, fields), (std::vector<double>{1389}));
  options.sort = Sort{"price", true};
  EXPECT_EQ(_records->lists().totals("invoice_line", options, fields), (std::vector<double>{1389}));
  exec("UPDATE invoice_line SET price = 200 WHERE id = 1");
  EXPECT_EQ(_records->lists().totals("invoice_line", options, fields), (std::vector<double>{1489}));
  {
    // The delete goes through a second connection to the same database file, so a kept total has
    // to notice changes that this Records' own connection did not make.
    base::Database other(_folder + "/app.db");
    other.exec("DELETE FROM invoice_line WHERE id = 3");
  }
  EXPECT_EQ(_records->lists().totals("invoice_line", options, fields), (std::vector<double>{489}));
  // Asking for more fields must not reuse the answer for price alone; the quantities left are 2 +
  // 1 + 1 + 4 + 1.
  EXPECT_EQ(_records->lists().totals("invoice_line", options, {"qty", "price"}),
            (std::vector<double>{9, 489}));
  // Narrowing to the lines of invoice 1 leaves 200 + 250.
  options.parentId = 1;
  EXPECT_EQ(_records->lists().totals("invoice_line", options, fields), (std::vector<double>{450}));
}

}  // namespace
}  // namespace corvanta::testing
