/*
 * Checks the tools as an agent meets them: the text and error flag of each answer, and what a call
 * leaves in the journal and among the consent questions. Calls go through the fixture's default
 * tool set; where a case needs it, a test adds a second tool set over the same engine or a second
 * engine on the same folder. The steps of a test build on each other, so an expected text holds
 * only for the model and records that the calls before it left behind.
 */
#include "corvanta_mcp/companion_tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "corvanta_core/data/import_job.h"

#include "support/companion_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Every tool of the catalogue, once, in an order that builds on what came
// before: customers, an order document with lines, states and logic, views,
// an automation, then records.
TEST_F(CompanionTest, EveryCatalogueToolRunsInTheAgentsOpenTurn) {
  // The phone column is one the import cannot place: by the time import_csv runs, customer.phone
  // has been renamed to mobile and removed, so the answer takes the name and lists phone as not
  // imported.
  const std::string csv = _dir.write("in/customers.csv", "name,phone\nBea,555-0101\n").string();
  // The order of the rows matters. For example, set_ref needs both customer and order, set_step
  // needs the automation of the row before it, and Ada is record #2 because the import has already
  // added Bea.
  const struct {
    const char* tool;
    Json arguments;
    const char* text;
  } cases[] = {
      {"set_entity", Json{{"name", "customers"}, {"kind", "master"}}, "ok customer: master (name)"},
      {"set_field", Json{{"entity", "customer"}, {"name", "phone"}, {"type", "phone"}},
       "ok customer.phone: phone"},
      {"use_pattern", Json{{"pattern", "document"}, {"name", "order"}},
       "ok order: document pattern (number, date, lines, total, status); order_line: "
       "description, qty, unit_price, amount"},
      {"set_ref", Json{{"from", "order"}, {"to", "customer"}},
       "ok order.customer: ref -> customer"},
      {"set_lines", Json{{"entity", "order"}},
       "ok order.lines: lines -> order_line (description, qty, unit_price, amount)"},
      {"tune", Json{{"name", "customer.phone"}, {"prop", "label"}, {"value", "Telephone"}},
       "ok customer.phone: label = Telephone"},
      {"rename", Json{{"name", "customer.phone"}, {"new_name", "mobile"}},
       "ok renamed customer.phone -> customer.mobile"},
      {"remove", Json{{"name", "customer.mobile"}}, "ok removed customer.mobile"},
      {"show", Json{{"name", "customer"}}, "customer [master] title=name\n  name: text, required"},
      {"set_states", Json{{"entity", "order"}, {"states", {"open", "done"}}, {"final", {"done"}}},
       "ok order.status: open > done"},
      {"set_transition",
       Json{{"entity", "order"}, {"name", "finish"}, {"from", "open"}, {"to", "done"}},
       "ok order.finish: open -> done"},
      {"set_rule",
       Json{{"entity", "order"},
            {"name", "some_lines"},
            {"check", "count(lines) > 0"},
            {"message", "An order needs a line"}},
       "ok rule order.some_lines: count(lines)>0, else \"An order needs a line\""},
      {"set_formula",
       Json{{"entity", "order"}, {"name", "line_count"}, {"formula", "count(lines)"}},
       "ok order.line_count: integer = count(lines)"},
      {"set_list", Json{{"entity", "customer"}, {"columns", {"name"}}}, "ok customer list: name"},
      {"set_view",
       Json{{"entity", "order"}, {"name", "open_orders"}, {"filter", "status = 'open'"}},
       "ok order view open_orders: when status='open' (0 of 0 orders)"},
      {"set_summary", Json{{"name", "orders"}, {"entity", "order"}, {"measure", "count"}},
       "ok summary orders: count of order (= 0)"},
      {"set_automation",
       Json{{"entity", "order"}, {"name", "done_note"}, {"on", "entered_state"}, {"state", "done"}},
       "ok order.automation done_note: on entered done; no steps yet: set_step adds them"},
      {"set_step",
       Json{{"automation", "order.done_note"}, {"action", "notify"}, {"message", "Order done"}},
       "ok order.done_note step 1: step notify: \"Order done\""},
      {"import_csv", Json{{"path", csv}, {"entity", "customer"}},
       "ok imported customers.csv into customer: 1 added\n"
       "not imported, customer has no such field: phone"},
      {"add_record", Json{{"entity", "customer"}, {"values", {{"name", "Ada"}}}},
       "ok added customer Ada"},
      {"find", Json{{"entity", "customer"}, {"filter", "Ada"}}, "1 of 1 customer:\n#2 Ada"},
      {"discussion", Json{{"entity", "customer"}, {"record", "Ada"}, {"note", "Called today"}},
       "noted. 1 on customer Ada:\n2026-06-01 09:00 You: Called today"},
  };
  std::set<std::string> called;
  // No call below passes this id on; the entries have to pick up the open turn by themselves.
  const std::string turn = _app->beginTurn("m:1b", "build a shop", "s1");
  for (const auto& c : cases) {
    called.insert(c.tool);
    EXPECT_EQ(call(c.tool, c.arguments), (ToolAnswer{c.text, false})) << c.tool;
  }
  // The sets must match both ways: a tool added to the catalogue without a row above fails here,
  // and so does a row whose tool has left the catalogue.
  std::set<std::string> catalogue;
  for (const ToolDef& def : tools()) catalogue.insert(def.name);
  EXPECT_EQ(called, catalogue);
  // The model and data operations are the agent's; the pattern's steps are
  // the pattern's, and all of them belong to the open turn.
  for (const JournalEntry& entry : _app->journal()) {
    EXPECT_EQ(entry.turn, turn) << entry.op;
    if (entry.actor != "pattern:document") {
      EXPECT_EQ(entry.actor, "agent") << entry.op;
    }
  }
  // This counts journal entries, not the 22 calls: use_pattern adds entries for its own steps,
  // while add_record adds none, which the consent test below relies on. A change to the pattern's
  // steps moves the number.
  EXPECT_EQ(_app->journal().size(), 24u);
}

