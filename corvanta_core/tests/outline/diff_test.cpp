/*
 * Checks the calls that outlineDiff proposes to turn a model into what an edited outline says. The
 * usual path is to take the shop model, write its outline, swap pieces of that text, parse the
 * result, diff it against the same model and compare the calls as strings. Tables of cases go
 * through runCases, while tests that build their own model or cut the text by hand use diffOf. The
 * comparison is exact, so the order of the calls and of the keys in their arguments counts. The
 * edits rely on the wording of the shop outline, so a change to the fixture or the writer must be
 * followed here.
 */
#include "corvanta_core/outline/outline_diff.h"

#include <gtest/gtest.h>

#include <functional>

#include "corvanta_core/outline/render.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Calls = std::vector<std::string>;

// Replaces the first match only, so the searched text must be long enough to pick the wanted spot.
// A text that is not found fails the test and leaves the outline as it was; without that check, a
// case that expects no calls would pass with no edit made.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Writes a call as its op, a blank and its arguments as compact JSON, for example: remove
// {"name":"region"}. The expected lists use the same form.
Calls textOf(const std::vector<OpCall>& calls) {
  Calls out;
  for (const OpCall& call : calls) out.push_back(call.op + " " + base::dumpCompact(call.args));
  return out;
}

// A parse error fails the test here but does not stop it. This keeps a misspelt edit from passing
// as an empty diff, since outlineDiff returns no calls for an outline with errors.
Calls diffOf(const AppModel& model, const std::string& text) {
  const ParsedOutline parsed = parseOutline(text);
  EXPECT_EQ(parsed.errors, Calls{}) << text;
  return textOf(outlineDiff(model, parsed));
}

// One row of a table. The edits are made in order, each on the result of the one before, and the
// calls are listed in the order the diff must give them.
struct EditCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> edits;
  Calls calls;
  // Changes the model before the diff (the edit is made on its outline).
  std::function<void(AppModel&)> change = nullptr;
};

// Builds a new model for each case, so a change made by one case cannot reach the next. The change
// runs before the outline is written, so it stands on both sides of the diff and the edits alone
// account for the calls.
void runCases(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    AppModel model = testing::shopModel();
    if (c.change) c.change(model);
    std::string text = outline(model);
    for (const auto& [from, to] : c.edits) text = replaced(text, from, to);
    EXPECT_EQ(diffOf(model, text), c.calls) << c.what << "\n" << text;
  }
}

// The base for the edit cases: if the untouched outline gave a call, that call would turn up among
// the results of the edits as well.
TEST(OutlineDiff, UnchangedOutlineGivesNoCallsInEitherLayout) {
  const AppModel model = testing::shopModel();
  EXPECT_EQ(diffOf(model, outline(model)), Calls{});
  EXPECT_EQ(diffOf(model, outline(model, OutlineLayout::Expanded)), Calls{});
}

// Expressions, triggers and step lines are compared without regard to blanks, even where a blank
// moves inside the quoted message of a step. The last case is the exception: the blanks of a
// rule's message are part of its value, so a doubled blank gives a set_rule with the new message.
TEST(OutlineDiff, WhiteSpaceInsideTextsGivesNoCalls) {
  runCases({
      {"formula", {{"total=sum(lines.amount)", "total = sum( lines.amount )"}}, {}},
      {"condition", {{"when total > 0,", "when total>0 ,"}}, {}},
      {"trigger", {{"every week at 08:00", "every   week  at 08:00"}}, {}},
      {"step line", {{"step wait: 0 weeks", "step wait:   0  weeks"}}, {}},
      {"step line without blanks", {{"step wait: 0 weeks", "step wait:0weeks"}}, {}},
      {"step message", {{"\"Hello {customer.name}, your", "\"Hello {customer.name} ,your"}}, {}},
      {"measure", {{"sum(total) of invoice", "sum( total ) of invoice"}}, {}},
      {"filter", {{"when status != \"paid\"", "when status!=\"paid\""}}, {}},
      {"check", {{"count(lines) > 0 else", "count( lines )>0 else"}}, {}},
      {"rule message",
       {{"needs at least", "needs  at least"}},
       {"set_rule {\"entity\":\"invoice\",\"name\":\"has_lines\",\"check\":\"count(lines) > 0\","
        "\"message\":\"an invoice needs  at least one line\"}"}},
  });
}

