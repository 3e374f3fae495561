// Formula fields, and what reads them, are made in an order the engine
// accepts whatever order the outline writes them in: the outline the App
// renders for any model it holds, applied to an empty app, gives that model.

#include <gtest/gtest.h>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "ops/engine_fixture.h"

namespace corvanta::testing {
namespace {

using Calls = std::vector<std::string>;

Calls callTexts(const std::vector<OpCall>& calls) {
  Calls out;
  for (const OpCall& call : calls) out.push_back(call.op + " " + base::dumpCompact(call.args));
  return out;
}

class FormulaOrder : public EngineTest {
 protected:
  // Applies the text to the app as the outline page does; answers the
  // refusal, "" when every call applied.
  std::string applyText(CorvantaApp& app, const std::string& text) {
    const AppModel base = app.model();
    const OutlineEdit edit = mergeOutlineText(base, base, text);
    EXPECT_EQ(edit.problems, std::vector<std::string>{}) << text;
    const BatchResult result = app.applyAll(edit.merge.ops, "outline edit");
    if (!result.failedAt) return "";
    return std::to_string(*result.failedAt + 1) + ": " + result.results.back().text;
  }
};

constexpr const char* kInvoiceFirst =
    "app shop\n"
    "invoice [document] number:auto, date:date, lines->invoice_line, total=sum(lines.amount)\n"
    "invoice_line [line of invoice] description, qty:integer, price:money, amount=qty*price";

TEST_F(FormulaOrder, AParentsTotalWrittenBeforeTheLineAmountItSums) {
  EXPECT_EQ(applyText(*_app, kInvoiceFirst), "");
  EXPECT_EQ(outline(_app->model()), kInvoiceFirst);
  EXPECT_EQ(outlineDiff(_app->model(), parseOutline(kInvoiceFirst)), std::vector<OpCall>{});
}

// The diff's deferred calls, by what reads what: formulas of one entity
// reading each other, of another entity through a link or lines, and the
// rules and views that read a formula field made later.
TEST_F(FormulaOrder, DeferredCallsComeAfterTheFormulasTheyRead) {
  const struct {
    const char* what;
    const char* text;
    Calls calls;
  } cases[] = {
      {"one entity, a formula reading the next",
       "t [master] name*, n:integer, a=b + 1, b=n * 2",
       {R"(set_formula {"entity":"t","name":"b","formula":"n * 2"})",
        R"(set_formula {"entity":"t","name":"a","formula":"b + 1"})"}},
      {"already in order",
       "t [master] name*, n:integer, b=n * 2, a=b + 1",
       {R"(set_formula {"entity":"t","name":"b","formula":"n * 2"})",
        R"(set_formula {"entity":"t","name":"a","formula":"b + 1"})"}},
      {"through a link, with the rule and view reading the delayed formula",
       "o [document] c->c, due=c.limit - 1\n"
       "  rule r: due > 0 else \"needs room\"\n"
       "  view v: due\n"
       "c [master] name*, base:money, limit=base * 2",
       {R"(set_formula {"entity":"c","name":"limit","formula":"base * 2"})",
        R"(set_formula {"entity":"o","name":"due","formula":"c.limit - 1"})",
        R"(set_rule {"entity":"o","name":"r","check":"due > 0","message":"needs room"})",
        R"(set_view {"entity":"o","name":"v","kind":"list","filter":"","columns":["due"],)"
        R"("sort":"","group_by":"","home":false})"}},
      {"a rule reading a formula of an entity written later",
       "o [document] c->c\n"
       "  rule r: c.limit > 0 else \"needs a limit\"\n"
       "c [master] name*, base:money, limit=base * 2",
       {R"(set_formula {"entity":"c","name":"limit","formula":"base * 2"})",
        R"(set_rule {"entity":"o","name":"r","check":"c.limit > 0","message":"needs a limit"})"}},
      {"a cycle keeps the outline's order",
       "t [master] name*, a=b + 1, b=a + 1",
       {R"(set_formula {"entity":"t","name":"a","formula":"b + 1"})",
        R"(set_formula {"entity":"t","name":"b","formula":"a + 1"})"}},
  };
  for (const auto& c : cases) {
    const ParsedOutline parsed = parseOutline(c.text);
    ASSERT_EQ(parsed.errors, std::vector<std::string>{}) << c.what;
    Calls deferred;
    for (const std::string& call : callTexts(outlineDiff(_app->model(), parsed))) {
      if (call.starts_with("set_formula") || call.starts_with("set_rule") ||
          call.starts_with("set_view")) {
        deferred.push_back(call);
      }
    }
    EXPECT_EQ(deferred, c.calls) << c.what;
  }
}

TEST_F(FormulaOrder, ACycleOfFormulasIsRefusedAsBefore) {
  const std::string refusal = applyText(*_app, "t [master] name*, a=b + 1, b=a + 1");
  EXPECT_NE(refusal.find("bad_formula"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("no field \"b\" on t"), std::string::npos) << refusal;
  EXPECT_EQ(_app->model().entities.size(), 0u);
}

}  // namespace
}  // namespace corvanta::testing
