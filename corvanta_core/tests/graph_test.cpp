/*
 * Checks the edges read from a model's link fields and the box positions computed from them. An
 * entity's depth is its longest chain of outgoing links, and its column is the greatest depth
 * minus its own, 320 apart, so entities that link to nothing stand furthest right. A box with n
 * fields is (n + 1) * 24 + 48 high, and the next one in its column starts 40 below it.
 */
#include "corvanta_core/graph.h"

#include <gtest/gtest.h>

#include "support/shop_fixture.h"

namespace corvanta {

// Stands outside the unnamed namespace so that GoogleTest finds it through the argument's
// namespace; a failed comparison then prints names and positions instead of raw bytes.
void PrintTo(const GraphPlacement& p, std::ostream* os) {
  *os << p.entity << "@(" << p.at.x << ", " << p.at.y << ")";
}

namespace {

Entity entityWith(const char* id, const char* name, int fieldCount) {
  Entity e(id, name, "master", "name");
  for (int i = 0; i < fieldCount; ++i) {
    e.fields.emplace_back(std::string(id) + "_" + std::to_string(i), "f" + std::to_string(i),
                          "text");
  }
  return e;
}

// The target is given by entity name, not id. The link is a field like the others and makes the
// box one row higher. Call this before the entity is copied into a model, or the copy lacks the
// link.
void graphLink(Entity& from, const char* name, const char* type, const char* to) {
  Field field("fx", name, type);
  field.target = to;
  from.fields.push_back(field);
}

std::vector<std::string> graphTexts(const std::vector<GraphEdge>& edges) {
  std::vector<std::string> out;
  for (const GraphEdge& edge : edges) out.push_back(edge.toString());
  return out;
}

TEST(GraphTest, ShopEdges) {
  EXPECT_EQ(
      graphTexts(modelEdges(testing::shopModel())),
      (std::vector<std::string>{"customer.region -> region", "invoice.customer -> customer",
                                "invoice.lines -> invoice_line", "invoice_line.product -> product",
                                "payment.invoice -> invoice"}));
}

TEST(GraphTest, EdgesSkipMissingTargetsAndKeepSelfLinks) {
  AppModel model("m");
  Entity person = entityWith("e1", "person", 1);
  graphLink(person, "manager", "ref", "person");
  // "ghost" points to an entity the model does not have, and "loose" below has no target at all;
  // neither may yield an edge.
  graphLink(person, "ghost", "ref", "nobody");
  person.fields.emplace_back("f9", "loose", "ref");
  graphLink(person, "tags", "ref", "tag");
  person.fields.back().many = true;
  model.entities.push_back(person);
  model.entities.push_back(entityWith("e2", "tag", 1));
  EXPECT_EQ(graphTexts(modelEdges(model)),
            (std::vector<std::string>{"person.manager -> person", "person.tags -> tag"}));
  // The self link does not move the box: both land in their depth columns.
  const std::vector<GraphPlacement> layout = graphLayout(model);
  EXPECT_EQ(layout, (std::vector<GraphPlacement>{{"person", {0, 0}}, {"tag", {320, 0}}}));
}

TEST(GraphTest, UnlinkedEntitiesStackInColumnZero) {
  AppModel model("m");
  model.entities.push_back(entityWith("e1", "a", 2));
  model.entities.push_back(entityWith("e2", "b", 0));
  model.entities.push_back(entityWith("e3", "c", 1));
  // a has 2 fields and is 3 * 24 + 48 = 120 high, so b starts at 160. An entity without fields
  // still takes 72, which puts c at 272.
  EXPECT_EQ(graphLayout(model), (std::vector<GraphPlacement>{
                                    {"a", {0, 0}}, {"b", {0, 160}}, {"c", {0, 160 + 72 + 40}}}));
}

// order links straight to customer, yet customer is two columns away: the chain over order_line to
// product gives order depth 2, while customer and product both have depth 0 and share the last
// column.
TEST(GraphTest, ColumnsFollowLinkDepth) {
  AppModel model("m");
  Entity order = entityWith("e1", "order", 1);
  graphLink(order, "customer", "ref", "customer");
  graphLink(order, "lines", "lines", "order_line");
  Entity line = entityWith("e2", "order_line", 1);
  graphLink(line, "product", "ref", "product");
  model.entities = {order, line, entityWith("e3", "customer", 1), entityWith("e4", "product", 2)};
  // order has 3 fields (168 high), order_line 2, customer 1 (96), product 2.
  EXPECT_EQ(graphLayout(model), (std::vector<GraphPlacement>{{"order", {0, 0}},
                                                             {"order_line", {320, 0}},
                                                             {"customer", {640, 0}},
                                                             {"product", {640, 96 + 40}}}));
}

// A cycle has no longest chain, so the order in the model decides: a comes first and takes the
// left column.
TEST(GraphTest, MutualLinksPutTheFirstLeft) {
  AppModel model("m");
  Entity a = entityWith("e1", "a", 0);
  graphLink(a, "b", "ref", "b");
  Entity b = entityWith("e2", "b", 0);
  graphLink(b, "a", "ref", "a");
  model.entities = {a, b};
  EXPECT_EQ(graphLayout(model), (std::vector<GraphPlacement>{{"a", {0, 0}}, {"b", {320, 0}}}));
}

TEST(GraphTest, PlacedBoxesStayAndNewOnesGoBelow) {
  AppModel model("m");
  Entity a = entityWith("e1", "a", 0);
  graphLink(a, "b", "ref", "b");
  model.entities = {a, entityWith("e2", "b", 4), entityWith("e3", "c", 0)};
  // "gone" matches no entity, so its 9000 must not push the new boxes down. They start below the
  // lowest placed box that exists, in the columns their depth gives them.
  const std::map<std::string, GraphPoint> placed = {{"b", {100, 500}}, {"gone", {0, 9000}}};
  // b has 4 fields: 500 + 5 * 24 + 48 + 40 = 708.
  EXPECT_EQ(graphLayout(model, placed),
            (std::vector<GraphPlacement>{{"b", {100, 500}}, {"a", {0, 708}}, {"c", {320, 708}}}));
}

TEST(GraphTest, ShopLayout) {
  // invoice_line starts at 232 because customer above it is 192 high, which is what five fields
  // give: 6 * 24 + 48.
  const std::vector<GraphPlacement> layout = graphLayout(testing::shopModel());
  // payment -> invoice -> invoice_line -> product: payment has depth 3.
  EXPECT_EQ(layout, (std::vector<GraphPlacement>{{"region", {960, 0}},
                                                 {"customer", {640, 0}},
                                                 {"product", {960, 96 + 40}},
                                                 {"invoice", {320, 0}},
                                                 {"invoice_line", {640, 192 + 40}},
                                                 {"payment", {0, 0}}}));
}

}  // namespace
}  // namespace corvanta
