/*
 * Checks the short detail text that tells found records with equal titles apart, and that
 * searching with details gives the same records as the plain pick. Rows are inserted once per
 * test, then the model is edited and stored again to change which field supplies the detail. Three
 * customers share one name and have gaps in different columns, so both the choice of field and the
 * fallback to the id can be seen.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "corvanta_core/testing/app_internals.h"
#include "records/records_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class FoundRecordsTest : public RecordsTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as the inserts need tables that are not created here.
    RecordsTest::SetUp();
    // Linked rows go in before the rows that refer to them: region, customer, invoice.
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'north');"
        "INSERT INTO customer (id, name, email, phone, region_id) VALUES "
        "(1, 'Raven', 'a@x.org', '111', 1), (2, 'Raven', NULL, '222', NULL), "
        "(3, 'Raven', 'c@x.org', NULL, 1);"
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2024-01-05', 1, 'draft'), (2, 2, NULL, 2, 'sent');");
  }

  std::string detail(const char* entity, std::int64_t id) {
    const std::optional<RowData> row = _records->get(entity, id);
    // ASSERT_TRUE would not compile in a function that returns a value, so the check records the
    // failure and the next line returns before row is dereferenced.
    EXPECT_TRUE(row.has_value()) << entity << " " << id;
    if (!row) return {};
    return _records->detailOf(_records->entity(entity), *row);
  }
};

TEST_F(FoundRecordsTest, TheDetailTellsRecordsOfOneTitleApart) {
  // No number and no unique field: the first listed column after the title;
  // a record without a value there shows its id.
  EXPECT_EQ(detail("customer", 1), "a@x.org");
  EXPECT_EQ(detail("customer", 2), "#2");
  // An entity whose only field is its title.
  EXPECT_EQ(detail("region", 1), "#1");

  // A unique field comes before the listed columns.
  AppModel model = _records->model();
  for (Field& field : model.entity("customer")->fields) {
    if (field.name == "phone") field.unique = true;
  }
  // The loop changed a copy of the model; the records see the unique flag only after this call.
  storeModel(model);
  EXPECT_EQ(detail("customer", 1), "111");
  // Customer 3 has no phone but does have an email. An empty unique field leads straight to the
  // id, not on to the next column.
  EXPECT_EQ(detail("customer", 3), "#3");
}

TEST_F(FoundRecordsTest, ALinkShowsTheLinkedTitle) {
  AppModel model = _records->model();
  Entity* customer = model.entity("customer");
  // The region link listed first after the title.
  std::stable_partition(customer->fields.begin(), customer->fields.end(), [](const Field& field) {
    return field.name == "name" || field.name == "region";
  });
  for (Field& field : customer->fields) {
    if (field.name == "email") field.hidden = true;
  }
  storeModel(model);
  // The link holds region id 1, and the detail shows that region's title. Customer 2 has no region
  // and falls back to its id.
  EXPECT_EQ(detail("customer", 1), "north");
  EXPECT_EQ(detail("customer", 2), "#2");
}

TEST_F(FoundRecordsTest, PickFoundAnswersWhatPickAnswersWithDetails) {
  const std::vector<FoundRecord> found = _records->pickFound("customer", "rav");
  // Stops the test here if the count is wrong, as found[0] and found[1] are read below.
  ASSERT_EQ(found.size(), 3u);
  std::vector<std::pair<std::int64_t, std::string>> titles;
  for (const FoundRecord& record : found) titles.emplace_back(record.id, record.title);
  // Compares ids, titles and order. The lower-case "rav" finds Raven in both searches.
  EXPECT_EQ(titles, _records->pick("customer", "rav"));
  EXPECT_EQ(found[0].title, "Raven");
  EXPECT_EQ(found[0].detail, detail("customer", found[0].id));
  EXPECT_NE(found[0].detail, found[1].detail);
  EXPECT_TRUE(_records->pickFound("customer", "zzz").empty());
}

}  // namespace
}  // namespace corvanta::testing
