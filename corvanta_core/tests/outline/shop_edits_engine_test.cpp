// Edits of the shop application, made on a copy of its model and written as
// outline text, come back through diff, merge and the engine as the same
// outline: rendering the new model gives the edited text.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/render.h"
#include "ops/shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using ShopEdit = std::function<void(AppModel&, int round)>;

// The model must have an entity of this name, as the result of the lookup is dereferenced
// untested. The reference points into the model passed in, so changes reach that model.
Entity& editedEntity(AppModel& model, const char* name) { return *model.entity(name); }

// The edits a person makes in the outline: new fields, a changed list,
// views, summaries, rules, renames, removals and notes.
std::vector<ShopEdit> shopEdits() {
  // The edits put round into the names they add, so one kind can be used repeatedly on the same
  // model without a clash: city_0, then city_10. The position in this list matters too: the tests
  // choose the layout by it or draw from it at random, so a new entry in the middle changes what
  // the later ones are tested with.
  return {
      [](AppModel& m, int round) {
        Entity& customer = editedEntity(m, "customer");
        // The new id lives in the edited copy alone. What goes on to the engine is the rendered
        // text, not this model.
        customer.fields.emplace_back(m.newId("f"), "city_" + std::to_string(round), "text");
      },
      [](AppModel& m, int round) {
        Entity& product = editedEntity(m, "product");
        Field stock(m.newId("f"), "stock_" + std::to_string(round), "integer");
        product.fields.push_back(stock);
      },
      [](AppModel& m, int) {
        Entity& invoice = editedEntity(m, "invoice");
        // Does not depend on round: a second use sets the same list again and changes nothing.
        invoice.list = ListSpec({invoice.field("number")->id, invoice.field("total")->id},
                                invoice.field("number")->id, false, invoice.field("status")->id);
      },
      [](AppModel& m, int round) {
        Entity& invoice = editedEntity(m, "invoice");
        SavedView view("big_" + std::to_string(round));
        // The filter is given twice, as a parsed formula and as its text, and the two must say the
        // same. The formula is parsed against the invoice, whose field total it names.
        view.filter = parseFormula(m, invoice, "total > 100");
        view.filterText = "total>100";
        // Even rounds set home and odd ones do not, so both forms can turn up: round 3 gives
        // false, round 10 gives true.
        view.home = round % 2 == 0;
        invoice.views.push_back(view);
      },
      [](AppModel& m, int round) {
        const Entity& payment = editedEntity(m, "payment");
        Summary summary;
        summary.name = "paid_" + std::to_string(round);
        summary.entity = payment.id;
        summary.fn = SummaryFn::Sum;
        // Parsed against payment, the entity the summary is over, so that amount is found among
        // its fields.
        summary.expr = parseFormula(m, payment, "amount");
        summary.exprText = "amount";
        summary.result = "money";
        summary.groupBy = payment.field("date")->id;
        summary.period = SummaryPeriod::Month;
        summary.chart = ChartKind::Bar;
        m.summaries.push_back(summary);
      },
      [](AppModel& m, int round) {
        Entity& product = editedEntity(m, "product");
        Rule rule;
        rule.name = "priced_" + std::to_string(round);
        rule.check = parseFormula(m, product, "price >= 0");
        rule.checkText = "price>=0";
        rule.message = "a price is never negative";
        product.rules.push_back(rule);
      },
      [](AppModel& m, int round) {
        Field* phone = editedEntity(m, "customer").field("phone");
        // Once renamed, phone is no longer found, so a later use of this edit on the same model
        // does nothing.
        if (phone != nullptr) phone->name = "mobile_" + std::to_string(round);
      },
      [](AppModel& m, int) {
        // Removes nothing when an earlier use has already taken tier away.
        std::erase_if(editedEntity(m, "customer").fields,
                      [](const Field& f) { return f.name == "tier"; });
      },
      [](AppModel& m, int round) {
        editedEntity(m, "region").note = "where customers live, edit " + std::to_string(round);
      },
  };
}