// Messages in the shapes set_rule stores (trimmed, line breaks as blanks):
// written on the rule's line and read back, each is the model's own again.
TEST(OutlineDiff, RuleMessagesReadBackAsStored) {
  // Several of these hold characters that the rule line itself uses: quotes around the message,
  // the word else before it, backslashes as escapes. A reader that stopped at the first inner
  // quote or dropped a backslash would return another message and so give a set_rule.
  const char* messages[] = {
      "two lines",
      "crlf  end",
      "say \"please\" [now]",
      "back\\slash \\\"quoted\\\"",
      "{braces} and ; and ,",
      "x else \"y\"",
      "\"quoted whole\"",
      "\"",
      "it's",
      "tab\there",
      "# not a comment",
      "caf\u00e9 \u2014 ok",
      "ends \\",
  };
  for (const char* message : messages) {
    AppModel model = testing::shopModel();
    model.entity("invoice")->rules.front().message = message;
    // Both layouts are tried because the message has to survive the writing and the reading of
    // either one.
    for (OutlineLayout layout : {OutlineLayout::Compact, OutlineLayout::Expanded}) {
      EXPECT_EQ(diffOf(model, outline(model, layout)), Calls{}) << message;
    }
  }
}

// A line break that reached a message some other way is written as a blank,
// so the outline offers the message as it would be stored.
TEST(OutlineDiff, ALineBreakInARuleMessageComesBackAsABlank) {
  // The text is not edited here. The call comes from the model alone: its message has a line
  // break, the outline reads back with a blank, and the two differ. The call repeats the unchanged
  // check, as set_rule carries the whole rule.
  AppModel model = testing::shopModel();
  model.entity("invoice")->rules.front().message = "two\nlines";
  EXPECT_EQ(
      diffOf(model, outline(model)),
      Calls{"set_rule {\"entity\":\"invoice\",\"name\":\"has_lines\",\"check\":\"count(lines) "
            "> 0\",\"message\":\"two lines\"}"});
}

// A new name counts as a rename when the kind and the fields still match. Otherwise the old entity
// is removed first, then the new one is set up field by field. The master client gets no set_field
// for its name, because a new master comes with one; the log area does not, so its name is set
// explicitly.
TEST(OutlineDiff, EntityRenames) {
  runCases({
      {"same kind and fields",
       {{"customer [master]", "client [master]"}},
       {R"(rename {"name":"customer","new_name":"client"})"}},
      {"with a changed field",
       {{"customer [master]", "client [master]"}, {"tier[gold|silver]", "tier[gold]"}},
       {R"(remove {"name":"customer"})", R"(set_entity {"name":"client","kind":"master"})",
        R"(set_field {"entity":"client","name":"email","type":"email","required":false})",
        R"(set_field {"entity":"client","name":"phone","type":"phone","required":false})",
        R"(set_ref {"from":"client","to":"region","name":"region","required":false,"many":false})",
        R"(set_field {"entity":"client","name":"tier","type":"choice","options":["gold"],)"
        R"("required":false})"}},
      {"another kind",
       {{"region [master] name*", "area [log] name*"}},
       {R"(remove {"name":"region"})", R"(set_entity {"name":"area","kind":"log"})",
        R"(set_field {"entity":"area","name":"name","type":"text","required":true})"}},
  });
}

// A status field alone is too little to recognise an entity by, so task and job are treated as two
// entities although their states are equal. With no side states, the final state is the last of
// the order, here done.
TEST(OutlineDiff, AnEntityWithOnlyItsStatusIsNeverRenamed) {
  AppModel model("m");
  Entity task("e1", "task", "master", "status");
  task.fields.emplace_back("f2", "status", "status");
  task.states = StatusFlow();
  task.states->order = {"open", "done"};
  model.entities.push_back(task);
  EXPECT_EQ(diffOf(model, "job [master] status(open>done)"),
            (Calls{R"(remove {"name":"task"})", R"(set_entity {"name":"job","kind":"master"})",
                   R"(set_states {"entity":"job","states":["open","done"],"final":["done"]})"}));
}

