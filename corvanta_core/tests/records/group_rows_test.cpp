/*
 * Checks how rows are split into labelled groups, and how a list's grouping field, columns, sort
 * and related lists are chosen. The grouping tests pass made-up rows straight to groupRows and
 * flatten the answer into short strings, so they need no stored records. The other tests ask the
 * fixture's Records about its app model, in one case after storing an edited copy.
 */
#include <gtest/gtest.h>

#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Leaving out the title gives a row whose link shows no target name, which the region case relies
// on for id 9.
RowData rowWith(std::int64_t id, const char* field, Json value,
                std::optional<std::string> title = std::nullopt) {
  RowData row;
  row.id = id;
  row.values = Json{{"id", id}, {field, std::move(value)}};
  if (title) row.titles[field] = *title;
  return row;
}

// Writes a group as its label, a colon and its row ids run together, so "Paid:16" means rows 1 and
// 6. Rows need one-digit ids, or different groups could give the same string.
std::vector<std::string> described(const std::vector<RowGroup>& groups) {
  std::vector<std::string> out;
  for (const RowGroup& group : groups) {
    std::string ids;
    for (const RowData& row : group.rows) ids += std::to_string(row.id);
    out.push_back(group.label + ":" + ids);
  }
  return out;
}

using Texts = std::vector<std::string>;

class GroupRowsTest : public RecordsTest {};

TEST_F(GroupRowsTest, StatesComeInFlowOrderThenOthersThenNone) {
  const Entity& invoice = _records->entity("invoice");
  const std::vector<RowData> rows = {
      rowWith(1, "status", "paid"),      rowWith(2, "status", nullptr),
      rowWith(3, "status", "odd"),       rowWith(4, "status", "draft"),
      rowWith(5, "status", "cancelled"), rowWith(6, "status", "paid")};
  EXPECT_EQ(described(_records->groupRows(invoice, *invoice.field("status"), rows)),
            (Texts{"Draft:4", "Paid:16", "Cancelled:5", "Odd:3", "No status:2"}));
}

TEST_F(GroupRowsTest, YesNoTextAndLinkGroups) {
  const Entity& customer = _records->entity("customer");
  Field vip("f90", "is_vip", "boolean");
  vip.label = "VIP";
  // Null counts as no for this boolean: row 3 joins row 1, and the yes group comes first although
  // row 1 is a no.
  EXPECT_EQ(described(_records->groupRows(
                customer, vip,
                {rowWith(1, "is_vip", 0), rowWith(2, "is_vip", 1), rowWith(3, "is_vip", nullptr)})),
            (Texts{"VIP:2", "Not vip:13"}));
  // Text groups keep the order in which the rows first show each value.
  EXPECT_EQ(described(_records->groupRows(customer, *customer.field("email"),
                                          {rowWith(1, "email", "b_x"), rowWith(2, "email", "a"),
                                           rowWith(3, "email", "b_x")})),
            (Texts{"B X:13", "A:2"}));
  // Region 9 has no title, so its label falls back to the id, and the row with the null link comes
  // last.
  EXPECT_EQ(described(_records->groupRows(
                customer, *customer.field("region"),
                {rowWith(1, "region", 7, "south"), rowWith(2, "region", 8, "North"),
                 rowWith(3, "region", 9), rowWith(4, "region", nullptr)})),
            (Texts{"#9:3", "North:2", "south:1", "No region:4"}));
}

TEST_F(GroupRowsTest, GroupFieldComesFromTheViewThenTheEntity) {
  // The edits are made on a copy and count once storeModel has run, so the entity is fetched again
  // after it.
  AppModel model = _records->model();
  Entity& invoice = *model.entity("invoice");
  invoice.list->groupBy = "f24";
  invoice.view("by_status")->spec.groupBy = "f15";
  storeModel(model);
  const Entity& stored = _records->entity("invoice");
  EXPECT_EQ(_records->groupField(stored, nullptr)->name, "status");
  EXPECT_EQ(_records->groupField(stored, stored.view("by_status"))->name, "customer");
  // The answer for this view is the entity's own grouping; customer has none to fall back to,
  // which gives nullptr.
  EXPECT_EQ(_records->groupField(stored, stored.view("unpaid"))->name, "status");
  EXPECT_EQ(_records->groupField(_records->entity("customer"), nullptr), nullptr);
}

TEST_F(GroupRowsTest, ListColumnsAndNavigation) {
  const Entity& invoice = _records->entity("invoice");
  const auto names = [](const std::vector<const Field*>& fields) {
    Texts out;
    for (const Field* field : fields) out.push_back(field->name);
    return out;
  };
  EXPECT_EQ(names(_records->listColumns(invoice)), (Texts{"number", "date", "customer", "total"}));
  EXPECT_EQ(names(_records->listColumns(invoice, 6, invoice.view("unpaid"))),
            (Texts{"number", "customer", "total"}));
  // A copy, so hiding phone and requiring email leave the stored model as it was.
  Entity customer = _records->entity("customer");
  customer.field("phone")->hidden = true;
  customer.field("email")->required = true;
  EXPECT_EQ(names(_records->listColumns(customer)), (Texts{"name", "email", "region", "tier"}));
  EXPECT_EQ(names(_records->listColumns(customer, 2)), (Texts{"name", "email"}));
  EXPECT_EQ(_records->listSort(invoice, nullptr), (Sort{"date", true}));
  EXPECT_EQ(_records->listSort(invoice, invoice.view("unpaid")), (Sort{"date", false}));
  EXPECT_FALSE(_records->listSort(customer, nullptr));

  Texts navigation;
  for (const Entity* entity : _records->navigation()) navigation.push_back(entity->name);
  EXPECT_EQ(navigation, (Texts{"invoice", "region", "customer", "product", "payment"}));
  Texts related;
  for (const auto& [entity, field] : _records->relatedLists(_records->entity("region")))
    related.push_back(entity->name + "." + field->name);
  // Both kinds of link to region count: the single-valued region and the many-valued tags.
  EXPECT_EQ(related, (Texts{"customer.region", "customer.tags"}));
}

}  // namespace
}  // namespace corvanta::testing
