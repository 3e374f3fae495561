/*
 * Checks validateModel by breaking a sound model and comparing the complete list of messages.
 * Cases for entities and fields start from a model with a single customer; those for states,
 * automations, lists, views and summaries start from the shop model, and pick its automations,
 * views, rules and summaries by index. The first test shows that both starting points give no
 * messages, so what a case reports comes from its own change. The order of the messages is part of
 * what is checked.
 */
#include "corvanta_core/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Problems = std::vector<std::string>;

Entity validCustomer() {
  Entity e("e1", "customer", "master", "name");
  e.fields.emplace_back("f2", "name", "text");
  return e;
}

AppModel withCustomer() {
  AppModel model("m");
  model.entities.push_back(validCustomer());
  return model;
}

TEST(ValidateTest, SoundModels) {
  EXPECT_EQ(validateModel(AppModel("m")), Problems{});
  EXPECT_EQ(validateModel(withCustomer()), Problems{});
  EXPECT_EQ(validateModel(testing::shopModel()), Problems{});
}

// problems is the full expected list in order, so an extra message fails a case just as a lost one
// does. change gets a model built for that case, and nothing carries over to the next.
struct Case {
  const char* what;
  std::function<void(AppModel&)> change;
  Problems problems;
};

// Dereferences the lookup, so name must be an entity of the model. The returned reference lets a
// case edit the model in place.
Entity& validEntity(AppModel& m, const char* name) { return *m.entity(name); }

TEST(ValidateTest, EntityProblems) {
  const Case cases[] = {
      {"duplicate entity",
       [](AppModel& m) { m.entities.push_back(validCustomer()); },
       {"customer: duplicate entity"}},
      {"bad name and kind",
       [](AppModel& m) {
         Entity e = validCustomer();
         e.name = "Bad Name";
         e.kind = KindWord::fromText("thing");
         m.entities.push_back(e);
       },
       {"Bad Name: invalid name", "Bad Name: unknown kind thing"}},
      {"line without parent",
       [](AppModel& m) { m.entity("customer")->kind = KindWord::fromText("line"); },
       {"customer: line without a parent"}},
      {"line of an unknown parent",
       [](AppModel& m) {
         // A parent that is set but names no entity gives the same message as no parent at all.
         m.entity("customer")->kind = KindWord::fromText("line");
         m.entity("customer")->parent = "order";
       },
       {"customer: line without a parent"}},
      {"parent without lines field",
       [](AppModel& m) {
         // The line is sound by itself and its parent exists; what fails is the way back, as
         // customer has no lines field with this target.
         Entity line("e3", "customer_line", "line", "description", "customer");
         line.fields.emplace_back("f4", "description", "text");
         m.entities.push_back(line);
       },
       {"customer_line: parent customer has no lines field for it"}},
      {"parent on a master",
       [](AppModel& m) { m.entity("customer")->parent = "x"; },
       {"customer: only a line has a parent"}},
      {"missing title",
       [](AppModel& m) { m.entity("customer")->title = "label"; },
       {"customer: title field label is missing"}},
      {"many-ref title",
       [](AppModel& m) {
         // The target is set so that the ref itself is valid and the title is the sole complaint.
         Field& f = m.entity("customer")->fields[0];
         f.type = TypeWord::fromText("ref");
         f.many = true;
         f.target = "customer";
       },
       {"customer: title field name cannot be a title"}},
  };
  for (const Case& c : cases) {
    AppModel model = withCustomer();
    c.change(model);
    EXPECT_EQ(validateModel(model), c.problems) << c.what;
  }
}