// A new entity starts with fields that depend on its kind, and the diff works from those. A master
// has a name: writing title instead renames it, and the set_field after that makes it optional, as
// the line has no star.
TEST(OutlineDiff, NewEntitiesAgainstTheirImplicitFields) {
  const AppModel model = testing::shopModel();
  const std::string base = outline(model);
  EXPECT_EQ(
      diffOf(model, base + "\nclient [master] title"),
      (Calls{R"(set_entity {"name":"client","kind":"master"})",
             R"(rename {"name":"client.name","new_name":"title"})",
             R"(set_field {"entity":"client","name":"title","type":"text","required":false})"}));
  // A new document already has number and date. Writing them out, as here, or leaving them out, as
  // in the next check, gives the same single call.
  EXPECT_EQ(diffOf(model, base + "\norder [document] number:auto, date:date"),
            Calls{R"(set_entity {"name":"order","kind":"document"})"});
  EXPECT_EQ(diffOf(model, base + "\norder [document]"),
            Calls{R"(set_entity {"name":"order","kind":"document"})"});
  // A new log starts with its date as a datetime, so the note is the one field left to add.
  EXPECT_EQ(diffOf(model, base + "\nvisit [log] date:datetime, note:long_text"),
            (Calls{R"(set_entity {"name":"visit","kind":"log"})",
                   R"(set_field {"entity":"visit","name":"note","type":"long_text",)"
                   R"("required":false})"}));
}

// A line entity is created by set_lines on its parent, so no set_entity is expected for it. It
// starts with a description, which a first field of another name renames; text has the type and
// the optional state of that field already, so no set_field follows.
TEST(OutlineDiff, NewLineEntities) {
  const AppModel model = testing::shopModel();
  const std::string base = outline(model);
  EXPECT_EQ(diffOf(model, replaced(base, "lines->invoice_line,",
                                   "lines->invoice_line, "
                                   "notes->invoice_note,") +
                              "\ninvoice_note [line of invoice] text"),
            (Calls{R"(set_lines {"entity":"invoice","name":"notes","child":"invoice_note"})",
                   R"(rename {"name":"invoice_note.description","new_name":"text"})"}));
  EXPECT_EQ(diffOf(model, base + "\ninvoice_note [line of invoice] description"),
            Calls{R"(set_lines {"entity":"invoice","name":"lines","child":"invoice_note"})"});
}

// A field is renamed when its new name stands at the same place with the same type; one that also
// moves is set anew and the old one removed. The new field is set before the old one goes, so
// region is not left without fields when its only one is replaced. Turning a formula into a stored
// field runs the other way round, because both use the name total. A renamed status is renamed
// before set_states, whose arguments name the entity and not the field.
TEST(OutlineDiff, FieldChanges) {
  runCases({
      {"rename in place",
       {{"phone:phone", "mobile:phone"}},
       {R"(rename {"name":"customer.phone","new_name":"mobile"})"}},
      {"renamed while moving",
       {{"email:email, phone:phone", "mobile:phone, email:email"}},
       {R"(set_field {"entity":"customer","name":"mobile","type":"phone","required":false})",
        R"(remove {"name":"customer.phone"})"}},
      {"required mark",
       {{"email:email", "email:email*"}},
       {R"(set_field {"entity":"customer","name":"email","type":"email","required":true})"}},
      {"auto on a money field",
       {{"price:money\n", "price:auto\n"}},
       {R"(set_field {"entity":"product","name":"price","type":"integer"})"}},
      {"formula to stored",
       {{"total=sum(lines.amount)", "total:money"}},
       {R"(remove {"name":"invoice.total"})",
        R"(set_field {"entity":"invoice","name":"total","type":"money","required":false})"}},
      {"stored to formula",
       {{"price:money\n", "price=1\n"}},
       {R"(set_formula {"entity":"product","name":"price","formula":"1"})"}},
      {"link many",
       {{"region->region", "region->region[]*"}},
       {R"(set_ref {"from":"customer","to":"region","name":"region","required":true,"many":true})"}},
      {"removed field", {{", phone:phone", ""}}, {R"(remove {"name":"customer.phone"})"}},
      {"the only field replaced",
       {{"region [master] name*", "region [master] code:email"}},
       {R"(set_field {"entity":"region","name":"code","type":"email","required":false})",
        R"(remove {"name":"region.name"})"}},
      {"status renamed",
       {{"status(draft>sent>paid|cancelled)", "stage(draft>sent>paid|cancelled)"}},
       {R"(rename {"name":"invoice.status","new_name":"stage"})"}},
      {"status renamed and changed",
       {{"status(draft>sent>paid|cancelled)", "stage(draft>sent>paid)"}},
       {R"(rename {"name":"invoice.status","new_name":"stage"})",
        R"(set_states {"entity":"invoice","states":["draft","sent","paid"],"final":["paid"]})"}},
      {"lines renamed",
       {{"lines->invoice_line", "items->invoice_line"}},
       {R"(rename {"name":"invoice.lines","new_name":"items"})"}},
  });
}