// applyEdit is the way from text to engine: it merges the text into the app's present model,
// applies the resulting calls as one batch and returns the new model rendered in the given layout.
// Tests compare that with the text they passed in.
class ShopEditsThroughEngine : public ShopAppTest {
 protected:
  std::string applyEdit(const std::string& text, OutlineLayout layout) {
    const AppModel base = _app->model();
    // The same model serves as the base of the text and as the current state, so there is no
    // second set of changes to collide with and the conflicts must be empty.
    const OutlineEdit edit = mergeOutlineText(base, base, text);
    EXPECT_EQ(edit.problems, std::vector<std::string>{});
    EXPECT_EQ(edit.merge.conflicts, std::vector<std::string>{});
    const BatchResult result = _app->applyAll(edit.merge.ops, "outline edit");
    // The message after << is built only when the check fails, so results.back() is not touched
    // for a batch that had no calls and went through.
    EXPECT_EQ(result.failedAt, std::nullopt) << result.results.back().text;
    return outline(_app->model(), layout);
  }
};

// The app is not put back between the kinds, so each edit starts from what the ones before it
// left.
TEST_F(ShopEditsThroughEngine, EveryEditKindAloneInBothLayouts) {
  const std::vector<ShopEdit> edits = shopEdits();
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    // Layouts alternate by position, so one kind is written in one layout: kind 0 compact, kind 1
    // expanded.
    const OutlineLayout layout = kind % 2 ? OutlineLayout::Expanded : OutlineLayout::Compact;
    AppModel wanted = _app->model().clone();
    edits[kind](wanted, static_cast<int>(kind));
    const std::string text = outline(wanted, layout);
    SCOPED_TRACE("edit " + std::to_string(kind) + "\n" + text);
    const AppModel& base = _app->model();
    // Guards against an edit that changes nothing, for which the comparison below would hold
    // without testing anything. It has to come before applyEdit, after which the text and the
    // model agree.
    EXPECT_FALSE(mergeOutlineText(base, base, text).merge.ops.empty());
    EXPECT_EQ(applyEdit(text, layout), text);
    if (HasFailure()) break;
  }
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, or the loop
// would not end. A text without a match comes back unchanged, so the patterns have to follow the
// wording of the shop outline exactly.
std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `edit` gets the whole outline and returns the whole changed outline; `what` names it in a
// failure.
struct TypedEdit {
  const char* what;
  std::function<std::string(std::string)> edit;
};

class TypedEditsThroughEngine : public ShopEditsThroughEngine {
 protected:
  // Each edit of the text goes through as one batch and gives that text
  // back; the app is then reverted to where it was.
  void expectEachGoesThrough(const std::string& text, const std::vector<TypedEdit>& edits) {
    // Taken once before the loop, so each revert leads back to the same state. The text passed in
    // must be the compact rendering of that state, because the result is rendered compact.
    const std::int64_t start = _app->version();
    for (const TypedEdit& e : edits) {
      const std::string edited = e.edit(text);
      SCOPED_TRACE(std::string(e.what) + "\n" + edited);
      EXPECT_EQ(applyEdit(edited, OutlineLayout::Compact), edited);
      // The next edit is made on the original text, so it makes sense only if the app is back at
      // that state.
      ASSERT_TRUE(apply("revert", base::Json{{"to_version", start}}).ok);
    }
  }
};

