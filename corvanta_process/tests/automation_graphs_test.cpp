/*
 * Pins down the workflow JSON that automations are turned into: node order, edge order, exact
 * config text and the extra workflow for a schedule. Small helpers flatten a definition into lists
 * of node ids and edge texts, which the tests compare whole, so a changed order fails as well as a
 * changed value. Order counts because the process compares a built graph's text with the stored
 * one to decide whether to register it again. The last test runs all built graphs through the
 * definition validator.
 */
#include "corvanta_process/automation_graphs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "stenza/definition_validator.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::fnAst;
using testing::intAst;
using testing::opAst;
using testing::pathAst;
using testing::shopModel;
using testing::strAst;

// Gives the ids in the order the definition holds them, which is the order they were built in and
// not alphabetical.
std::vector<std::string> graphNodeIds(const Json& definition) {
  std::vector<std::string> ids;
  for (const auto& [id, node] : definition.at("nodes").items()) ids.push_back(id);
  return ids;
}

// Writes an edge as from>to:handle, so "s1_answer>done:refused" is the edge taken when the answer
// is not an approval.
std::vector<std::string> graphEdgeTexts(const Json& definition) {
  std::vector<std::string> edges;
  for (const Json& edge : definition.at("edges")) {
    edges.push_back(edge.at("from").get<std::string>() + ">" + edge.at("to").get<std::string>() +
                    ":" + edge.at("handle").get<std::string>());
  }
  return edges;
}

// Id and name differ on purpose for the checks: configs carry "e1", while descriptions, metadata
// and actors carry "order".
Entity orderEntity() {
  Entity entity("e1", "order", "document", "Order");
  return entity;
}

// Two steps that between them cover most wiring: a question that can be refused, then an update
// behind a condition.
Automation confirmAutomation() {
  Automation automation("a4", "confirm", "created");
  AutomationStep ask("ask");
  // A message mixes plain text with formula parts; a part keeps both its parsed form and the text
  // it was written as.
  ask.message = {Json("Confirm "), Json{{"ast", pathAst({"f2"})}, {"text", "number"}}};
  ask.choose = "f3";
  automation.steps.push_back(ask);
  AutomationStep update("update");
  update.when = opAst(">", pathAst({"f4"}), intAst(10));
  update.whenText = "qty > 10";
  update.values.push_back(StepValue{"f3", strAst("big"), "\"big\""});
  automation.steps.push_back(update);
  return automation;
}

// The runtime's own node types plus the ones the application registers.
stenza::DefinitionValidator graphValidator() {
  return stenza::DefinitionValidator(
      [] {
        return std::set<std::string>{"NOOP",           "SWITCH",           "DELAY",
                                     "WAIT_FOR_EVENT", "SCHEDULE_TRIGGER", "RECORD_CHECK",
                                     "RECORD_UPDATE",  "RECORD_CREATE",    "NOTIFY",
                                     "RECORD_TEXT",    "RECORD_WAIT",      "AUTOMATION_TICK"};
      },
      [] { return std::vector<stenza::NodeTypeRulesPtr>{}; });
}

// The ask step becomes three nodes, for the text, the wait and the answer, and the condition of
// step 2 gets a node of its own before s2.
TEST(AutomationGraphsTest, AskThenConditionalUpdateWiresInOrder) {
  const Json definition = automationGraph(orderEntity(), confirmAutomation());
  EXPECT_EQ(
      graphNodeIds(definition),
      (std::vector<std::string>{"start", "s1_text", "s1", "s1_answer", "s2_when", "s2", "done"}));
  // Edges appear as they are wired. A refusal goes to done at once, while approved stays open
  // until the next step's first node exists. At the end s2 and the false side of its condition
  // both join done.
  EXPECT_EQ(graphEdgeTexts(definition),
            (std::vector<std::string>{"start>s1_text:default", "s1_text>s1:default",
                                      "s1>s1_answer:default", "s1_answer>done:refused",
                                      "s1_answer>s2_when:approved", "s2_when>s2:true",
                                      "s2>done:default", "s2_when>done:false"}));
}