TEST_F(CompanionTest, WithoutAnOpenTurnTheChangeBelongsToNone) {
  const std::string turn = _app->beginTurn("m:1b", "first", "s1");
  // The turn is closed before the call, so the entry must not fall back on the latest turn; it
  // keeps the agent as its actor all the same.
  _app->endTurn(turn);
  ASSERT_FALSE(call("set_entity", R"({"name": "customer"})").isError);
  ASSERT_EQ(_app->journal().size(), 1u);
  EXPECT_EQ(_app->journal()[0].turn, std::nullopt);
  EXPECT_EQ(_app->journal()[0].actor, "agent");
}

TEST_F(CompanionTest, CallsThatCannotRunWriteNothing) {
  ASSERT_FALSE(call("set_entity", R"({"name": "customer"})").isError);
  // A second tool set over the same engine, limited to one group, for the rows about tools that
  // are switched off.
  CompanionTools core(*_app, {"core"});
  // Taken after the entity is made, so that only what the failing calls add could make the two
  // texts differ.
  const std::string before = written();
  // Each row names the tool set it asks. An unknown tool is answered with the names that set
  // offers, all 22 for `_tools` but nine for `core`. A tool that exists in another group gets
  // tool_off instead, so the agent can tell a wrong name from a missing permission. Arguments that
  // are not an object are refused before their content matters.
  const struct {
    CompanionTools* tools;
    const char* tool;
    Json arguments;
    const char* text;
  } cases[] = {
      {_tools.get(), "make_table", Json{{"name", "x"}},
       "error unknown_tool: no tool \"make_table\". next: tools: set_entity, set_field, set_ref, "
       "set_lines, use_pattern, tune, rename, remove, show, set_states, set_transition, "
       "set_rule, set_formula, set_list, set_view, set_summary, set_automation, set_step, "
       "import_csv, add_record, find, discussion"},
      {&core, "add_record", Json{{"entity", "customer"}, {"values", {{"name", "Ada"}}}},
       "error tool_off: \"add_record\" is in the group data, which is not switched on for the "
       "agent. next: the person can switch it on in the agent setup"},
      {&core, "revert", Json{{"to_version", 0}},
       "error unknown_tool: no tool \"revert\". next: tools: set_entity, set_field, set_ref, "
       "set_lines, use_pattern, tune, rename, remove, show"},
      {_tools.get(), "set_field", Json::array({"customer", "phone"}),
       "error bad_argument: the arguments of set_field must be an object, not array"},
      {_tools.get(), "add_record", Json("customer"),
       "error bad_argument: the arguments of add_record must be an object, not string"},
      {_tools.get(), "set_field", Json{{"entity", "customer"}},
       "error missing_argument: set_field needs \"name\""},
      {_tools.get(), "add_record", Json{{"entity", "supplier"}},
       "error unknown_entity: no entity \"supplier\". entities: customer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tools->call(c.tool, c.arguments), (ToolAnswer{c.text, true})) << c.tool;
  }
  EXPECT_EQ(written(), before);
}

TEST_F(CompanionTest, NoArgumentsAreAnEmptyObject) {
  // A default Json is null, which stands for arguments left out of the call.
  EXPECT_EQ(call("show", Json()), (ToolAnswer{"app shop\n(no entities yet)", false}));
}

// A change that would empty stored values waits for the person: the agent is
// told so, and even its "confirm" does not let it through.
TEST_F(CompanionTest, AChangeThatNeedsConsentIsAskedOfThePerson) {
  // The setup runs before the turn begins, so its journal entries carry no turn and can be told
  // from anything the refused calls might write.
  ASSERT_FALSE(call("set_entity", R"({"name": "customer"})").isError);
  ASSERT_FALSE(call("set_field", R"({"entity": "customer", "name": "tier"})").isError);
  ASSERT_FALSE(
      call("add_record", R"({"entity": "customer", "values": {"name": "Ann", "tier": "gold"}})")
          .isError);
  const std::string turn = _app->beginTurn("m:1b", "tiers as numbers", "s1");
  const std::string question =
      "1 value of customer.tier is not a whole number (gold): changing it to integer would empty "
      "it, keeping the old values in the archive";
  // The first try sends `confirm` and the second does not, and both must get the same refusal.
  for (const char* arguments :
       {R"({"entity": "customer", "name": "tier", "type": "integer", "confirm": true})",
        R"({"entity": "customer", "name": "tier", "type": "integer"})"}) {
    EXPECT_EQ(call("set_field", arguments),
              (ToolAnswer{"error needs_consent: " + question +
                              ". The person has been asked in the app; tell them, and do not try "
                              "again or work around it",
                          true}));
  }
  const std::vector<ConsentAsk> asks = _app->asks();
  // Two refused calls leave one question, not two. Its stored arguments lack `confirm`, so what
  // the person is asked to approve is the change alone.
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].op, "set_field");
  EXPECT_EQ(asks[0].message, question);
  EXPECT_EQ(asks[0].args, (Json{{"entity", "customer"}, {"name", "tier"}, {"type", "integer"}}));
  // The last entry is still the set_field of the setup. An entry from a refused call would come
  // after it and belong to the open turn. The add_record of the setup does not appear, since it
  // leaves no journal entry.
  EXPECT_EQ(_app->journal().back().op, "set_field");
  EXPECT_EQ(_app->journal().back().turn, std::nullopt);
  // The repeated refusals have not used the question up: the person can still say yes to it.
  EXPECT_TRUE(_app->answerAsk(asks[0].id, true).ok);
}