// Edits typed into the text whose calls must come in the right order, or
// name the right parts, for the batch to go through; each starts from the
// shop as it was.
TEST_F(TypedEditsThroughEngine, EditsThatRemoveReplaceOrRenameGoThrough) {
  expectEachGoesThrough(
      outline(_app->model()),
      {
          {"an entity removed with its lines, summaries and the links into it",
           [](std::string text) {
             // Cuts from one head to the next named one, and so takes whatever is written between
             // them; this relies on the order of the entities in the shop outline.
             const std::size_t from = text.find("invoice [document]");
             text.erase(from, text.find("payment [log]") - from);
             text = replacedAll(text, ", invoice->invoice", "");
             // erase with one argument drops everything from the first matching summary to the end
             // of the text.
             return text.erase(text.find("\nsummary revenue"));
           }},
          {"the only field replaced",
           [](std::string text) {
             // The old field goes and the new one comes in the same batch; removing first would
             // leave region without fields in between.
             return replacedAll(text, "region [master] name*", "region [master] code:email");
           }},
          {"the status field renamed",
           [](std::string text) {
             // The new name has to appear wherever the text mentions the field: in its definition,
             // in conditions, in the update step and in the grouping.
             text = replacedAll(text, "status(draft", "stage(draft");
             text = replacedAll(text, "when status", "when stage");
             text = replacedAll(text, "update: status", "update: stage");
             return replacedAll(text, "; by status", "; by stage");
           }},
          {"the lines field renamed",
           [](std::string text) {
             text = replacedAll(text, "lines->invoice_line", "items->invoice_line");
             text = replacedAll(text, "sum(lines.amount)", "sum(items.amount)");
             return replacedAll(text, "count(lines)", "count(items)");
           }},
      });
}

// Removing a field or an entity takes along, in the engine, the formulas,
// rules and summaries that used it; the text that deletes them too must go
// through as one batch.
TEST_F(TypedEditsThroughEngine, RemovesOfWhatOtherPartsUseGoThrough) {
  std::string text = outline(_app->model());
  // Adds users of price and of product: a formula beside the field, a formula and a rule that read
  // it through the link, and a summary grouped by the link.
  text = replacedAll(text, "price:money\n", "price:money, doubled=price*2\n");
  text = replacedAll(text, "amount=qty*price\n",
                     "amount=qty*price, list_price=product.price\n"
                     "  rule priced: product.price>0 else \"a product needs a price\"\n");
  text += "\nsummary lines_by_product: count of invoice_line; by product";
  // The extended outline has to be in the app first, since the edits below delete from it and are
  // reverted to this state.
  ASSERT_EQ(applyEdit(text, OutlineLayout::Compact), text);
  expectEachGoesThrough(
      text,
      {
          {"a field removed with the formulas and the rule that read it",
           [](std::string text) {
             // The comma goes with the field, so the line stays a proper list. The summary by
             // product stays, as it uses the link and not the price.
             text = replacedAll(text, ", price:money, doubled=price*2", "");
             text = replacedAll(text, ", list_price=product.price", "");
             return replacedAll(
                 text, "  rule priced: product.price>0 else \"a product needs a price\"\n", "");
           }},
          {"an entity removed with the links, formulas, rule and summary that used it",
           [](std::string text) {
             const std::size_t from = text.find("product [master]");
             text.erase(from, text.find("invoice [document]") - from);
             text = replacedAll(text, ", product->product", "");
             text = replacedAll(text, ", list_price=product.price", "");
             text = replacedAll(
                 text, "  rule priced: product.price>0 else \"a product needs a price\"\n", "");
             return text.erase(text.find("\nsummary lines_by_product"));
           }},
      });
}

TEST_F(ShopEditsThroughEngine, GeneratedEditsInBothLayouts) {
  const std::vector<ShopEdit> edits = shopEdits();
  // The fixed seed makes runs repeatable: the C++ standard fixes the sequence of mt19937, and
  // plain remainders are used instead of a library distribution, whose results may differ between
  // libraries.
  std::mt19937 random(11);
  for (int round = 0; round < 5; ++round) {
    const OutlineLayout layout = round % 2 ? OutlineLayout::Expanded : OutlineLayout::Compact;
    AppModel wanted = _app->model().clone();
    const int count = 2 + static_cast<int>(random() % 3);
    // Two to four edits are made together, possibly of the same kind. As i stays below 10, round *
    // 10 + i is different for each of them, also across rounds, which build on one another.
    for (int i = 0; i < count; ++i) edits[random() % edits.size()](wanted, round * 10 + i);
    const std::string text = outline(wanted, layout);
    SCOPED_TRACE(text);
    EXPECT_EQ(applyEdit(text, layout), text);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace corvanta::testing