// Compares serialized text because sync() does so too: a reordered key would make every stored
// workflow look changed.
TEST(AutomationGraphsTest, KeysAndNodeConfigsAreInFixedOrder) {
  const Json definition = automationGraph(orderEntity(), confirmAutomation());
  std::vector<std::string> keys;
  for (const auto& [key, value] : definition.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "name", "description", "inputs",
                                            "nodes", "edges", "metadata"}));
  const Json& nodes = definition.at("nodes");
  EXPECT_EQ(base::dumpCompact(nodes.at("start")),
            R"({"type":"NOOP","label":"automation confirm: on created"})");
  EXPECT_EQ(base::dumpCompact(nodes.at("done")), R"({"type":"NOOP"})");
  // The raw string needs its own delimiter here, since the label ends in a parenthesis followed by
  // a quote, which would close a plain one.
  EXPECT_EQ(base::dumpCompact(nodes.at("s1_text")),
            R"x({"type":"RECORD_TEXT","label":"step 1: ask (the question)","config":)x"
            R"({"entity":"e1","record":"${inputs.record}","automation":"automation:order.confirm",)"
            R"("message":["Confirm ",{"ast":{"k":"path","s":["f2"]},"text":"number"}],)"
            R"("choose":"f3"}})");
  // The wait is keyed by the message that s1_text produced, which ties an answer to this one
  // question.
  EXPECT_EQ(base::dumpCompact(nodes.at("s1")),
            R"x({"type":"WAIT_FOR_EVENT","label":"step 1: ask (the answer)","config":)x"
            R"({"eventType":"corvanta.answer","correlationKey":"${steps.s1_text.message}"}})");
  // Only the match on true leads to approved; every other value falls to the default, refused.
  EXPECT_EQ(base::dumpCompact(nodes.at("s1_answer")),
            R"({"type":"SWITCH","label":"step 1: ask: approved?","config":)"
            R"({"expression":"${steps.s1.event.approved}",)"
            R"("cases":[{"match":"true","handle":"approved"}],"default":"refused"}})");
  // The label shows the condition as written, not its parsed form.
  EXPECT_EQ(nodes.at("s2_when").at("label"), "when qty > 10");
  EXPECT_EQ(base::dumpCompact(nodes.at("s2").at("config").at("values")),
            R"([{"field":"f3","value":{"k":"str","v":"big"},"text":"\"big\""}])");
  EXPECT_EQ(definition.at("description"), "order.automation confirm: on created");
  // Only the record is required; a run can be given without entity, event or seq.
  EXPECT_EQ(base::dumpCompact(definition.at("inputs")),
            R"([{"name":"record","type":"integer","required":true},)"
            R"({"name":"entity","type":"string","required":false},)"
            R"({"name":"event","type":"string","required":false},)"
            R"({"name":"seq","type":"integer","required":false}])");
  // sync() picks out its own workflows by this source and joins the two names to "order.confirm".
  EXPECT_EQ(base::dumpCompact(definition.at("metadata")),
            R"({"source":"corvanta","entity":"order","automation":"confirm"})");
}

// Without steps both end nodes are still there, joined by a single edge.
TEST(AutomationGraphsTest, NoStepsGivesStartToDone) {
  const Json definition = automationGraph(orderEntity(), Automation("a9", "idle", "updated"));
  EXPECT_EQ(graphNodeIds(definition), (std::vector<std::string>{"start", "done"}));
  EXPECT_EQ(graphEdgeTexts(definition), (std::vector<std::string>{"start>done:default"}));
}

// An unknown action adds no node, but its condition stays. So s2_when exists without an s2, and
// both its true and its false side lead to s3; the false side of s1_when skips only s1 and goes on
// to s2_when.
TEST(AutomationGraphsTest, ConditionsInARowAndUnknownActionsJoinTheirFalseEnds) {
  Automation automation("a5", "chain", "updated");
  for (const char* action : {"notify", "archive"}) {
    AutomationStep step(action);
    step.when = pathAst({"f2"});
    step.whenText = "flag";
    automation.steps.push_back(step);
  }
  AutomationStep wait("wait");
  automation.steps.push_back(wait);
  const Json definition = automationGraph(orderEntity(), automation);
  EXPECT_EQ(graphNodeIds(definition),
            (std::vector<std::string>{"start", "s1_when", "s1", "s2_when", "s3", "done"}));
  EXPECT_EQ(graphEdgeTexts(definition),
            (std::vector<std::string>{"start>s1_when:default", "s1_when>s1:true",
                                      "s1>s2_when:default", "s1_when>s2_when:false",
                                      "s2_when>s3:true", "s2_when>s3:false", "s3>done:default"}));
  // A wait given neither minutes nor a formula becomes a delay of zero.
  EXPECT_EQ(base::dumpCompact(definition.at("nodes").at("s3")),
            R"({"type":"DELAY","label":"step 3: wait","config":{"durationMs":0}})");
}

