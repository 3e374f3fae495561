// Lines of the usual shapes, which the reader takes without its patterns,
// beside near misses that only the patterns read: both give what the line
// says, and the problems name the same lines.
#include <gtest/gtest.h>

#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

TEST(ParseOutlineShapes, ElementLinesAndTheirNearMisses) {
  const ParsedOutline parsed = parseOutline(
      "order [document] total:money, status(new>done|lost)\n"
      "  transition close: *>done when total > 0, requires total, requires note\n"
      "  transition hold: new>done when a, b = 1\n"
      "  transition open: new>done, requires total\n"
      "  rule sane: total >= 0 else \"the \\\"total\\\" is wrong\"\n"
      "  rule odd: total else 1 else \"x\"\n"
      "  list: total; sort total DESCENDING; group by status\n"
      "  view open [board]: total; on home; where status != 'done'\n"
      "  automation nudge (paused): every day at 08:00 when total > 1 when total < 9\n"
      "  automation ping: on created when total > 1\n"
      "    step notify to owner.email: \"hi\"\n"
      "    step create invoice: total = 1\n"
      "    step wait: 1 day\n"
      "  automation idle (off): on updated\n");
  // Each message shows where the line was cut. In "hold" the comma is not followed by "requires",
  // so it stays in the formula. In "odd" the last else starts the message and the earlier one
  // stays in the check. In "nudge" the first when ends the trigger and the second stays in the
  // condition.
  EXPECT_EQ(parsed.errors, (Names{"line 3: transition hold: unexpected \",\" in the formula",
                                  "line 6: rule odd: unexpected \"else\" in the formula",
                                  "line 9: automation nudge: unexpected \"when\" in the formula"}));
  ASSERT_EQ(parsed.entities.size(), 1u);
  const OutlineEntity& order = parsed.entities[0];
  // close and open: with hold refused, index 1 is the transition that has requires but no when.
  ASSERT_EQ(order.transitions.size(), 2u);
  EXPECT_EQ(order.transitions[0].from, "*");
  EXPECT_EQ(order.transitions[0].when, "total > 0");
  // Only the first "requires" is a keyword. The one after the next comma is read as part of a
  // name, and "requires note" becomes requires_note.
  EXPECT_EQ(order.transitions[0].require, (Names{"total", "requires_note"}));
  EXPECT_EQ(order.transitions[1].when, std::nullopt);
  EXPECT_EQ(order.transitions[1].require, Names{"total"});
  ASSERT_EQ(order.rules.size(), 1u);
  EXPECT_EQ(order.rules[0].check, "total >= 0");
  EXPECT_EQ(order.rules[0].message, "the \"total\" is wrong");
  ASSERT_TRUE(order.list);
  // The direction is kept as a leading minus, so "sort total DESCENDING" gives "-total".
  EXPECT_EQ(order.list->sort, "-total");
  EXPECT_EQ(order.list->groupBy, "status");
  ASSERT_EQ(order.views.size(), 1u);
  EXPECT_EQ(order.views[0].kind, ViewKind::Board);
  EXPECT_TRUE(order.views[0].home);
  EXPECT_EQ(order.views[0].spec.columns, Names{"total"});
  // "where" is taken as another word for "when".
  EXPECT_EQ(order.views[0].spec.when, "status != 'done'");
  // ping and idle, as nudge was refused.
  ASSERT_EQ(order.automations.size(), 2u);
  const OutlineAutomation& ping = order.automations[0];
  EXPECT_FALSE(ping.paused);
  EXPECT_EQ(ping.trigger, "on created");
  EXPECT_EQ(ping.when, "total > 1");
  ASSERT_EQ(ping.steps.size(), 3u);
  EXPECT_EQ(ping.steps[0].to, "owner.email");
  EXPECT_EQ(ping.steps[0].body, "\"hi\"");
  EXPECT_EQ(ping.steps[1].entity, "invoice");
  EXPECT_EQ(ping.steps[1].body, "total = 1");
  EXPECT_EQ(ping.steps[2].line, "step wait: 1 day");
  EXPECT_TRUE(order.automations[1].paused);
  EXPECT_EQ(order.automations[1].trigger, "on updated");
}

// The same lines with tabs, capitals and extra blanks read as the plain ones.
TEST(ParseOutlineShapes, WhiteSpaceAndCaseVariantsReadTheSame) {
  // The head has capitals and extra blanks of its own, so each call tests those too. at(0) throws
  // if no entity was read, where an unchecked index would be undefined behaviour.
  const auto read = [](const std::string& element) {
    ParsedOutline parsed = parseOutline("Order  [document]  total : money\n  " + element + "\n");
    EXPECT_EQ(parsed.errors, Names{}) << element;
    return parsed.entities.at(0);
  };
  const OutlineEntity plain = read("transition close: *>done when total > 0, requires total");
  const OutlineEntity spaced =
      read("transition\tClose :  * >  done  when\ttotal > 0 ,requires  total");
  EXPECT_EQ(spaced.name, "order");
  EXPECT_EQ(spaced.fields, plain.fields);
  EXPECT_EQ(spaced.transitions, plain.transitions);
  EXPECT_EQ(read("rule Sane :\ttotal >= 0  else  \"no\"").rules,
            read("rule sane: total >= 0 else \"no\"").rules);
  EXPECT_EQ(read("view Open  [ board ] :  total").views, read("view open [board]: total").views);
  // "BY" may be left out and ascending is the default, so "SORT  BY total asc" and "sort total"
  // give equal lists.
  EXPECT_EQ(read("list :\ttotal; SORT  BY total asc").list, read("list: total; sort total").list);
}

}  // namespace
}  // namespace corvanta
