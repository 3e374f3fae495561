/*
 * Builds a small, complete application model by hand, with a builder function per entity, and
 * joins the pieces in shopModel(). Field targets and line parents refer to entities by name, while
 * summaries, formula trees and list specs use ids, so renumbering a field means changing several
 * builders together. The formula trees come from the Ast helpers at the end. Nothing is cached, so
 * a caller can change its model without touching another's.
 */
#include "support/shop_fixture.h"

#include <utility>

namespace corvanta::testing {
namespace {

using base::Json;

Field makeField(const char* id, const char* name, const char* type) {
  return Field(id, name, type);
}

Field required(Field field) {
  field.required = true;
  return field;
}

Field link(const char* id, const char* name, const char* type, const char* target) {
  Field field(id, name, type);
  field.target = target;
  return field;
}

// The tree and its source text are stored side by side and nothing here derives one from the
// other, so an edit to one needs the matching edit to the other.
Field formula(const char* id, const char* name, Json ast, const char* text, const char* result) {
  Field field(id, name, "formula");
  field.formula = std::move(ast);
  field.formulaText = text;
  field.result = TypeWord::fromText(result);
  return field;
}

Entity region() {
  Entity e("e1", "region", "master", "name");
  e.fields.push_back(required(makeField("f2", "name", "text")));
  return e;
}

Entity customer() {
  Entity e("e3", "customer", "master", "name");
  e.fields.push_back(required(makeField("f4", "name", "text")));
  e.fields.push_back(makeField("f5", "email", "email"));
  e.fields.push_back(makeField("f6", "phone", "phone"));
  e.fields.push_back(link("f7", "region", "ref", "region"));
  Field tier("f8", "tier", "choice");
  tier.options = std::vector<std::string>{"gold", "silver"};
  e.fields.push_back(std::move(tier));
  return e;
}

Entity product() {
  Entity e("e9", "product", "master", "name");
  e.fields.push_back(required(makeField("f10", "name", "text")));
  e.fields.push_back(makeField("f11", "price", "money"));
  return e;
}

StatusFlow invoiceStates() {
  StatusFlow flow;
  flow.order = {"draft", "sent", "paid"};
  flow.side = {"cancelled"};
  flow.final = {"paid", "cancelled"};
  // The three mark_ transitions differ only in their words, so they share the loop and its isAuto
  // flag. The * in the from position stands in place of a state name.
  for (auto [name, from, to] :
       {std::tuple{"mark_sent", "draft", "sent"}, std::tuple{"mark_paid", "sent", "paid"},
        std::tuple{"mark_cancelled", "*", "cancelled"}}) {
    Transition t(name, from, to);
    t.isAuto = true;
    flow.transitions.push_back(std::move(t));
  }
  // Runs between the same two states as mark_sent; the different name keeps it from being a
  // duplicate, and it adds a required field and a condition.
  Transition send("send", "draft", "sent");
  send.require = {"customer"};
  send.when = opAst(">", pathAst({"f23"}), intAst(0));
  send.whenText = "total > 0";
  flow.transitions.push_back(std::move(send));
  return flow;
}

Automation remindCustomer() {
  Automation a("a29", "remind_customer", "entered_state");
  a.state = "sent";
  AutomationStep notify("notify");
  // Text pieces and one formula piece in reading order. The path goes through the invoice's
  // customer ref f15 to the customer's name f4.
  notify.message = {Json("Hello "),
                    Json{{"ast", pathAst({"f15", "f4"})}, {"text", "customer.name"}},
                    Json(", your invoice is on its way.")};
  notify.to = pathAst({"f15", "f5"});
  notify.toText = "customer.email";
  a.steps.push_back(std::move(notify));
  AutomationStep wait("wait");
  wait.minutes = 0;
  a.steps.push_back(std::move(wait));
  return a;
}

Automation weeklyOverdue() {
  Automation a("a30", "weekly_overdue", "schedule");
  a.every = "week at 08:00";
  a.when = opAst("<", pathAst({"f14"}), fnAst("today", Json::array()));
  a.whenText = "date < today()";
  AutomationStep update("update");
  update.values.push_back(StepValue{"f24", strAst("cancelled"), "\"cancelled\""});
  a.steps.push_back(std::move(update));
  return a;
}

Entity invoice() {
  Entity e("e12", "invoice", "document", "number");
  Field number("f13", "number", "auto_number");
  number.prefix = "INV-";
  e.fields.push_back(std::move(number));
  Field date("f14", "date", "date");
  date.defaultValue = "today()";
  e.fields.push_back(std::move(date));
  e.fields.push_back(required(link("f15", "customer", "ref", "customer")));
  // f18 follows f15 because 16 and 17 went to the line entity and its description: entities,
  // fields and automations draw on one number sequence.
  e.fields.push_back(link("f18", "lines", "lines", "invoice_line"));
  e.fields.push_back(
      formula("f23", "total", fnAst("sum", pathAst({"f18", "f22"})), "sum(lines.amount)", "money"));
  e.fields.push_back(makeField("f24", "status", "status"));
  e.states = invoiceStates();
  e.rules.push_back(Rule{"has_lines", opAst(">", fnAst("count", pathAst({"f18"})), intAst(0)),
                         "count(lines) > 0", "an invoice needs at least one line", std::nullopt});
  e.list = ListSpec({"f13", "f14", "f15", "f23"}, "f14", true);
  SavedView board("by_status", "board");
  board.home = true;
  e.views.push_back(std::move(board));
  SavedView unpaid("unpaid", "list", ListSpec({"f13", "f15", "f23"}, "f14"));
  unpaid.filter = opAst("!=", pathAst({"f24"}), strAst("paid"));
  unpaid.filterText = "status != \"paid\"";
  e.views.push_back(std::move(unpaid));
  e.automations.push_back(remindCustomer());
  e.automations.push_back(weeklyOverdue());
  return e;
}

Entity invoiceLine() {
  // The parent named here and the lines field f18 on invoice must point at one another, or
  // validateModel reports the line.
  Entity e("e16", "invoice_line", "line", "description", "invoice");
  e.fields.push_back(makeField("f17", "description", "text"));
  e.fields.push_back(link("f19", "product", "ref", "product"));
  e.fields.push_back(makeField("f20", "qty", "integer"));
  e.fields.push_back(makeField("f21", "price", "money"));
  e.fields.push_back(formula("f22", "amount", opAst("*", pathAst({"f20"}), pathAst({"f21"})),
                             "qty * price", "money"));
  return e;
}

Entity payment() {
  Entity e("e25", "payment", "log", "date");
  Field date("f26", "date", "datetime");
  date.defaultValue = "now()";
  e.fields.push_back(std::move(date));
  e.fields.push_back(link("f27", "invoice", "ref", "invoice"));
  e.fields.push_back(makeField("f28", "amount", "money"));
  return e;
}

// The entity is given by its id e12, not its name. The second summary groups by status, which its
// bar chart needs; the first sets neither groups nor a chart.
std::vector<Summary> summaries() {
  Summary revenue;
  revenue.name = "revenue";
  revenue.entity = "e12";
  revenue.fn = SummaryFn::Sum;
  revenue.expr = pathAst({"f23"});
  revenue.exprText = "total";
  revenue.result = "money";
  Summary byStatus;
  byStatus.name = "invoices_by_status";
  byStatus.entity = "e12";
  byStatus.fn = SummaryFn::Count;
  byStatus.groupBy = "f24";
  byStatus.chart = ChartKind::Bar;
  return {revenue, byStatus};
}

}  // namespace

// Writes the ids as steps from one field to the next: f18, f22 becomes an s array holding those
// two strings, meaning the amount of the invoice's lines.
base::Json pathAst(std::initializer_list<const char*> fieldIds) {
  Json steps = Json::array();
  for (const char* id : fieldIds) steps.push_back(id);
  return Json{{"k", "path"}, {"s", std::move(steps)}};
}

base::Json numAst(double value) { return Json{{"k", "num"}, {"v", value}}; }

base::Json intAst(std::int64_t value) { return Json{{"k", "num"}, {"v", value}}; }

base::Json strAst(const char* value) { return Json{{"k", "str"}, {"v", value}}; }

base::Json opAst(const char* op, base::Json left, base::Json right) {
  return Json{{"k", "op"}, {"o", op}, {"a", Json::array({std::move(left), std::move(right)})}};
}

// An array is taken as the whole argument list and another value is wrapped as its single entry:
// sum with a path gives one argument, today with an empty array gives none. The trees built here
// are objects, so a lone tree is not mistaken for a list.
base::Json fnAst(const char* fn, base::Json argument) {
  Json args = argument.is_array() ? std::move(argument) : Json::array({std::move(argument)});
  return Json{{"k", "fn"}, {"f", fn}, {"a", std::move(args)}};
}

AppModel shopModel() {
  AppModel model("shop");
  model.label = "Shop";
  model.currency = "EUR";
  model.entities = {region(), customer(), product(), invoice(), invoiceLine(), payment()};
  model.summaries = summaries();
  // One above the highest number in use, a30, counted across the e, f and a ids.
  model.nextId = 31;
  return model;
}

}  // namespace corvanta::testing