// Removing an entity must give one call, with none for the lines, links and summary that go with
// it.
TEST(OutlineDiff, ARemovedEntityTakesItsLinesSummariesAndLinksAlong) {
  const AppModel model = testing::shopModel();
  std::string text = outline(model);
  const std::size_t from = text.find("invoice [document]");
  // Cuts from the invoice's header up to the payment's, with whatever stands between them. If the
  // invoice header were not found, erase would throw, so a changed outline cannot slip through
  // unnoticed.
  text.erase(from, text.find("payment [log]") - from);
  text = replaced(text, ", invoice->invoice", "");
  // Without a length, erase takes everything from the summary to the end of the text.
  text.erase(text.find("\nsummary revenue"));
  EXPECT_EQ(diffOf(model, text), Calls{R"(remove {"name":"invoice"})"});
}

// For an entity with line items, master in the text against document in the model is not taken as
// a change. A change to log still is, which shows that the kind is compared at all.
TEST(OutlineDiff, AMasterGivenLineItemsIsLeftADocument) {
  AppModel model = testing::shopModel();
  Entity& customer = *model.entity("customer");
  customer.kind = EntityKind::Document;
  // Line items need both halves: a lines field on the parent that targets the child by name, and a
  // line entity that names its parent.
  Field notes(model.newId("f"), "notes", "lines");
  notes.target = "customer_note";
  customer.fields.push_back(notes);
  Entity note(model.newId("e"), "customer_note", "line", "", "customer");
  note.fields.emplace_back(model.newId("f"), "description", "text");
  model.entities.push_back(note);
  const std::string text = outline(model);
  EXPECT_EQ(diffOf(model, replaced(text, "customer [document]", "customer [master]")), Calls{});
  EXPECT_EQ(diffOf(model, replaced(text, "customer [document]", "customer [log]")),
            Calls{R"(set_entity {"name":"customer","kind":"log"})"});
}

// In the first two cases the email edit is the only change. A second call, for tier, would mean
// that options which the outline spells in another way than the model had been mistaken for an
// edit. The last case makes sure that a real change of options is still found.
TEST(OutlineDiff, ChoiceOptionsComparedInTheirNormalSpelling) {
  runCases({
      {"options as stored",
       {{"email:email", "email:email*"}},
       {R"(set_field {"entity":"customer","name":"email","type":"email","required":true})"},
       [](AppModel& m) {
         m.entity("customer")->field("tier")->options = {{"Gold", "Silver Plus"}};
       }},
      {"quoted options",
       {{"email:email", "email:email*"}},
       {R"(set_field {"entity":"customer","name":"email","type":"email","required":true})"},
       [](AppModel& m) {
         m.entity("customer")->field("tier")->options = {{"Size [L]", "X"}};
       }},
      {"a changed option",
       {{"tier[gold|silver]", "tier[gold|bronze]"}},
       {R"(set_field {"entity":"customer","name":"tier","type":"choice",)"
        R"("options":["gold","bronze"],"required":false})"}},
  });
}

// Dropping the status from the field list removes the field. A changed flow is sent whole in one
// set_states, where the final states are the last of the order and the side states: a>b>c|x gives
// c and x. The transition lines stay as they were and give no calls.
TEST(OutlineDiff, States) {
  runCases({
      {"dropped",
       {{", status(draft>sent>paid|cancelled)", ""}},
       {R"(remove {"name":"invoice.status"})"}},
      {"changed",
       {{"status(draft>sent>paid|cancelled)", "status(a>b>c|x)"}},
       {R"(set_states {"entity":"invoice","states":["a","b","c"],"final":["c","x"]})"}},
  });
}

