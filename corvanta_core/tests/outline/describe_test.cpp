/*
 * Pins the one-line texts that describe fields, status flows, transitions and field lists.
 * Realistic cases come from the fixture shop, while bare or unusual ones are built by hand from
 * Entity, Field and StatusFlow, since they need parts left unset.
 */
#include "corvanta_core/outline/describe.h"

#include <gtest/gtest.h>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

// The name must exist in the model, as the result is dereferenced unchecked.
const Entity& entityOf(const AppModel& model, const char* name) { return *model.entity(name); }

TEST(DescribeField, WritesTypeTextAndFlagsOfEveryKind) {
  AppModel model = corvanta::testing::shopModel();
  const Entity& invoice = entityOf(model, "invoice");
  const Entity& customer = entityOf(model, "customer");
  const struct {
    const Entity* entity;
    const char* field;
    const char* expected;
  } cases[] = {
      {&customer, "name", "customer.name: text, required"},
      {&customer, "tier", "customer.tier: choice [gold|silver]"},
      {&customer, "region", "customer.region: ref -> region"},
      {&invoice, "number", "invoice.number: auto_number INV-"},
      {&invoice, "date", "invoice.date: date, default today()"},
      {&invoice, "customer", "invoice.customer: ref -> customer, required"},
      {&invoice, "lines", "invoice.lines: lines -> invoice_line"},
      {&invoice, "total", "invoice.total: money = sum(lines.amount)"},
      {&invoice, "status", "invoice.status: draft > sent > paid | cancelled"},
  };
  for (const auto& c : cases) {
    // The entity is passed along with the field because its name leads the text and its states
    // supply the path shown for a status field.
    EXPECT_EQ(describeField(*c.entity, *c.entity->field(c.field)), c.expected) << c.field;
  }
}

TEST(DescribeField, BareFormsWithoutOptionsPrefixResultOrStates) {
  Entity entity("e1", "task", "master", "name");
  Field choice("f2", "kind", "choice");
  EXPECT_EQ(describeField(entity, choice), "task.kind: choice (no options yet)");
  // An empty option list must read the same as one never set.
  choice.options = std::vector<std::string>{};
  EXPECT_EQ(describeField(entity, choice), "task.kind: choice (no options yet)");
  EXPECT_EQ(describeField(entity, Field("f3", "no", "auto_number")), "task.no: auto_number");
  Field formula("f4", "twice", "formula");
  formula.formulaText = "qty * 2";
  EXPECT_EQ(describeField(entity, formula), "task.twice: formula = qty * 2");
  // Without formula text a question mark stands in, so the equals sign is not left dangling.
  EXPECT_EQ(describeField(entity, Field("f5", "calc", "formula")), "task.calc: formula = ?");
  EXPECT_EQ(describeField(entity, Field("f6", "status", "status")), "task.status: status");
  Field many("f7", "tags", "ref");
  many.target = "tag";
  many.many = true;
  // Set before required on purpose of the check below: the flags print as many, required, unique,
  // whatever order they were assigned in.
  many.unique = true;
  many.required = true;
  EXPECT_EQ(describeField(entity, many), "task.tags: ref -> tag, many, required, unique");
  Field number("f8", "size", "integer");
  number.defaultValue = 3;
  EXPECT_EQ(describeField(entity, number), "task.size: integer, default 3");
}

TEST(DescribeStates, PathThenSideStates) {
  StatusFlow flow;
  flow.order = {"open", "done"};
  EXPECT_EQ(describeStates(flow), "open > done");
  // Side states are not steps of the path, so each follows its own bar instead of an arrow.
  flow.side = {"lost", "void"};
  EXPECT_EQ(describeStates(flow), "open > done | lost | void");
}

TEST(DescribeTransition, ConditionAndRequiredFields) {
  AppModel model = corvanta::testing::shopModel();
  const Entity& invoice = entityOf(model, "invoice");
  EXPECT_EQ(describeTransition(*invoice.states->transition("send"), invoice),
            "invoice.send: draft -> sent when total > 0, requires customer");
  // The star means any state, and with neither condition nor required fields both clauses drop
  // out.
  EXPECT_EQ(describeTransition(*invoice.states->transition("mark_cancelled"), invoice),
            "invoice.mark_cancelled: * -> cancelled");
}

TEST(FieldNames, InOrderJoinedWithCommaAndBlank) {
  AppModel model = corvanta::testing::shopModel();
  EXPECT_EQ(fieldNames(entityOf(model, "payment")), "date, invoice, amount");
  // No fields gives empty text, with no stray separator.
  EXPECT_EQ(fieldNames(Entity("e1", "empty", "master", "name")), "");
}

}  // namespace
}  // namespace corvanta
