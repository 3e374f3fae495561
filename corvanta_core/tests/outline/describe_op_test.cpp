/*
 * Pins the exact English sentence that describeOp makes from an operation name, its JSON arguments
 * and the current model. The calls are only put into words and never applied, so the fixture shop
 * stays as it was throughout. A table pairs calls with sentences, and one loop parses the
 * arguments and compares whole strings, so even a changed space or comma fails. A second test
 * covers arguments that are no JSON object and the overload that takes an OpCall.
 */
#include "corvanta_core/outline/describe_op.h"

#include <gtest/gtest.h>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

// The model decides how a sentence opens: invoice_note is not in the shop and reads "New entity",
// while invoice is there and reads "Make invoice a log"; likewise customer.age is "Add" but
// customer.tier is "Change". Pausing remind_customer with its state and an empty condition reads
// just "Turn off automation", whereas the paused call that brings a condition and no state is
// spelled out as a change ending in "(off)".
TEST(DescribeOp, EveryOperation) {
  const struct {
    // An operation without a sentence of its own, such as tune, show or revert, falls back to a
    // call form. There the arguments keep the order they were written in, lists stand in brackets
    // and null prints as nothing, so x ends up as "x: ".
    const char* op;
    // Arguments with a closing bracket right before a quote, as after sum(lines.amount), need the
    // j delimiter, because a plain raw string would end there. An empty "when" or "require" leaves
    // its clause out, and "required" counts only as the boolean: "yes" adds nothing to the
    // sentence.
    const char* args;
    // Words the describer has no phrase for come through unchanged, so type colour gives "Add
    // customer.age: colour". The number of required fields picks the verb, "customer is filled"
    // but "customer, date are filled", and a note of several lines is cut to its first line plus
    // an ellipsis.
    const char* sentence;
  } cases[] = {
      {"set_entity", R"({"name":"invoice_note","kind":"document"})",
       "New entity invoice_note, a document (numbered and dated, like orders or jobs)"},
      {"set_entity", R"({"name":"invoice","kind":"log"})",
       "Make invoice a log (dated entries, like payments)"},
      {"set_entity", R"({"name":"x","kind":"line"})",
       "New entity x, a line (the line items of a document)"},
      {"set_entity", R"({"name":"x","kind":"master"})",
       "New entity x, a master (lasting things, like customers or products)"},
      {"set_entity", R"({"name":"x","kind":"thing"})", "New entity x, a thing (thing)"},
      {"set_field", R"({"entity":"customer","name":"tier","type":"text","options":["a","b"]})",
       "Change customer.tier to one of a, b"},
      {"set_field", R"({"entity":"customer","name":"age","type":"int","required":true})",
       "Add customer.age: a whole number, required"},
      {"set_field", R"({"entity":"customer","name":"age","type":"colour"})",
       "Add customer.age: colour"},
      {"set_field", R"({"entity":"customer","name":"age"})", "Add customer.age: text"},
      {"set_field", R"({"entity":"customer","name":"n","type":"auto_number"})",
       "Add customer.n: auto_number"},
      {"set_field", R"({"entity":"customer","name":"n","type":"auto"})",
       "Add customer.n: numbered for you"},
      {"set_field", R"({"entity":"customer","name":"n","type":"choice"})",
       "Add customer.n: one of "},
      {"set_field", R"({"entity":"customer","name":"n","type":"currency","required":"yes"})",
       "Add customer.n: an amount"},
      {"set_ref", R"({"from":"invoice","to":"customer","name":"customer","required":true})",
       "Link each invoice to one customer, required"},
      {"set_ref", R"({"from":"invoice","to":"tag","name":"labels","many":true})",
       "Link each invoice to several tag (labels)"},
      {"set_lines", R"({"entity":"invoice","name":"lines","child":"invoice_line"})",
       "Give invoice line items: invoice_line"},
      {"set_formula", R"j({"entity":"invoice","name":"total","formula":"sum(lines.amount)"})j",
       "Compute invoice.total = sum(lines.amount)"},
      {"set_states", R"({"entity":"order","states":["new","done"]})",
       "Give order a status: new > done"},
      {"set_states", R"({"entity":"order"})", "Give order a status: "},
      {"set_transition",
       R"({"entity":"invoice","name":"send","from":"draft","to":"sent","when":"total > 0",)"
       R"("require":["customer"]})",
       "Allow invoice.send: draft > sent when total > 0, once customer is filled"},
      {"set_transition",
       R"({"entity":"invoice","name":"send","from":"*","to":"sent","when":"",)"
       R"("require":["customer","date"]})",
       "Allow invoice.send: * > sent, once customer, date are filled"},
      {"set_transition", R"({"entity":"invoice","name":"send","from":"a","to":"b","require":[]})",
       "Allow invoice.send: a > b"},
      {"set_rule",
       R"({"entity":"invoice","name":"r","check":"total > 0","message":"say \"more\""})",
       "Check invoice on every save: total > 0, else \"say \"more\"\""},
      {"set_list", R"({"entity":"invoice","columns":[],"sort":"","group_by":""})",
       "invoice's list: the columns it works out"},
      {"set_list",
       R"({"entity":"invoice","columns":["number","total"],"sort":"-date","group_by":"status"})",
       "invoice's list: number, total, sorted by -date, grouped by status"},
      {"set_view",
       R"({"entity":"invoice","name":"unpaid","kind":"list","filter":"status != 'paid'",)"
       R"("home":false})",
       "Change view invoice.unpaid: records where status != 'paid'"},
      {"set_view", R"({"entity":"order","name":"board","kind":"board","home":true})",
       "New view order.board (a board): all records, also on Home"},
      {"set_summary",
       R"j({"name":"revenue","entity":"invoice","measure":"sum(total)","group_by":"month(date)",)j"
       R"("filter":"status = 'paid'"})",
       "Change Home figure revenue: sum(total) of invoice by month(date) where status = 'paid'"},
      {"set_summary", R"({"name":"n","entity":"invoice","measure":"count"})",
       "New Home figure n: count of invoice"},
      {"set_automation",
       R"({"entity":"invoice","name":"remind_customer","on":"entered_state","state":"sent",)"
       R"("when":"","paused":true})",
       "Turn off automation invoice.remind_customer"},
      {"set_automation",
       R"({"entity":"invoice","name":"remind_customer","on":"entered_state","when":"total > 0",)"
       R"("paused":true})",
       "Change automation invoice.remind_customer: when it enters , for those where total > 0 "
       "(off)"},
      {"set_automation",
       R"({"entity":"invoice","name":"weekly_overdue","on":"schedule","every":"day at 9:00",)"
       R"j("when":"date < today()","paused":false})j",
       "Change automation invoice.weekly_overdue: every day at 9:00, for those where "
       "date < today()"},
      {"set_automation", R"({"entity":"invoice","name":"a","on":"entered sent"})",
       "New automation invoice.a: on entered sent"},
      {"set_automation", R"({"entity":"invoice","name":"a","on":"created"})",
       "New automation invoice.a: when one is created"},
      {"set_automation", R"({"entity":"invoice","name":"a","on":"updated"})",
       "New automation invoice.a: when one is changed"},
      {"set_step", R"({"automation":"invoice.a","n":3,"action":""})",
       "Take out step 3 of invoice.a"},
      {"set_step",
       R"({"automation":"invoice.a","n":1,"action":"update","values":{"total":"1",)"
       R"("status":"'paid'"},"when":"x > 1"})",
       "Step 1 of invoice.a: set total = 1, status = 'paid' (when x > 1)"},
      {"set_step",
       R"({"automation":"invoice.a","n":2,"action":"create","entity":"payment",)"
       R"("values":"amount = total"})",
       "Step 2 of invoice.a: create a payment with amount = total"},
      {"set_step", R"({"automation":"invoice.a","n":2,"action":"notify","message":"Hi {name}"})",
       "Step 2 of invoice.a: tell Home \"Hi {name}\""},
      {"set_step",
       R"({"automation":"invoice.a","n":2,"action":"ask","message":"Paid?","when":"total > 0"})",
       "Step 2 of invoice.a: ask \"Paid?\" and stop if refused (when total > 0)"},
      {"set_step", R"({"automation":"invoice.a","n":2,"action":"wait","wait":"3 days"})",
       "Step 2 of invoice.a: wait 3 days"},
      {"set_step", R"({"automation":"invoice.a","n":2,"action":"dance","when":"x"})",
       "Step 2 of invoice.a: dance"},
      {"rename", R"({"name":"customer","new_name":"client"})", "Rename customer to client"},
      {"remove", R"({"name":"invoice.total"})", "Remove invoice.total (kept in the archive)"},
      {"set_note", R"({"name":"invoice","note":"first\nsecond"})",
       "Comment on invoice: \"first …\""},
      {"set_note", R"({"name":"app","note":"one line"})", "Comment on app: \"one line\""},
      {"set_note", R"({"name":"invoice.total","note":""})", "Take the comment off invoice.total"},
      {"tune", R"({"name":"app","prop":"currency","value":"EUR"})",
       "tune(name: app, prop: currency, value: EUR)"},
      {"show", R"({"what":["a","b"],"all":true,"n":2,"x":null})",
       "show(what: [a, b], all: true, n: 2, x: )"},
      {"revert", R"({})", "revert()"},
  };
  // One constant model serves all rows. Since nothing is applied, customer.age can be "Add" in
  // several rows running, and a row's result does not depend on the rows before it.
  const AppModel model = testing::shopModel();
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the operation and
    // raw arguments are printed to tell which row failed.
    EXPECT_EQ(describeOp(model, c.op, base::parseJson(c.args)), c.sentence) << c.op << c.args;
  }
}

// A caller may pass arguments of the wrong JSON shape, and describing them must still give a
// sentence instead of throwing.
TEST(DescribeOp, ArgumentsThatAreNoObjectReadAsAbsent) {
  const AppModel model = testing::shopModel();
  // Both names read as empty text from the array, which leaves two blanks between "Rename" and
  // "to" and one at the end.
  EXPECT_EQ(describeOp(model, "rename", base::Json::array()), "Rename  to ");
  // The model has no entity x, yet the sentence is the usual one: removal is described without
  // checking that its target exists.
  EXPECT_EQ(describeOp(model, OpCall{"remove", base::Json{{"name", "x"}}}),
            "Remove x (kept in the archive)");
}

}  // namespace
}  // namespace corvanta