// When a conditional ask is the last step, three ends reach done in a fixed order: refused as soon
// as the answer node is wired, then approved, then the condition's false side.
TEST(AutomationGraphsTest, AskWithConditionLeavesApprovedThenFalseOpen) {
  Automation automation("a6", "check", "created");
  AutomationStep ask("ask");
  ask.when = pathAst({"f2"});
  ask.whenText = "flag";
  ask.expects = {"f3", "f4"};
  ask.to = strAst("a@b.c");
  automation.steps.push_back(ask);
  const Json definition = automationGraph(orderEntity(), automation);
  EXPECT_EQ(graphEdgeTexts(definition),
            (std::vector<std::string>{"start>s1_when:default", "s1_when>s1_text:true",
                                      "s1_text>s1:default", "s1>s1_answer:default",
                                      "s1_answer>done:refused", "s1_answer>done:approved",
                                      "s1_when>done:false"}));
  // The two optional keys, expects and to, are in the config because the step sets them; the
  // confirm automation sets neither and its config has neither.
  const Json& config = definition.at("nodes").at("s1_text").at("config");
  EXPECT_EQ(base::dumpCompact(config.at("expects")), R"(["f3","f4"])");
  EXPECT_EQ(base::dumpCompact(config.at("to")), R"({"k":"str","v":"a@b.c"})");
}

// A wait with an until formula becomes a RECORD_WAIT that carries the formula and its text, where
// one without becomes a DELAY.
TEST(AutomationGraphsTest, WaitUntilBecomesARecordWait) {
  Automation automation("a7", "remind", "created");
  AutomationStep wait("wait");
  wait.until = pathAst({"f5"});
  wait.untilText = "due";
  automation.steps.push_back(wait);
  AutomationStep create("create");
  create.target = "e9";
  automation.steps.push_back(create);
  const Json definition =
      automationGraph(Entity("e2", "invoice", "document", "Invoice"), automation);
  const Json& nodes = definition.at("nodes");
  EXPECT_EQ(
      base::dumpCompact(nodes.at("s1")),
      R"({"type":"RECORD_WAIT","label":"step 1: wait until due","config":)"
      R"({"entity":"e2","record":"${inputs.record}","automation":"automation:invoice.remind",)"
      R"("until":{"k":"path","s":["f5"]},"text":"due"}})");
  // A create step without values still writes an empty list, and its target is the entity's id.
  EXPECT_EQ(
      base::dumpCompact(nodes.at("s2").at("config")),
      R"({"entity":"e2","record":"${inputs.record}","automation":"automation:invoice.remind",)"
      R"("target":"e9","values":[]})");
}