TEST(ValidateTest, FieldProblems) {
  // Column names are checked next to field names. A plain field takes its own name, a ref takes
  // the name with _id added, and id is already in use by the table.
  const Case cases[] = {
      {"column id",
       [](AppModel& m) { m.entity("customer")->fields.emplace_back("f3", "id", "text"); },
       {"customer.id: column id is used twice"}},
      {"ref column clash on the later field",
       [](AppModel& m) {
         Field ref("f3", "customer", "ref");
         ref.target = "customer";
         m.entity("customer")->fields.push_back(ref);
         m.entity("customer")->fields.emplace_back("f4", "customer_id", "text");
       },
       {"customer.customer_id: column customer_id is used twice"}},
      {"lines field named id has no column",
       [](AppModel& m) {
         // A lines field has no column, so even the name id is free. The line entity is added to
         // give the field a valid target.
         Field lines("f3", "id", "lines");
         lines.target = "customer_line";
         m.entity("customer")->fields.push_back(lines);
         Entity line("e4", "customer_line", "line", "description", "customer");
         line.fields.emplace_back("f5", "description", "text");
         m.entities.push_back(line);
       },
       {}},
      {"line reserved columns",
       [](AppModel& m) {
         // A line has a position column of its own, so that field name collides, while parent does
         // not.
         Field lines("f3", "lines", "lines");
         lines.target = "customer_line";
         m.entity("customer")->fields.push_back(lines);
         Entity line("e4", "customer_line", "line", "description", "customer");
         line.fields.emplace_back("f5", "description", "text");
         line.fields.emplace_back("f6", "position", "integer");
         line.fields.emplace_back("f7", "parent", "text");
         m.entities.push_back(line);
       },
       {"customer_line.position: column position is used twice"}},
      {"invalid, duplicate, unknown type",
       [](AppModel& m) {
         // A repeated name gives two messages, one for the field and one for its column. The
         // second field shows that a bad name does not stop the type check.
         m.entity("customer")->fields.emplace_back("f3", "name", "text");
         m.entity("customer")->fields.emplace_back("f4", "2nd", "widget");
       },
       {"customer.name: duplicate field", "customer.name: column name is used twice",
        "customer.2nd: invalid name", "customer.2nd: unknown type widget"}},
      {"refs",
       [](AppModel& m) {
         m.entity("customer")->fields.emplace_back("f3", "nothing", "ref");
         Field missing("f4", "other", "ref");
         missing.target = "other";
         m.entity("customer")->fields.push_back(missing);
         // This field and the entity below make customer_line a valid line, so the ref to it fails
         // for pointing at a line and not for an unknown entity.
         Field lines("f5", "lines", "lines");
         lines.target = "customer_line";
         m.entity("customer")->fields.push_back(lines);
         Entity line("e6", "customer_line", "line", "description", "customer");
         line.fields.emplace_back("f7", "description", "text");
         m.entities.push_back(line);
         Field toLine("f8", "line", "ref");
         toLine.target = "customer_line";
         m.entity("customer")->fields.push_back(toLine);
       },
       {"customer.nothing: ref to missing entity null",
        "customer.other: ref to missing entity other", "customer.line: ref to a line entity"}},
      {"lines targets",
       [](AppModel& m) {
         m.entity("customer")->fields.emplace_back("f3", "lines", "lines");
         Field master("f4", "more", "lines");
         master.target = "customer";
         m.entity("customer")->fields.push_back(master);
       },
       {"customer.lines: lines target null is not a line of customer",
        "customer.more: lines target customer is not a line of customer"}},
      {"choice and formula",
       [](AppModel& m) {
         // Options set to an empty list pass; size, whose options are not set, is reported.
         Field empty("f3", "tier", "choice");
         empty.options = std::vector<std::string>{};
         m.entity("customer")->fields.push_back(empty);
         m.entity("customer")->fields.emplace_back("f4", "size", "choice");
         m.entity("customer")->fields.emplace_back("f5", "total", "formula");
       },
       {"customer.size: choice without options", "customer.total: formula without its AST"}},
  };
  for (const Case& c : cases) {
    AppModel model = withCustomer();
    c.change(model);
    EXPECT_EQ(validateModel(model), c.problems) << c.what;
  }
}

