/*
 * Checks what remove takes along besides its target, and what it leaves in the archive. An entity
 * or field is not dropped: its table or column is renamed to _arch_<n>_..., where n is the number
 * of the change within the test, and an archive entry is added. Whatever depended on it goes too
 * and is listed in the answer after "also". Rules, views, automations, transitions and summaries
 * leave no archive entry. The tests compare the answer with the model and the SQLite tables, since
 * all three have to agree.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/archive.h"
#include "corvanta_core/validate.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class RemoveTest : public ShopAppTest {
 protected:
  // Keeps the order of the archive, so comparing the result also checks the order in which things
  // were filed.
  Names archiveKeys() {
    Names keys;
    for (const Archived& entry : _app->model().archived) keys.push_back(archiveKey(entry));
    return keys;
  }
};

TEST_F(RemoveTest, AnEntityGoesWithItsLinesAndTheLinksToIt) {
  // The plural finds the entity as well; the journal check at the end shows that the resolved
  // name, invoice, is what gets recorded.
  const OpResult result = apply("remove", Json{{"name", "invoices"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text,
            "ok removed invoice (also invoice_line, payment.invoice, summary revenue (sum(total)), "
            "summary invoices_by_status (count))");
  // Dependents are filed before what they depend on: the link from payment, then the lines, then
  // invoice itself. The two summaries are gone without an entry.
  EXPECT_EQ(archiveKeys(),
            (Names{"1:field:payment.invoice", "1:entity:invoice_line", "1:entity:invoice"}));
  EXPECT_EQ(_app->model().entity("invoice"), nullptr);
  EXPECT_EQ(_app->model().entity("invoice_line"), nullptr);
  EXPECT_TRUE(_app->model().summaries.empty());
  EXPECT_EQ(rows("_arch_1_invoice_line").empty(), false);
  // The link's column stays in its place in payment. Its archived name comes from the stored
  // column, invoice_id, while the key above uses the field name, invoice.
  EXPECT_EQ(columns("payment"), (Names{"id", "created_at", "updated_at", "date",
                                       "_arch_1_invoice_id", "amount", "_uid"}));
  EXPECT_EQ(_app->journal().back().args, (Json{{"name", "invoice"}}));
}

TEST_F(RemoveTest, LiveTablesStillTakeRowsAfterAnEntityIsRemoved) {
  applyOk("remove", Json{{"name", "invoice"}});
  // Such writes can fail when a constraint or trigger still names a table that has been moved
  // away, even though the statement itself does not mention it.
  sql("INSERT INTO payment (amount) VALUES (500)");
  sql("INSERT INTO customer (name) VALUES ('Cy')");
  sql("DELETE FROM product WHERE id = 2");
  EXPECT_EQ(count("SELECT count(*) FROM payment"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer"), 3);
}

// Archived link columns keep their values but no constraint: no live table
// points into the archive, and once the entity comes back without the link,
// a record the archived values still name can be deleted.
TEST_F(RemoveTest, NoLiveTableReferencesTheArchive) {
  // Lists the foreign keys of every table and keeps those that lead from a live table to an
  // archived one. substr compares the prefix literally, whereas LIKE would treat each underscore
  // as a wildcard.
  const std::string referencesToArchive =
      "SELECT count(*) FROM sqlite_master m, pragma_foreign_key_list(m.name) k "
      "WHERE m.type = 'table' AND substr(m.name, 1, 6) <> '_arch_' "
      "AND substr(k.\"table\", 1, 6) = '_arch_'";
  applyOk("remove", Json{{"name", "customer"}});
  EXPECT_EQ(count(referencesToArchive), 0);
  EXPECT_EQ(count("SELECT _arch_1_customer_id FROM invoice WHERE id = 1"), 1);
  // A customer number without a matching record is accepted because the archived column has no
  // constraint any more.
  sql("INSERT INTO invoice (id, _arch_1_customer_id) VALUES (7, 99)");
  applyOk("restore", Json{{"archive", "1:entity:customer"}});
  // Invoice 1 still holds the value 1 in its archived column. The delete must neither be refused
  // because of it nor clear it.
  sql("DELETE FROM customer WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM customer"), 1);
  EXPECT_EQ(count("SELECT _arch_1_customer_id FROM invoice WHERE id = 1"), 1);
  EXPECT_EQ(count(referencesToArchive), 0);
}

TEST_F(RemoveTest, AFieldAndWhatItBroke) {
  const OpResult result = apply("remove", Json{{"target", "invoice_line.qty"}});
  ASSERT_TRUE(result.ok) << result.text;
  // The loss spreads step by step: without qty the line amount cannot be computed, without amount
  // there is no invoice.total, and without total both the condition on send and the revenue
  // summary have nothing to work on. The three fields are archived, the condition and the summary
  // are not.
  EXPECT_EQ(result.text,
            "ok removed invoice_line.qty (also invoice.total, invoice_line.amount, the condition "
            "on invoice.send (total>0), summary revenue (sum(total)))");
  EXPECT_EQ(archiveKeys(), (Names{"1:field:invoice_line.qty", "1:field:invoice.total",
                                  "1:field:invoice_line.amount"}));
}

TEST_F(RemoveTest, TheTitleFieldMovesOn) {
  // customer.name was the title, so the entity needs another one, and email takes over.
  EXPECT_EQ(applyOk("remove", Json{{"name", "customer.name"}}),
            "ok removed customer.name (also step 1 of invoice.remind_customer (notify), title is "
            "now email)");
  EXPECT_EQ(entity("customer").title, "email");
}

TEST_F(RemoveTest, ALinesFieldTakesItsLineEntityAndLinksToItAlong) {
  // This is change 1, so the removal is change 2 and the table becomes _arch_2_invoice_line. The
  // new link leads to product, not to the lines, and is not listed among the things removed.
  applyOk("set_ref", Json{{"from", "payment"}, {"to", "product"}});
  EXPECT_EQ(applyOk("remove", Json{{"name", "invoice.lines"}}),
            "ok removed invoice.lines (also invoice_line, invoice.total, the condition on "
            "invoice.send (total>0), rule invoice.has_lines (count(lines)>0), summary revenue "
            "(sum(total)))");
  EXPECT_EQ(entity("invoice").field("lines"), nullptr);
  EXPECT_TRUE(exists("_arch_2_invoice_line"));
}

// A step that creates records of a removed entity goes with it, as a link to
// the entity does, so that no automation is left creating nothing.
TEST_F(RemoveTest, AnEntityTakesTheStepsThatCreateItsRecordsAlong) {
  // One step copies a value from the invoice, the other sets none. Both have to go, because it is
  // the entity they create that is removed, whatever values they use.
  const Json values[] = {"amount = total", Json::object()};
  for (int n = 3; n <= 4; ++n) {
    applyOk("set_step", Json{{"automation", "invoice.remind_customer"},
                             {"n", n},
                             {"action", "create"},
                             {"entity", "payment"},
                             {"values", values[n - 3]}});
  }
  // The answer names step 3 twice: once the first is removed, the former step 4 moves up and is
  // step 3 when its turn comes.
  EXPECT_EQ(applyOk("remove", Json{{"name", "payment"}}),
            "ok removed payment (also step 3 of invoice.remind_customer (create), step 3 of "
            "invoice.remind_customer (create))");
  for (const AutomationStep& step : entity("invoice").automation("remind_customer")->steps) {
    EXPECT_NE(step.action, StepAction::Create);
  }
  // An empty list means that the validator finds nothing wrong with the model that is left.
  EXPECT_EQ(validateModel(_app->model()), std::vector<std::string>{});
}

TEST_F(RemoveTest, PartsOfAnEntity) {
  const struct {
    const char* target;
    const char* answer;
  } cases[] = {
      {"invoice.has_lines", "ok removed rule invoice.has_lines"},
      {"invoice.unpaid", "ok removed view invoice.unpaid"},
      {"invoice.weekly_overdue", "ok removed automation invoice.weekly_overdue"},
      {"invoice.send", "ok removed transition invoice.send"},
      {"invoice.mark_sent", "ok invoice.mark_sent: draft -> sent (as set_states made it)"},
      {"summary.revenue", "ok removed summary revenue"},
      {"invoices_by_status", "ok removed summary invoices_by_status"},
  };
  // The removals run one after another on the same app, so the counts below show their joint
  // effect. A transition that set_states made, such as mark_sent, is not removed but put back to
  // the way it was made, which is why three transitions remain.
  for (const auto& c : cases) {
    EXPECT_EQ(applyOk("remove", Json{{"name", c.target}}), c.answer) << c.target;
  }
  const Entity& invoice = entity("invoice");
  EXPECT_TRUE(invoice.rules.empty());
  EXPECT_EQ(invoice.views.size(), 1u);
  EXPECT_EQ(invoice.automations.size(), 1u);
  EXPECT_EQ(invoice.states->transitions.size(), 3u);
  EXPECT_TRUE(_app->model().summaries.empty());
  EXPECT_TRUE(_app->model().archived.empty());
}

TEST_F(RemoveTest, AFieldWinsOverARuleOfTheSameName) {
  // The rule shares its name with a field but checks another one, so it can outlive the removal of
  // customer.email.
  applyOk("set_rule", Json{{"entity", "customer"}, {"name", "email"}, {"check", "name != ''"}});
  EXPECT_EQ(applyOk("remove", Json{{"name", "customer.email"}}),
            "ok removed customer.email (also step 1 of invoice.remind_customer (notify))");
  EXPECT_NE(entity("customer").rule("email"), nullptr);
}

TEST_F(RemoveTest, Refusals) {
  // Gives product a field named like the summary, so that a bare "revenue" has two meanings. The
  // snapshot is taken afterwards and thus includes this field.
  applyOk("set_field", Json{{"entity", "product"}, {"name", "revenue"}, {"type", "money"}});
  const std::string before = snapshot();
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json::object(), "error missing_argument: remove needs \"name\""},
      {Json{{"name", "revenue"}},
       "error ambiguous: \"revenue\" is a summary and a field; say summary.revenue or "
       "entity.revenue"},
      {Json{{"name", "nothing"}},
       "error unknown_target: nothing named \"nothing\". entities: region, customer, product, "
       "invoice, invoice_line, payment"},
      {Json{{"name", "region.name"}}, "error last_field: region would have no fields left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("remove", c.args).text, c.text) << c.args.dump();
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta::testing