// The window imports into the same folder, its transaction open across its
// slices: the companion server reads what was committed and is told at once
// that its writes must wait.
TEST_F(CompanionTest, WhileTheWindowImportsReadsAnswerAndWritesAreBusyAtOnce) {
  ASSERT_FALSE(call("set_entity", Json{{"name", "customers"}, {"kind", "master"}}).isError);
  ASSERT_FALSE(
      call("add_record", Json{{"entity", "customer"}, {"values", {{"name", "Bea"}}}}).isError);
  const std::string csv = _dir.write("in/customers.csv", "name\nAda\nCid\nDot\n").string();
  // A second engine on the same folder plays the window; it shares the fixture's clock.
  std::unique_ptr<CorvantaApp> window = CorvantaApp::open(_app->folder(), EngineOptions{&_clock});
  ImportJobOptions slices;
  // With one row to a slice, a single step leaves the import of three rows unfinished, so the
  // calls below meet it halfway.
  slices.sliceRows = 1;
  slices.chunkRows = 1;
  std::unique_ptr<ImportJob> job = ImportJob::start(
      *window, Json{{"path", csv}, {"entity", "customer"}}, "import customers.csv", slices);
  ASSERT_TRUE(job->step());

  // Only Bea is found, as the row already taken in by the import is not committed yet.
  EXPECT_EQ(call("find", Json{{"entity", "customer"}}),
            (ToolAnswer{"1 of 1 customer:\n#1 Bea", false}));
  EXPECT_EQ(call("show", Json{{"name", "customer"}}),
            (ToolAnswer{"customer [master] title=name\n  name: text, required", false}));
  // Changes to records and to the model get the same answer, which also tells the agent that a
  // later try is worthwhile.
  const ToolAnswer busy{
      "error busy: the app is busy: an import is running in the app; the call can be made again "
      "when it has ended",
      true};
  EXPECT_EQ(call("add_record", Json{{"entity", "customer"}, {"values", {{"name", "Eve"}}}}), busy);
  EXPECT_EQ(call("set_field", Json{{"entity", "customer"}, {"name", "phone"}}), busy);

  // A step answers false once the import has ended, and the writer is free again from then on.
  while (job->step()) {
  }
  ASSERT_TRUE(job->result().results.front().ok);
  EXPECT_EQ(call("add_record", Json{{"entity", "customer"}, {"values", {{"name", "Eve"}}}}),
            (ToolAnswer{"ok added customer Eve", false}));
  // Bea, the three imported rows and Eve make five. The 16 characters compared are the length of
  // the heading, so the order of the records below it does not matter.
  EXPECT_EQ(call("find", Json{{"entity", "customer"}}).text.substr(0, 16), "5 of 5 customers");
}

}  // namespace
}  // namespace corvanta::testing
