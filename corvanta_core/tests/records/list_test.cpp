/*
 * Checks what reading records returns: which rows a list holds, in what order, and with which
 * values, link titles and lines. The fixture fills a small invoicing app with SQL, and the tests
 * then read it through Records as lists, single records, passes over all records, picks and
 * titles. Many tests read the same data in two ways and compare them, such as a page against the
 * start of the whole list. The last ones change the stored model or the table under a live Records
 * and expect the next read to follow.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Ids = std::vector<std::int64_t>;

class ListTest : public RecordsTest {
 protected:
  // Invoices 2 and 3 share a date, so their order rests on the tie rule. The lines of invoice 1
  // have positions opposite to their ids, and carl has null in his email, region and tier. Invoice
  // 1 totals 2 * 100 + 1 * 250 = 450, invoice 2 totals 3000, and invoice 3 has no lines.
  void SetUp() override {
    RecordsTest::SetUp();
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'north'), (2, 'south');"
        "INSERT INTO customer (id, name, email, region_id, tier) VALUES "
        "(1, 'bob', 'bob@x.org', 1, 'gold'), (2, 'Alice', NULL, 2, 'silver'), "
        "(3, 'carl', NULL, NULL, NULL);"
        "INSERT INTO customer__tags (from_id, to_id) VALUES (1, 2), (1, 1);"
        "INSERT INTO product (id, name, price) VALUES (1, 'Widget', 250);"
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2024-01-05', 1, 'draft'), (2, 2, '2024-03-01', 2, 'sent'), "
        "(3, 3, '2024-03-01', 1, 'paid');"
        "INSERT INTO invoice_line (id, parent_id, position, description, product_id, qty, price) "
        "VALUES (1, 1, 2, 'b', NULL, 2, 100), (2, 1, 1, 'a', 1, 1, 250), "
        "(3, 2, 1, 'c', NULL, 3, 1000);"
        "INSERT INTO payment (id, date, invoice_id, amount) VALUES "
        "(1, '2024-03-02T09:00:00.000Z', 2, 3000)");
  }

  Ids listIds(const char* entity, ListOptions options = {}) {
    return ids(_records->list(entity, options));
  }
};

TEST_F(ListTest, DefaultOrderFollowsTheEntityKind) {
  // A master by its title without regard to case; a document newest first,
  // ties newest id first; lines by position.
  EXPECT_EQ(listIds("customer"), (Ids{2, 1, 3}));
  EXPECT_EQ(listIds("invoice"), (Ids{3, 2, 1}));
  ListOptions lines;
  lines.parentId = 1;
  EXPECT_EQ(listIds("invoice_line", lines), (Ids{2, 1}));
}

// A pass over every record hands each one over once, in id order, with
// the values and titles a list gives (many-valued links aside), for every
// kind of entity, lines and formulas included.
TEST_F(ListTest, EachRecordHandsOverEveryRecordAsTheListReadsIt) {
  for (const char* entity : {"customer", "invoice", "invoice_line", "payment", "region"}) {
    SCOPED_TRACE(entity);
    std::vector<RowData> listed = _records->list(entity);
    // The list comes in its entity's own order, so it is put in id order to line up with the pass.
    std::sort(listed.begin(), listed.end(),
              [](const RowData& a, const RowData& b) { return a.id < b.id; });
    std::vector<RowData> handed;
    _records->eachRecord(entity, [&handed](const RowData& row) { handed.push_back(row); });
    // Stops the test on a mismatch, since the loop below indexes both vectors by the same
    // position.
    ASSERT_EQ(ids(handed), ids(listed));
    for (std::size_t i = 0; i < handed.size(); ++i) {
      EXPECT_EQ(handed[i].values, listed[i].values);
      EXPECT_EQ(handed[i].titles, listed[i].titles);
    }
  }
  std::int64_t calls = 0;
  _records->eachRecord("customer", [&calls](const RowData&) { ++calls; });
  EXPECT_EQ(calls, 3);
  EXPECT_THROW(_records->eachRecord("nothing", [](const RowData&) {}), RecordError);
}

// A pass resumed page by page hands over every record once, in id order,
// with the values of the pass in one go.
TEST_F(ListTest, EachRecordByPagesResumesAfterTheLastId) {
  std::vector<RowData> whole;
  _records->eachRecord("customer", [&whole](const RowData& row) { whole.push_back(row); });
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{10}}) {
    SCOPED_TRACE(limit);
    std::vector<RowData> paged;
    std::vector<std::optional<std::int64_t>> lasts;
    // The pass starts after the given id, so 0 begins before the first record, whose id is 1.
    std::int64_t after = 0;
    // A bound on the pages, so a pass that failed to end would fail the test instead of hanging
    // it. The longest run here is 4 calls, for 3 customers at a limit of 1.
    for (int pages = 0; pages < 10; ++pages) {
      const std::optional<std::int64_t> last = _records->eachRecord(
          "customer", after, limit, [&paged](const RowData& row) { paged.push_back(row); });
      lasts.push_back(last);
      if (!last) break;
      after = *last;
    }
    ASSERT_EQ(ids(paged), ids(whole));
    for (std::size_t i = 0; i < paged.size(); ++i) EXPECT_EQ(paged[i].values, whole[i].values);
    // The pages end at their last ids; past the last record, nothing.
    EXPECT_EQ(lasts.back(), std::nullopt);
    // A short last page still returns its last id, and the end shows as one more, empty call. With
    // 3 customers that is 4 calls at limit 1, 3 at limit 2, and 2 at limits 3 and 10.
    EXPECT_EQ(lasts.size(), (whole.size() + limit - 1) / limit + 1);
    for (std::size_t p = 0; p + 1 < lasts.size(); ++p) {
      // At limit 2 the first page ends at index min(3, 2) - 1 = 1, which is id 2, and the second
      // at min(3, 4) - 1 = 2, which is id 3.
      EXPECT_EQ(lasts[p], whole[std::min(whole.size(), (p + 1) * limit) - 1].id);
    }
  }
  // A limit of zero hands over nothing and returns no last id, even though customer 3 still
  // follows id 2. A loop that resumes until the answer is empty would take this for the end.
  EXPECT_EQ(_records->eachRecord("customer", 2, 0, [](const RowData&) { ADD_FAILURE(); }),
            std::nullopt);
}

// A pass that asks for some fields reads exactly the values a whole row
// has under them, formulas included, page by page in id order; a name
// without a value in the list reads as null.
TEST_F(ListTest, EachRecordOfSomeFieldsReadsTheirValuesAsTheWholeRow) {
  for (const char* entity : {"customer", "invoice", "invoice_line", "payment", "region"}) {
    SCOPED_TRACE(entity);
    std::vector<RowData> whole;
    _records->eachRecord(entity, [&whole](const RowData& row) { whole.push_back(row); });
    std::vector<std::string> every;
    for (const Field& field : _records->entity(entity).fields) every.push_back(field.name);
    // Besides single fields this asks for the full set, for none, and for a name the entity does
    // not have. With no fields asked, the rows must still come, carrying their ids.
    std::vector<std::vector<std::string>> asked = {every, {}, {"id", "no such field"}};
    for (const std::string& name : every) asked.push_back({name});
    for (const std::vector<std::string>& fields : asked) {
      SCOPED_TRACE(::testing::PrintToString(fields));
      std::vector<RowData> read;
      std::int64_t after = 0;
      // An empty answer ends the loop, so the pass must advance past the last id each time; pages
      // of 2 make it resume within the longer tables.
      while (const std::optional<std::int64_t> last = _records->eachRecord(
                 entity, fields, after, 2, [&read](const RowData& row) { read.push_back(row); })) {
        after = *last;
      }
      ASSERT_EQ(ids(read), ids(whole));
      for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].entity, entity);
        // A name without a value still takes its place in the row as null, so the count equals the
        // number of fields asked for.
        EXPECT_EQ(read[i].values.size(), fields.size());
        EXPECT_TRUE(read[i].titles.empty());
        for (const std::string& name : fields) EXPECT_EQ(read[i][name], whole[i][name]) << name;
      }
    }
  }
  EXPECT_THROW(_records->eachRecord("nothing", {"name"}, 0, 10, [](const RowData&) {}),
               RecordError);
}

TEST_F(ListTest, RowsCarryValuesTitlesAndManyLinks) {
  const std::vector<RowData> customers = _records->list("customer");
  // The default order is by title, which puts bob second, between Alice and carl.
  const RowData& bob = customers[1];
  EXPECT_EQ(bob.entity, "customer");
  EXPECT_EQ(base::dumpCompact(bob.values),
            R"({"id":1,"name":"bob","email":"bob@x.org","phone":null,"region":1,"tier":"gold"})");
  EXPECT_EQ(bob.titles, (std::map<std::string, std::string>{{"region", "north"}}));
  // The tags stand as they were linked in SetUp, 2 before 1, and not in id order. They are kept
  // apart from the values and have no entry in titles.
  EXPECT_EQ(bob.many.at("tags"), (Ids{2, 1}));
  EXPECT_EQ(bob["tier"], "gold");
  // Reading a name the row lacks gives null instead of throwing.
  EXPECT_TRUE(bob["nothing"].is_null());
  const RowData& carl = customers[2];
  EXPECT_TRUE(carl.titles.empty());
  // A record without links still has an entry with an empty list, as at() would throw without it.
  EXPECT_EQ(carl.many.at("tags"), Ids{});

  const std::vector<RowData> invoices = _records->list("invoice");
  // Invoices come newest first as 3, 2, 1, so index 2 is invoice 1, with its total of 200 + 250.
  EXPECT_EQ(invoices[2]["total"], 450);
  EXPECT_EQ(invoices[2].titles.at("customer"), "bob");
  // A link shows the target's title formatted as the target shows it.
  EXPECT_EQ(_records->list("payment")[0].titles.at("invoice"), "INV-0002");
}

TEST_F(ListTest, ALinkToAMissingRecordHasNoTitle) {
  // Foreign keys are switched off just for this update, because SQLite would otherwise refuse a
  // link to region 99. The row then keeps the raw id as its value and simply has no title for it.
  exec(
      "PRAGMA foreign_keys = OFF; UPDATE customer SET region_id = 99 WHERE id = 3;"
      "PRAGMA foreign_keys = ON");
  const RowData carl = *_records->get("customer", 3);
  EXPECT_EQ(carl["region"], 99);
  EXPECT_TRUE(carl.titles.empty());
}

TEST_F(ListTest, WhereSelectsByColumnsAndIgnoresOtherKeys) {
  struct Case {
    Json where;
    Ids expected;
  };
  // A null in the filter finds records without a value, and several keys must hold together. Keys
  // that are not plain columns, such as the many-valued tags or an unknown name, put no condition
  // on the list, so the last case returns everyone.
  const std::vector<Case> cases = {
      {Json{{"region", 1}}, {1}},
      {Json{{"region", nullptr}}, {3}},
      {Json{{"id", 2}}, {2}},
      {Json{{"tier", "gold"}, {"name", "bob"}}, {1}},
      {Json{{"tags", 1}, {"nothing", 1}}, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    ListOptions options;
    options.where = c.where;
    EXPECT_EQ(listIds("customer", options), c.expected) << c.where;
  }
  ListOptions options;
  // The formula total and the name lines are skipped too; filtering by total would have left
  // invoice 1 alone.
  options.where = Json{{"total", 450}, {"lines", 1}};
  EXPECT_EQ(listIds("invoice", options), (Ids{3, 2, 1}));
}

TEST_F(ListTest, SearchLooksInTextColumnsAndLinkTitles) {
  struct Case {
    const char* search;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"AL", {2}},           // ASCII case ignored
      {"nor", {1}},          // through the region's title
      {"  ", {2, 1, 3}},     // blank: no condition
      {"%", {2, 1, 3}},      // LIKE wildcards stay wildcards
      {"x.org", {1}},        // e-mail column
      {"') OR 1=1 --", {}},  // bound, never spliced
  };
  for (const Case& c : cases) {
    ListOptions options;
    options.search = c.search;
    EXPECT_EQ(listIds("customer", options), c.expected) << c.search;
  }
  ListOptions options;
  // Invoices hold no such text themselves and are found through the title of their customer.
  // Invoices 1 and 3 are bob's, listed newest first.
  options.search = "bob";
  EXPECT_EQ(listIds("invoice", options), (Ids{3, 1}));
}

// A first window of a list in id order is found by a scan that stops after
// it, looking up each record's link title by id where the target's table
// is the larger; the whole list reads the target's matches once. Both find
// the same records in the same order.
TEST_F(ListTest, AFirstWindowInIdOrderFindsWhatTheWholeListFinds) {
  // Adds an entity with a text and a link, whose default order is newest id first. Visit 6 has a
  // null note, visit 2 has no customer, and visit 7 points to a customer that does not exist, so
  // the search meets each kind of gap.
  AppModel model = _records->model();
  Entity visit("e90", "visit", "log", "note");
  visit.fields.emplace_back("f91", "note", "text");
  Field customer("f92", "customer", "ref");
  customer.target = "customer";
  visit.fields.push_back(customer);
  model.entities.push_back(visit);
  exec(
      "INSERT INTO customer (id, name) VALUES (20, 'dora');"
      "CREATE TABLE visit (id INTEGER PRIMARY KEY, note TEXT, customer_id INTEGER);"
      "INSERT INTO visit (id, note, customer_id) VALUES (1, 'call bob', 2), (2, 'alps', NULL), "
      "(3, 'fair', 1), (4, 'gift', 3), (5, 'Carla', 2), (6, NULL, 1), (7, 'billing', 9)");
  storeModel(model);
  for (const char* search : {"al", "bo", "B", "c", "%", "_", "carl", "zz", "') OR 1=1 --"}) {
    ListOptions options;
    options.search = search;
    const Ids whole = listIds("visit", options);
    // Limits from 0 up cut the list at different places. The min keeps the expected range inside
    // the list when the search finds fewer records than the limit.
    for (std::int64_t limit = 0; limit <= 4; ++limit) {
      options.limit = limit;
      const Ids first(whole.begin(), whole.begin() + std::min<std::int64_t>(limit, whole.size()));
      EXPECT_EQ(listIds("visit", options), first) << search << " limit " << limit;
    }
  }
  ListOptions options;
  // Visit 5 matches through Alice alone, as Carla does not contain "al"; visit 2 matches by its
  // note and visit 1 by both.
  options.search = "al";
  EXPECT_EQ(listIds("visit", options), (Ids{5, 2, 1})) << "its note, or Alice's visits";
}

TEST_F(ListTest, SortsByLinksFormulasColumnsAndLimits) {
  ListOptions options;
  // Nulls come first when ascending, so carl (3) leads, and last when descending.
  options.sort = Sort{"region", false};
  EXPECT_EQ(listIds("customer", options), (Ids{3, 1, 2}));
  options.sort = Sort{"region", true};
  EXPECT_EQ(listIds("customer", options), (Ids{2, 1, 3}));
  // The ids of a tie follow the direction of the sort: carl (3) and Alice (2) both lack an email
  // and come highest id first.
  options.sort = Sort{"email", true};
  EXPECT_EQ(listIds("customer", options), (Ids{1, 3, 2}));
  // A many-valued link gives no sort value, so the list falls back to its default order by title.
  options.sort = Sort{"tags", false};
  EXPECT_EQ(listIds("customer", options), (Ids{2, 1, 3}));
  options.limit = 2;
  EXPECT_EQ(listIds("customer", options), (Ids{2, 1}));
  ListOptions byTotal;
  // Sorts by a computed value: 3000 for invoice 2, 450 for invoice 1, and invoice 3 without lines
  // at the end.
  byTotal.sort = Sort{"total", true};
  EXPECT_EQ(listIds("invoice", byTotal), (Ids{2, 1, 3}));
}

// A page is the start of the whole list, each row read alike, whether its
// rows are chosen before the links are joined (sorting by a column) or not.
TEST_F(ListTest, APageIsTheStartOfTheWholeList) {
  // Turns rows into one string, so a difference in values, titles or order shows in a single
  // comparison. Of many-valued links it compares the number and not the ids.
  const auto text = [](const std::vector<RowData>& rows) {
    std::string out;
    for (const RowData& row : rows) {
      out += std::to_string(row.id) + " " + base::dumpCompact(row.values);
      for (const auto& [field, title] : row.titles) out += " " + field + "=" + title;
      for (const auto& [field, ids] : row.many)
        out += " " + field + ":" + std::to_string(ids.size());
      out += "\n";
    }
    return out;
  };
  const struct {
    const char* entity;
    std::optional<Sort> sort;
    Json where;
    std::optional<std::string> search;
  } cases[] = {
      {"customer", std::nullopt, Json::object(), std::nullopt},
      {"customer", Sort{"email", true}, Json::object(), std::nullopt},
      {"customer", Sort{"region", false}, Json::object(), std::nullopt},
      {"customer", Sort{"tier", false}, Json{{"region", 1}}, std::nullopt},
      {"customer", Sort{"name", false}, Json::object(), std::string("north")},
      {"invoice", std::nullopt, Json::object(), std::nullopt},
      {"invoice", Sort{"number", true}, Json::object(), std::nullopt},
      {"invoice", Sort{"total", true}, Json::object(), std::nullopt},
      {"invoice_line", Sort{"qty", false}, Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    ListOptions options;
    options.sort = c.sort;
    options.where = c.where;
    options.search = c.search;
    const std::vector<RowData> whole = _records->list(c.entity, options);
    // A limit of 4 is more than any of these lists holds, so the last round expects the whole
    // list.
    for (std::int64_t limit = 0; limit <= 4; ++limit) {
      SCOPED_TRACE(std::string(c.entity) + " " + (c.sort ? c.sort->field : "-") + " limit " +
                   std::to_string(limit));
      options.limit = limit;
      const std::size_t n = std::min<std::size_t>(whole.size(), static_cast<std::size_t>(limit));
      EXPECT_EQ(text(_records->list(c.entity, options)),
                text(std::vector<RowData>(whole.begin(), whole.begin() + static_cast<long>(n))));
    }
  }
}

TEST_F(ListTest, AViewFiltersAndSorts) {
  const Entity& invoice = _records->entity("invoice");
  // The view leaves out invoice 3, which is paid, and keeps the draft and the sent one.
  const SavedView* unpaid = invoice.view("unpaid");
  ListOptions options;
  options.view = *unpaid;
  // The view sorts by date ascending, ties by id.
  EXPECT_EQ(listIds("invoice", options), (Ids{1, 2}));
  // Counting with the view applies its filter, while counting without one takes in the whole
  // table.
  EXPECT_EQ(_records->count(invoice, unpaid), 2);
  EXPECT_EQ(_records->count(invoice), 3);
}

TEST_F(ListTest, GetReadsLinesInPositionOrder) {
  const std::optional<RowData> invoice = _records->get("invoice", 1);
  ASSERT_TRUE(invoice);
  // The lines are stored under the name of their entity.
  const std::vector<RowData>& lines = invoice->lines.at("invoice_line");
  ASSERT_EQ(ids(lines), (Ids{2, 1}));
  // The keys follow the entity's fields after the id, parent and position, and the formula comes
  // as a plain value: 1 * 250 = 250.
  EXPECT_EQ(base::dumpCompact(lines[0].values),
            R"({"id":2,"parent_id":1,"position":1,"description":"a","product":1,"qty":1,)"
            R"("price":250,"amount":250})");
  EXPECT_EQ(lines[0].titles.at("product"), "Widget");
  EXPECT_FALSE(_records->get("invoice", 42));
  // An invoice without lines still has an entry for them, holding an empty list; at() would throw
  // otherwise.
  EXPECT_TRUE(_records->get("invoice", 3)->lines.at("invoice_line").empty());
}

TEST_F(ListTest, IdsByConditionAndByUid) {
  // Without a condition the ids come in id order, not in the list's newest-first order.
  EXPECT_EQ(_records->idsWhere("invoice", nullptr), (Ids{1, 2, 3}));
  // An expression tree for status = 'paid'. The path names the field by its id in the model, f24,
  // and not by its name.
  const Json paid = Json{{"k", "op"},
                         {"o", "="},
                         {"a", Json::array({Json{{"k", "path"}, {"s", Json::array({"f24"})}},
                                            Json{{"k", "str"}, {"v", "paid"}}})}};
  EXPECT_EQ(_records->idsWhere("invoice", paid), (Ids{3}));
  // The uid must lead back to the same record. An unknown id or uid gives an empty answer and no
  // error.
  const std::optional<std::string> uid = _records->uidOf("customer", 2);
  ASSERT_TRUE(uid);
  EXPECT_EQ(uid->size(), 32u);
  EXPECT_EQ(_records->idOfUid("customer", *uid), 2);
  EXPECT_FALSE(_records->uidOf("customer", 42));
  EXPECT_FALSE(_records->idOfUid("customer", "nope"));
}

TEST_F(ListTest, PickAnswersIdsWithTitles) {
  using Choices = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(_records->pick("customer", "b"), (Choices{{1, "bob"}}));
  // The search finds the invoice through its customer's title, but the choice shows the invoice's
  // own title.
  EXPECT_EQ(_records->pick("invoice", "alice"), (Choices{{2, "INV-0002"}}));
}

TEST_F(ListTest, TitleOfIdReadsTheTitleAsTheWholeRecordShowsIt) {
  exec("UPDATE customer SET name = NULL WHERE id = 3");
  struct Case {
    const char* entity;
    std::int64_t id;
    const char* expected;
  };
  // Compares two ways to a title: titleOfId by id alone, and titleOf over the values of the record
  // read whole. They must agree, whichever field serves as the title.
  const auto check = [this](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.entity) + " " + std::to_string(c.id));
      EXPECT_EQ(_records->titleOfId(c.entity, c.id), c.expected);
      const std::optional<RowData> whole = _records->get(c.entity, c.id);
      ASSERT_TRUE(whole.has_value());
      EXPECT_EQ(_records->titleOf(_records->entity(c.entity), whole->values), c.expected);
    }
  };
  // A title that is null falls back to "#" and the id, as for customer 3, whose name was just
  // cleared.
  check({{"customer", 1, "bob"},
         {"customer", 3, "#3"},
         {"invoice", 2, "INV-0002"},
         {"invoice_line", 1, "b"}});
  EXPECT_EQ(_records->titleOfId("customer", 42), std::nullopt);

  // A formula as the title.
  AppModel model = _records->model();
  // The title now comes from a computed amount, shown as the field formats it: the stored 450
  // reads as EUR 4.50.
  model.entity("invoice")->title = "total";
  storeModel(model);
  check({{"invoice", 1, "EUR 4.50"}});
  EXPECT_EQ(_records->titleOfId("invoice", 42), std::nullopt);
  // A title column the table lacks reads as null.
  model.entity("customer")->fields.emplace_back("f99", "nick", "text");
  // Here the model names a column that was not added to the table, so the title falls back to the
  // id.
  model.entity("customer")->title = "nick";
  storeModel(model);
  EXPECT_EQ(_records->titleOfId("customer", 1), "#1");
  EXPECT_THROW(_records->titleOfId("nope", 1), RecordError);
}

TEST_F(ListTest, AnUnknownEntityIsARecordError) {
  // Caught by hand because the message and the fields are checked as well; FAIL covers the case
  // where nothing is thrown. The error names no fields, as it concerns the entity itself.
  try {
    _records->list("nope");
    FAIL();
  } catch (const RecordError& error) {
    EXPECT_STREQ(error.what(), "no entity \"nope\"");
    EXPECT_TRUE(error.fields().empty());
  }
  EXPECT_THROW(_records->get("nope", 1), RecordError);
  EXPECT_THROW(_records->idsWhere("nope", nullptr), RecordError);
}

TEST_F(ListTest, AModelStoredElsewhereIsSeenByTheNextRead) {
  AppModel model = _records->model();
  model.entity("customer")->fields.emplace_back("f99", "vip", "boolean");
  // The column is added before the model that names it is stored. Customer 2 gets the value
  // because Alice is first in the default order, which the last line reads.
  exec("ALTER TABLE customer ADD COLUMN vip INTEGER; UPDATE customer SET vip = 1 WHERE id = 2");
  storeModel(model);
  EXPECT_EQ(_records->list("customer")[0]["vip"], 1);
}

TEST_F(ListTest, AColumnTheTableLacksReadsAsNullUntilItIsThere) {
  // The model names a column the table does not have: the value is null.
  AppModel model = _records->model();
  model.entity("customer")->fields.emplace_back("f99", "vip", "boolean");
  storeModel(model);
  EXPECT_TRUE(_records->list("customer")[0]["vip"].is_null());
  // The column added behind the model's back is read from then on, and a
  // dropped one reads as null again.
  exec("ALTER TABLE customer ADD COLUMN vip INTEGER; UPDATE customer SET vip = 1 WHERE id = 2");
  EXPECT_EQ(_records->list("customer")[0]["vip"], 1);
  // A dropped column keeps its place in the row with a null value, and the other values and the
  // region's title are read as before. The added vip stands last because it was appended to the
  // model's fields.
  exec("ALTER TABLE customer DROP COLUMN email");
  const RowData alice = _records->list("customer")[0];
  EXPECT_EQ(base::dumpCompact(alice.values),
            R"({"id":2,"name":"Alice","email":null,"phone":null,"region":2,"tier":"silver",)"
            R"("vip":1})");
  EXPECT_EQ(alice.titles, (std::map<std::string, std::string>{{"region", "south"}}));
}

}  // namespace
}  // namespace corvanta::testing