// Lists, views and transitions are sent whole, so a part that the new line leaves out arrives as
// an empty value: the view loses its filter, and a list "as derived" has no columns, sort or
// grouping. Things that belong to an entity are removed under its name, as in invoice.send.
TEST(OutlineDiff, TransitionsRulesListsAndViews) {
  runCases({
      {"named like an automatic transition",
       {{"  transition send:", "  transition mark_paid: sent>paid\n  transition send:"}},
       {R"(set_transition {"entity":"invoice","name":"mark_paid","from":"sent","to":"paid",)"
        R"("when":"","require":[]})"}},
      {"removed transition and rule",
       {{"  transition send: draft>sent when total > 0, requires customer\n", ""},
        {"  rule has_lines: count(lines) > 0 else \"an invoice needs at least one line\"\n", ""}},
       {R"(remove {"name":"invoice.send"})", R"(remove {"name":"invoice.has_lines"})"}},
      {"list",
       {{"list: number, date, customer, total; sort -date", "list: as derived"}},
       {R"(set_list {"entity":"invoice","columns":[],"sort":"","group_by":""})"}},
      {"view",
       {{"view unpaid: number, customer, total; when status != \"paid\"; sort date",
         "view unpaid [board]: number; sort -date; group by customer; on home"}},
       {R"(set_view {"entity":"invoice","name":"unpaid","kind":"board","filter":"",)"
        R"("columns":["number"],"sort":"-date","group_by":"customer","home":true})"}},
  });
}

// Steps are matched by position and counted from 1. With s1 s2 s3 in the model and s1 t2 in the
// text, step 2 is set and step 3 gets an empty action, which takes it away; extra lines are set as
// steps 3 and 4. Two cases cut or lengthen a line, so that one text begins with the other: they
// must still count as different.
TEST(OutlineDiff, AutomationsAndSteps) {
  auto threeSteps = [](AppModel& m) {
    Automation& a = *m.entity("invoice")->automation("remind_customer");
    AutomationStep wait("wait");
    // The outline writes 60 minutes as "1 hour", the text that the case using this model replaces.
    wait.minutes = 60;
    a.steps.push_back(wait);
  };
  runCases({
      {"paused",
       {{"automation remind_customer:", "automation remind_customer (off):"}},
       {R"(set_automation {"entity":"invoice","name":"remind_customer","on":"entered sent",)"
        R"("when":"","paused":true})"}},
      {"schedule in another spelling", {{"every week at 08:00", "every week at 8:00"}}, {}},
      {"a step line that stops short of the model's",
       {{"step wait: 0 weeks", "step wait: 0"}},
       {R"(set_step {"automation":"invoice.remind_customer","n":2,"action":"wait",)"
        R"("wait":"0","when":""})"}},
      {"a step line that goes on past the model's",
       {{"step wait: 0 weeks", "step wait: 0 weeks on"}},
       {R"(set_step {"automation":"invoice.remind_customer","n":2,"action":"wait",)"
        R"("wait":"0 weeks on","when":""})"}},
      {"s1 s2 s3 against s1 t2",
       {{"    step wait: 0 weeks\n    step wait: 1 hour\n", "    step wait: 2 days\n"}},
       {R"(set_step {"automation":"invoice.remind_customer","n":2,"action":"wait",)"
        R"("wait":"2 days","when":""})",
        R"(set_step {"automation":"invoice.remind_customer","n":3,"action":""})"},
       threeSteps},
      {"s1 s2 against s1 s2 s3 s4",
       {{"    step wait: 0 weeks\n",
         "    step wait: 0 weeks\n    step ask to customer.email when total > 5: \"Pay "
         "\\\"now\\\"?\" "
         "choose status\n    step create payment: amount = total\n"}},
       {R"(set_step {"automation":"invoice.remind_customer","n":3,"action":"ask",)"
        R"("message":"Pay \"now\"?","choose":"status","expects":"","to":"customer.email",)"
        R"("when":"total > 5"})",
        R"(set_step {"automation":"invoice.remind_customer","n":4,"action":"create",)"
        R"("entity":"payment","values":"amount = total","when":""})"}},
  });
}

// A chart that is not written follows from the grouping: bar with one, number without. A summary
// under a new name is removed and set again, not renamed. The R"j( literals need their own
// delimiter because the measure has a bracket followed by a quote, which would end a plain raw
// string.
TEST(OutlineDiff, Summaries) {
  runCases({
      {"grouped without a chart",
       {{"summary revenue: sum(total) of invoice",
         "summary revenue: sum(total) of invoice; by status"}},
       {R"j(set_summary {"name":"revenue","entity":"invoice","measure":"sum(total)",)j"
        R"("group_by":"status","filter":"","chart":"bar"})"}},
      {"removed, and new without grouping",
       {{"summary revenue: sum(total) of invoice", "summary sales: sum(total) of invoice"}},
       {R"(remove {"name":"summary.revenue"})",
        R"j(set_summary {"name":"sales","entity":"invoice","measure":"sum(total)",)j"
        R"("group_by":"","filter":"","chart":"number"})"}},
  });
}