// A scheduled automation gives two workflows: the main one and, right after it, one that only
// ticks and names the main one to start.
TEST(AutomationGraphsTest, ShopModelGivesTickWorkflowAfterItsMainOne) {
  const AppModel model = shopModel();
  const Json graphs = automationGraphs(model);
  std::vector<std::string> names;
  for (const auto& [name, definition] : graphs.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"cv_a29", "cv_a30", "cv_a30_tick"}));
  const Json& tick = graphs.at("cv_a30_tick");
  EXPECT_EQ(base::dumpCompact(tick.at("nodes").at("tick")),
            R"({"type":"SCHEDULE_TRIGGER","config":{"cron":"0 8 * * 1","missed":"once"}})");
  const Json& start = tick.at("nodes").at("start");
  EXPECT_EQ(start.at("type"), "AUTOMATION_TICK");
  std::vector<std::string> keys;
  for (const auto& [key, value] : start.at("config").items()) keys.push_back(key);
  // The order of these keys is part of the stored text, so it is checked apart from their values.
  EXPECT_EQ(keys, (std::vector<std::string>{"entity", "automation", "workflow", "when", "text",
                                            "scheduledFor"}));
  // Refers to the main workflow by its name, which must be among the names built above.
  EXPECT_EQ(start.at("config").at("workflow"), "cv_a30");
  EXPECT_EQ(start.at("config").at("automation"), "automation:invoice.weekly_overdue");
  EXPECT_EQ(base::dumpCompact(tick.at("inputs")),
            R"([{"name":"trigger","type":"object","required":false}])");
  EXPECT_EQ(graphEdgeTexts(tick), (std::vector<std::string>{"tick>start:default"}));
  EXPECT_TRUE(tick.at("description").get<std::string>().ends_with(" (the schedule)"));
  // Building from a second, fresh model must give the same text; otherwise sync() would register
  // the workflows again without a change.
  EXPECT_EQ(base::dumpCompact(automationGraphs(shopModel())), base::dumpCompact(graphs));
}

TEST(AutomationGraphsTest, PausedOrUnreadableSchedulesGetNoTickWorkflow) {
  AppModel model = shopModel();
  Entity* invoice = nullptr;
  // The pointer stays good for the whole test because no entity is added to the model after this
  // loop.
  for (Entity& entity : model.entities) {
    if (entity.name == "invoice") invoice = &entity;
  }
  ASSERT_NE(invoice, nullptr);
  Automation& weekly = invoice->automations.at(1);
  // Pausing takes away only the tick workflow. The main one is still built, and matching() is what
  // keeps a paused automation from firing on events.
  weekly.paused = true;
  EXPECT_FALSE(automationGraphs(model).contains("cv_a30_tick"));
  EXPECT_TRUE(automationGraphs(model).contains("cv_a30"));
  weekly.paused = false;
  // A schedule text that cannot be read is treated like none: no tick workflow, and no exception.
  weekly.every = "whenever it rains";
  EXPECT_FALSE(automationGraphs(model).contains("cv_a30_tick"));
  // For this automation the result is JSON null even though the cron text given is well formed.
  EXPECT_TRUE(scheduleGraph(*invoice, invoice->automations.at(0), "* * * * *").is_null());
}

// Adds an automation with every action, each behind a condition, so that all kinds of nodes and
// open ends go through the validator together.
TEST(AutomationGraphsTest, EveryBuiltDefinitionValidates) {
  AppModel model = shopModel();
  Entity order = orderEntity();
  order.automations.push_back(confirmAutomation());
  Automation all("a8", "all", "updated");
  // Wait comes twice so that both forms are covered: the first keeps its five minutes, the last is
  // given a formula after the loop.
  for (const char* action : {"update", "create", "notify", "ask", "wait", "wait"}) {
    AutomationStep step(action);
    step.when = pathAst({"f2"});
    step.whenText = "flag";
    step.target = "e1";
    step.minutes = 5;
    all.steps.push_back(step);
  }
  all.steps.back().until = fnAst("today", Json::array());
  all.steps.back().untilText = "today()";
  // Stores a copy, so the last step's formula has to be set before this line; the same goes for
  // the order entity below.
  order.automations.push_back(all);
  model.entities.push_back(order);
  const stenza::DefinitionValidator validator = graphValidator();
  const Json graphs = automationGraphs(model);
  // Three workflows come from the shop model, as the schedule test lists them, and two from the
  // order entity's automations, neither of which has a schedule.
  EXPECT_EQ(graphs.size(), 5U);
  for (const auto& [name, definition] : graphs.items()) {
    // Validates the serialized text, the form in which a graph is registered.
    const stenza::DefinitionValidation result =
        validator.validateText(base::dumpCompact(definition));
    EXPECT_TRUE(result.isValid()) << name << ": " << base::dumpCompact(definition);
    // Adds each finding as a failure of its own, so the output names the cause as well as the
    // definition.
    for (const auto& finding : result.errors) ADD_FAILURE() << name << ": " << finding.toString();
  }
}

}  // namespace
}  // namespace corvanta