TEST(ValidateTest, StateProblems) {
  const Case cases[] = {
      {"duplicate state once",
       [](AppModel& m) {
         Entity& e = validEntity(m, "invoice");
         // new occurs three times across order and side but is reported once. The transitions are
         // cleared because they name draft, sent and other states that are gone by then.
         e.states->order = {"new", "done", "new"};
         e.states->side = {"new"};
         e.states->final = {"done"};
         e.states->transitions.clear();
       },
       {"invoice: duplicate state"}},
      {"transitions",
       [](AppModel& m) {
         Entity& e = validEntity(m, "invoice");
         e.states->final = {"paid", "gone"};
         e.states->transitions.emplace_back("any", "*", "sent");
         e.states->transitions.emplace_back("lose", "*", "lost");
         // This one transition earns four messages: duplicate name, unknown from, unknown to and a
         // required field that does not exist. The customer requirement is met, and the * used
         // above is accepted as a from state.
         e.states->transitions.emplace_back("any", "nowhere", "void");
         e.states->transitions.back().require = {"customer", "signature"};
       },
       {"invoice: final state gone is unknown", "invoice: transition lose to unknown state lost",
        "invoice: duplicate transition any", "invoice: transition any from unknown state nowhere",
        "invoice: transition any to unknown state void",
        "invoice: transition any requires missing field signature"}},
      {"two status fields and no states",
       [](AppModel& m) {
         validEntity(m, "invoice").fields.emplace_back("f90", "stage", "status");
         // The flow is emptied but still present, which differs from the reset in the next case.
         // All four lists are cleared, since leftover final states or transitions would be
         // reported as unknown.
         validEntity(m, "invoice").states->order.clear();
         validEntity(m, "invoice").states->final.clear();
         validEntity(m, "invoice").states->transitions.clear();
         validEntity(m, "invoice").states->side.clear();
       },
       {"invoice: states need one status field", "invoice: no states"}},
      {"status field without states",
       [](AppModel& m) {
         validEntity(m, "invoice").states.reset();
         // Removes the by_status board, as a board on an entity without states is a problem of its
         // own.
         validEntity(m, "invoice").views.erase(validEntity(m, "invoice").views.begin());
       },
       {"invoice: status field without states"}},
      {"rules",
       [](AppModel& m) {
         // Two copies give two messages, one for each repeat, unlike duplicate states.
         validEntity(m, "invoice").rules.push_back(validEntity(m, "invoice").rules[0]);
         validEntity(m, "invoice").rules.push_back(validEntity(m, "invoice").rules[0]);
       },
       {"invoice: duplicate rule has_lines", "invoice: duplicate rule has_lines"}},
  };
  for (const Case& c : cases) {
    AppModel model = testing::shopModel();
    c.change(model);
    EXPECT_EQ(validateModel(model), c.problems) << c.what;
  }
}