// A field's note stands above its entity and names the field, so an edit that renames the field
// must rename it in the note line too. The rename then carries the note along, and no set_note
// follows. A note taken out of the text is cleared with an empty one.
TEST(OutlineDiff, Notes) {
  auto noted = [](AppModel& m) { m.entity("customer")->field("phone")->note = "office line"; };
  runCases({
      {"note taken off a field",
       {{"# phone: office line\n", ""}},
       {R"(set_note {"name":"customer.phone","note":""})"},
       noted},
      {"renamed field keeps its note",
       {{"# phone: office line\n", "# mobile: office line\n"}, {"phone:phone", "mobile:phone"}},
       {R"(rename {"name":"customer.phone","new_name":"mobile"})"},
       noted},
      {"app, entity, view and summary notes",
       {{"app shop\n", "app shop\n# the shop\n\n"},
        {"region [master]", "# where\nregion [master]"},
        {"  view by_status", "  # the board\n  view by_status"},
        {"summary revenue", "# money in\nsummary revenue"}},
       {R"(set_note {"name":"app","note":"the shop"})",
        R"(set_note {"name":"region","note":"where"})",
        R"(set_note {"name":"invoice.by_status","note":"the board"})",
        R"(set_note {"name":"summary.revenue","note":"money in"})"}},
      // Each note alone on an entity that the edit changes in nothing else.
      {"transition note",
       {{"  transition send", "  # the first move\n  transition send"}},
       {R"(set_note {"name":"invoice.send","note":"the first move"})"}},
      {"rule note",
       {{"  rule has_lines", "  # a check\n  rule has_lines"}},
       {R"(set_note {"name":"invoice.has_lines","note":"a check"})"}},
      {"list note",
       {{"  list:", "  # the list\n  list:"}},
       {R"(set_note {"name":"invoice.list","note":"the list"})"}},
      {"automation note",
       {{"  automation remind_customer", "  # the reminder\n  automation remind_customer"}},
       {R"(set_note {"name":"invoice.remind_customer","note":"the reminder"})"}},
      {"a line entity's field note",
       {{"invoice_line [line", "# qty: how many\ninvoice_line [line"}},
       {R"(set_note {"name":"invoice_line.qty","note":"how many"})"}},
      {"a note taken off the status field and one kept on a field after it",
       {{"# status: where it stands\n", ""}},
       {R"(set_note {"name":"invoice.status","note":""})"},
       [](AppModel& m) {
         // Both notes are in the model and the text, and the edit takes out the status one. A call
         // for the date would mean that its note had been compared with that of another field.
         m.entity("invoice")->field("status")->note = "where it stands";
         m.entity("invoice")->field("date")->note = "when";
       }},
  });
}

// Turning the payment into a line of the invoice gives no set_entity. The second case shows that a
// change between other kinds does.
TEST(OutlineDiff, KindChangesToOrFromLineGiveNoCall) {
  runCases({
      {"to line", {{"payment [log]", "payment [line of invoice]"}}, {}},
      {"master to document",
       {{"product [master]", "product [document]"}},
       {R"(set_entity {"name":"product","kind":"document"})"}},
  });
}

// The first line alone could be read, and diffing it would propose to remove the shop's entities.
// An outline with an error therefore gives no calls.
TEST(OutlineDiff, AnOutlineWithProblemsIsNeverDiffed) {
  const AppModel model = testing::shopModel();
  const ParsedOutline parsed = parseOutline("client [master] name\nnonsense here");
  // Has to hold before the next check means anything, since that one is about outlines with
  // errors.
  ASSERT_FALSE(parsed.errors.empty());
  EXPECT_EQ(outlineDiff(model, parsed), std::vector<OpCall>{});
  const OutlineEdit edit = mergeOutlineText(model, model, "client [master] name\nnonsense here");
  // The merge reports the problem by the line of the text, counted from 1, and gives no ops
  // either.
  EXPECT_EQ(edit.problems, Calls{"line 2: expected \"name [master|document|log] fields\""});
  EXPECT_EQ(edit.merge.ops, std::vector<OpCall>{});
}

}  // namespace
}  // namespace corvanta
