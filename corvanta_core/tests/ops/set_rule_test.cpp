/*
 * Exercises set_rule on an order document that SetUp creates through set_entity before each test.
 * A test passes JSON arguments to the operation, compares the one-line answer or the error code
 * and text, and then reads the stored rules back or compares the model's JSON text from before and
 * after. One test first fills the table by plain SQL, to see how a new rule treats records that
 * are already there.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SetRuleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
  }
  // Looks the entity up again on each call, so a test reads the model as the last operation left
  // it. The dereference relies on SetUp having created order.
  const Entity& order() { return *_app->model().entity("order"); }
};

TEST_F(SetRuleTest, ACheckWithoutNameOrMessageGetsBoth) {
  EXPECT_EQ(applyOk("set_rule", Json{{"entity", "order"}, {"check", "number>0"}}),
            "ok rule order.rule_1: number>0, else \"Must be: number > 0\"");
  ASSERT_EQ(order().rules.size(), 1u);
  EXPECT_EQ(order().rules[0].checkText, "number>0");
  EXPECT_EQ(order().rules[0].message, "Must be: number > 0");
}

TEST_F(SetRuleTest, TheNameComesFromTheMessageAndSynonymsAreRead) {
  // Here "must" stands in for check and "error" for message. With no name given, the first four
  // words of the message are joined in lower case, so "zero!" is left out.
  EXPECT_EQ(applyOk("set_rule", Json{{"entity", "order"},
                                     {"must", "number >= 1"},
                                     {"error", "Number must be above zero!"}}),
            "ok rule order.number_must_be_above: number>=1, else \"Number must be above zero!\"");
}

TEST_F(SetRuleTest, OnlyAMessageKeepsTheCheck) {
  applyOk("set_rule", Json{{"entity", "order"}, {"name", "positive"}, {"check", "number > 0"}});
  EXPECT_EQ(applyOk("set_rule", Json{{"entity", "order"}, {"name", "positive"}, {"message", "no"}}),
            "ok rule order.positive: number>0, else \"no\"");
  EXPECT_EQ(order().rules.size(), 1u);
}

TEST_F(SetRuleTest, LineBreaksInTheMessageAreStoredAsBlanks) {
  applyOk(
      "set_rule",
      Json{{"entity", "order"}, {"name", "p"}, {"check", "number > 0"}, {"message", "a\nb\r\nc"}});
  // Each line-break character turns into one blank, so the \r\n leaves two between b and c.
  EXPECT_EQ(order().rules[0].message, "a b  c");
}

TEST_F(SetRuleTest, ABlankCheckRemovesTheNamedRule) {
  applyOk("set_rule", Json{{"entity", "order"}, {"name", "positive"}, {"check", "number > 0"}});
  EXPECT_EQ(applyOk("set_rule", Json{{"entity", "order"}, {"name", "positive"}, {"check", " "}}),
            "ok removed rule order.positive");
  EXPECT_TRUE(order().rules.empty());
  const OpResult missing =
      apply("set_rule", Json{{"entity", "order"}, {"name", "gone"}, {"check", ""}});
  EXPECT_EQ(missing.code, "unknown_rule");
  EXPECT_EQ(missing.text, "error unknown_rule: no rule \"gone\" on order. rules: ");
}

TEST_F(SetRuleTest, RefusalsLeaveTheModelAsItWas) {
  const std::string before = _app->model().toJsonText();
  const struct {
    Json args;
    const char* code;
    const char* text;
  } cases[] = {
      {Json{{"entity", "order"}}, "missing_argument",
       "error missing_argument: set_rule needs \"check\": what must be true, e.g. total > 0"},
      {Json{{"entity", "order"}, {"check", "number * 2"}}, "bad_formula",
       "error bad_formula: a condition must be yes or no, such as total > 0; this one is "
       "integer"},
      {Json{{"entity", "order"}, {"check", "nothing > 1"}}, "bad_formula", nullptr},
  };
  for (const auto& c : cases) {
    const OpResult result = apply("set_rule", c.args);
    EXPECT_EQ(result.code, c.code) << c.args.dump();
    // A null text means that only the error code is compared for that case.
    if (c.text != nullptr) {
      EXPECT_EQ(result.text, c.text);
    }
  }
  EXPECT_EQ(_app->model().toJsonText(), before);
}

TEST_F(SetRuleTest, ExistingRecordsThatFailAreCountedNotChanged) {
  // Of the four rows only 1 fails number > 4. 5 and 7 pass, and the NULL row is not counted as
  // failing, hence the 1 in the note.
  internals::appDatabase(*_app).exec("INSERT INTO \"order\" (number) VALUES (1), (5), (7), (NULL)");
  const OpResult result =
      apply("set_rule", Json{{"entity", "order"}, {"name", "big"}, {"check", "number > 4"}});
  ASSERT_TRUE(result.ok) << result.text;
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0],
            "1 existing order do not pass; they keep their values and must pass "
            "when next saved");
  EXPECT_EQ(count("SELECT count(*) FROM \"order\""), 4);
}

}  // namespace
}  // namespace corvanta::testing