TEST(ValidateTest, AutomationListAndViewProblems) {
  const Case cases[] = {
      {"automations",
       [](AppModel& m) {
         // Messages follow the position of the automations: the edited weekly_overdue comes before
         // the copy pushed after it, and invoice comes before invoice_line in the model.
         Entity& e = validEntity(m, "invoice");
         e.automations[1].every = "every 2 days";
         e.automations.push_back(e.automations[0]);
         e.automations.back().on = EventWord::fromText("deleted");
         e.automations.back().steps.emplace_back("email");
         Automation bad("a91", "Bad", "schedule");
         e.automations.push_back(bad);
         validEntity(m, "invoice_line").automations.emplace_back("a92", "x", "created");
       },
       {"invoice.weekly_overdue: a schedule with no valid \"every\"",
        "invoice.remind_customer: duplicate automation",
        "invoice.remind_customer: unknown event deleted",
        "invoice.remind_customer: unknown step action email", "invoice.Bad: invalid name",
        "invoice.Bad: a schedule with no valid \"every\"",
        "invoice_line.x: an automation on a line"}},
      {"update step with no values",
       [](AppModel& m) { validEntity(m, "invoice").automations[0].steps.emplace_back("update"); },
       {"invoice.remind_customer: an update step with no values"}},
      {"create step for a missing entity",
       [](AppModel& m) {
         // The first added step has no target, the second an unknown id, and the third the id of
         // payment, which passes. Steps point at an entity by id, unlike ref fields.
         Automation& a = validEntity(m, "invoice").automations[0];
         a.steps.emplace_back("create");
         a.steps.emplace_back("create");
         a.steps.back().target = "e99";
         a.steps.emplace_back("create");
         a.steps.back().target = m.entity("payment")->id;
       },
       {"invoice.remind_customer: a create step for missing entity null",
        "invoice.remind_customer: a create step for missing entity e99"}},
      {"list repeats a missing id",
       [](AppModel& m) {
         // Missing ids are reported per mention, so f99 appears twice, followed by the two other
         // field arguments.
         validEntity(m, "invoice").list = ListSpec({"f13", "f99", "f99"}, "f98", false, "f97");
       },
       {"invoice: list names missing field f99", "invoice: list names missing field f99",
        "invoice: list names missing field f98", "invoice: list names missing field f97"}},
      {"views",
       [](AppModel& m) {
         Entity& e = validEntity(m, "invoice");
         e.views.push_back(e.views[1]);
         // f5 exists in the model as the customer's email but not on invoice, and the ids in a
         // view are looked up in its own entity.
         e.views.back().spec.columns.push_back("f5");
         e.views.emplace_back("total", "grid");
         Entity& c = validEntity(m, "customer");
         // Customer stands before invoice in the model, so this message comes first although the
         // change is made last.
         c.views.emplace_back("board", "board");
       },
       {"customer: board view board without states", "invoice: duplicate view unpaid",
        "invoice: view unpaid names missing field f5", "invoice: view total of unknown kind grid",
        "invoice: view total has the name of a field"}},
  };
  for (const Case& c : cases) {
    AppModel model = testing::shopModel();
    c.change(model);
    EXPECT_EQ(validateModel(model), c.problems) << c.what;
  }
}

TEST(ValidateTest, SummaryProblems) {
  const Case cases[] = {
      {"chart without groups and number with groups",
       [](AppModel& m) {
         // revenue has no groups and invoices_by_status groups by status, so giving the two these
         // charts breaks the rule from both sides.
         m.summaries[0].chart = ChartKind::Bar;
         m.summaries[1].chart = ChartKind::Number;
       },
       {"summary revenue: chart bar without groups",
        "summary invoices_by_status: chart number with groups"}},
      {"everything wrong, in table order",
       [](AppModel& m) {
         Summary s = m.summaries[1];
         s.name = "invoices_by_status";
         s.fn = FnWord::fromText("median");
         s.chart = ChartWord::fromText("donut");
         s.groupBy = "f2";
         s.period = PeriodWord::fromText("hour");
         m.summaries.push_back(s);
         Summary t;
         t.name = "Gone";
         // With no such entity there is nothing to look f1 up in, so the group is not reported;
         // the function and chart are valid ones.
         t.entity = "e77";
         t.fn = SummaryFn::Count;
         t.groupBy = "f1";
         t.chart = ChartKind::Table;
         m.summaries.push_back(t);
       },
       {"summary invoices_by_status: duplicate summary",
        "summary invoices_by_status: unknown fn median",
        "summary invoices_by_status: unknown chart donut",
        "summary invoices_by_status: groups by missing field f2",
        "summary invoices_by_status: unknown period hour", "summary Gone: invalid name",
        "summary Gone: entity e77 is missing"}},
  };
  for (const Case& c : cases) {
    AppModel model = testing::shopModel();
    c.change(model);
    EXPECT_EQ(validateModel(model), c.problems) << c.what;
  }
}

}  // namespace
}  // namespace corvanta
