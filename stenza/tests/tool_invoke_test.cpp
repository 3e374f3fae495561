/*
 * Runs TOOL_INVOKE nodes against tools stored in the database and checks what comes out. Some
 * tests call the executor directly with a hand-made context and compare a one-line outcome; others
 * register a calling workflow, run it and read its outputs, logs and links. A tool backed by a
 * primitive runs inside the calling node, while one backed by a workflow starts a child run that
 * the parent waits for. The run loop has to be driven before such a child's result reaches its
 * parent.
 */
#include <gtest/gtest.h>

#include "stenza/schema.h"
#include "stenza/tool_registry.h"
#include "stenza/workflow_rows.h"
#include "support/child_run_fixture.h"
#include "support/executor_runs.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

// "ECHO" completes with its node's id and its config as written.
class EchoExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "ECHO"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    // Both forms are reported: "config" shows what the tool passed on before placeholders are
    // resolved, "to" shows one entry after resolving. A tool without "to" reports null there.
    return CompletedResult{Json{{"node", context.node.id},
                                {"config", context.node.config},
                                {"to", context.resolvedConfig("to").value_or(Json())}}};
  }
};

class ThrowingExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "THROWS"; }
  NodeExecutorResult execute(const ExecutorContext&) override {
    // Leaves by exception instead of returning a failed result, to check that the invoking node
    // turns it into an "internal" failure carrying this text.
    throw std::runtime_error("disk full");
  }
};

// Offers two routes to a tool: invoke() calls the executor alone, and addCaller() builds a
// workflow that is then run through the runtime.
class ToolInvokeTest : public testing::ChildRunFixture {
 protected:
  void SetUp() override {
    boot({std::make_shared<EchoExecutor>(), std::make_shared<ThrowingExecutor>()});
    // The run that hand-made contexts name, for rows that refer to it.
    addFlow("host", R"("n":{"type":"NOOP"})");
    // The "host" workflow is registered first because this instance row names it as its
    // definition. The row's id is the one invoke() puts into its contexts.
    _runtime->database().insert(
        tables::workflowInstances(),
        WorkflowInstancesCompanion::insert(testId("parent"), testId("host"), _clock.now())
            .values());
  }

  // Writes the row straight into the table, so a test can store a tool whose backing does not
  // exist, as "ghost" and "orphan" do. The bound config and the parameters are passed as JSON
  // text.
  void addTool(const std::string& id, const std::string& name, const std::string& kind,
               const std::string& ref, const std::string& bound,
               const std::string& parameters = "[]") {
    _runtime->database().insert(tables::toolDefinitions(),
                                {{"id", testId(id)},
                                 {"display_name", name},
                                 {"llm_description", std::string("A tool")},
                                 {"backing_kind", kind},
                                 {"backing_ref", ref},
                                 {"bound_config_json", bound},
                                 {"parameter_schema_json", parameters},
                                 {"created_at", std::int64_t{1}},
                                 {"updated_at", std::int64_t{1}}});
  }
  // Returns the outcome as one line, such as "completed default {...}" or "failed notFound ...",
  // so a case can compare status, code and message at once.
  std::string invoke(const Json& config, const Json& inputs = Json::object()) {
    ExecutorContext context = testing::contextFor("TOOL_INVOKE", config, inputs);
    context.instanceId = testId("parent");
    // Each call gets its own activation id, act0, act1 and so on, so the calls of one test do not
    // share an activation under the same parent run.
    context.activationId = testId("act" + std::to_string(_calls++));
    context.approvals = &_runtime->approvals();
    context.waits = &_runtime->waits();
    return testing::run(*_runtime->executors().get("TOOL_INVOKE"), context);
  }
  // A parent whose node "t" invokes the tool with the given args.
  void addCaller(const std::string& name, const std::string& toolId, const std::string& args,
                 const std::string& more = "", const std::string& edges = "") {
    // The args are pasted in as raw JSON, and "more" follows the node's closing brace, so it has
    // to begin with a comma. The output "got" is the whole output of node "t", which lets tests
    // read what the tool returned.
    addFlow(name,
            R"("t":{"type":"TOOL_INVOKE","config":{"toolId":")" + testId(toolId) + R"(","args":)" +
                args + "}}" + more,
            edges, R"([{"name":"got","from":"${steps.t}"}])");
  }

  int _calls = 0;
};

TEST_F(ToolInvokeTest, ArgumentsAndToolsAreCheckedWithExactTexts) {
  // "Mailer" binds to and from, and offers subject and body to the caller. The cases below rely on
  // that split between bound values and parameters.
  addTool("mail", "Mailer", "primitive", "ECHO", R"({"to":"ops@example.com","from":"bot"})",
          R"([{"name":"subject","type":"string","enum":["a","b"]},{"name":"body"}])");
  addTool("ghost", "Ghost", "primitive", "NO_SUCH_TYPE", "{}");
  addTool("orphan", "Orphan", "workflow", "missing-flow", "{}");
  addTool("thrower", "Thrower", "primitive", "THROWS", "{}");
  addTool("gate", "Gate", "primitive", "APPROVAL_GATE", "{}");
  addTool("stop", "Stopper", "primitive", "STOP_ERROR", R"({"message":"nope","code":"x.y"})");
  addTool("secret", "Keyed", "primitive", "ECHO", R"({"to":"${secrets.SMTP}"})");
  const std::string mail = testId("mail");
  // The outcome is the exact line invoke() returns, so a changed wording or error code fails the
  // case.
  struct Case {
    Json config;
    std::string outcome;
  };
  // The order of checks shows in the cases. Args from, cc and to touch two bound values and one
  // unknown name, yet the failure names just "from, to", so overriding is checked before unknown
  // parameters. Names are listed in the order of the args, not of the bound config. Leaving out
  // every parameter is accepted, and a primitive that returns a waiting result fails the node.
  const std::vector<Case> cases{
      {Json::object(), "failed invalidConfig TOOL_INVOKE requires a non-empty \"toolId\" config"},
      {Json{{"toolId", testId("none")}},
       "failed notFound TOOL_INVOKE: no tool registered with id \"" + testId("none") + "\""},
      {Json{{"toolId", mail}, {"args", Json{1}}},
       "failed invalidConfig TOOL_INVOKE \"args\" must be a map"},
      {Json{{"toolId", mail}, {"args", Json{{"from", "me"}, {"cc", 1}, {"to", "you"}}}},
       "failed invalidConfig TOOL_INVOKE: args cannot override values bound by tool \"Mailer\": "
       "from, to"},
      {Json{{"toolId", mail}, {"args", Json{{"cc", 1}, {"subject", "a"}, {"bcc", 2}}}},
       "failed invalidConfig TOOL_INVOKE: tool \"Mailer\" has no parameter(s) cc, bcc"},
      // Parameter types and enumerations are not checked here.
      {Json{{"toolId", mail}, {"args", Json{{"subject", 7}}}},
       R"(completed default {"node":"tool:n1:)" + mail +
           R"(","config":{"to":"ops@example.com","from":"bot","subject":7},"to":"ops@example.com"})"},
      {Json{{"toolId", mail}},
       R"(completed default {"node":"tool:n1:)" + mail +
           R"(","config":{"to":"ops@example.com","from":"bot"},"to":"ops@example.com"})"},
      {Json{{"toolId", testId("ghost")}},
       "failed notFound TOOL_INVOKE: no executor registered for primitive \"NO_SUCH_TYPE\" (tool "
       "Ghost)"},
      {Json{{"toolId", testId("orphan")}},
       "failed notFound TOOL_INVOKE: no workflow registered with name or id \"missing-flow\" "
       "(tool Orphan)"},
      {Json{{"toolId", testId("thrower")}},
       "failed internal TOOL_INVOKE execution threw for \"Thrower\": disk full"},
      {Json{{"toolId", testId("gate")}},
       "failed internal TOOL_INVOKE: primitive backing \"APPROVAL_GATE\" returned WaitingResult. "
       "Async primitives (APPROVAL_GATE, WAIT_FOR_EVENT, etc.) cannot back a tool. The tool "
       "editor sheet should be filtering these out; if you see this at runtime the tool was "
       "authored before the filter shipped."},
      {Json{{"toolId", testId("stop")}}, "failed denied [x.y] nope"},
      {Json{{"toolId", testId("secret")}},
       "failed invalidConfig [secret.unresolved] TOOL_INVOKE: \"Keyed\" needs a secret it cannot "
       "get: ${secrets.SMTP} could not be resolved: no SecretResolver is configured"},
  };
  for (const Case& c : cases) {
    // Names the config in a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.config.dump());
    EXPECT_EQ(invoke(c.config), c.outcome);
  }
}

TEST_F(ToolInvokeTest, APrimitiveRunsInlineWithTheArgumentsAsWritten) {
  addTool("mail", "Mailer", "primitive", "ECHO", R"({"to":"ops@example.com"})",
          R"([{"name":"subject"}])");
  addCaller("caller", "mail", R"({"subject":"${inputs.s}"})");
  const std::string id = run("caller", Json{{"s", "hello"}});
  EXPECT_EQ(statusOf(id), WorkflowStatus::completed);
  // The argument reaches the primitive as "${inputs.s}", not as "hello": the primitive resolves
  // its own config. The bound value and the argument end up in one map.
  EXPECT_EQ(outputsOf(id)["got"]["config"],
            (Json{{"to", "ops@example.com"}, {"subject", "${inputs.s}"}}));
  // The inline node's id joins the calling node's id and the tool's id, which tells apart two
  // nodes that call the same tool.
  EXPECT_EQ(outputsOf(id)["got"]["node"], "tool:t:" + testId("mail"));
}

TEST_F(ToolInvokeTest, ASwitchToolSteersTheRunByItsHandle) {
  addTool("tier", "Tier", "primitive", "SWITCH",
          R"({"cases":[{"match":"gold","handle":"vip"},{"match":"std","handle":"normal"}]})",
          R"([{"name":"expression"}])");
  // The edges leave "t" by handle, so the tool's result has to bring the switch's handle out to
  // the calling node. For the tier "gold" the expression matches the first case, the handle is
  // "vip", and the run goes on to the node that sets the fast lane.
  addCaller(
      "route", "tier", R"({"expression":"${inputs.tier}"})",
      R"(,"vip":{"type":"SET","config":{"fields":{"lane":"fast"}}},)"
      R"("normal":{"type":"SET","config":{"fields":{"lane":"slow"}}})",
      R"({"from":"t","to":"vip","handle":"vip"},{"from":"t","to":"normal","handle":"normal"})");
  const std::string gold = run("route", Json{{"tier", "gold"}});
  const std::string standard = run("route", Json{{"tier", "std"}});
  EXPECT_EQ(statusOf(gold), WorkflowStatus::completed);
  auto completedNodes = [&](const std::string& id) {
    return _runtime->database().select<std::string>(
        "SELECT node_id FROM workflow_execution_logs WHERE instance_id = ? AND status = "
        "'node_completed' ORDER BY id",
        {id}, [](const base::Statement& row) { return row.getText(0); });
  };
  // Exactly two completed nodes are expected per run, which also shows that the other branch did
  // not run.
  EXPECT_EQ(completedNodes(gold), (std::vector<std::string>{"t", "vip"}));
  EXPECT_EQ(completedNodes(standard), (std::vector<std::string>{"t", "normal"}));
}

TEST_F(ToolInvokeTest, AWorkflowToolRunsAsAChildNamedBeforeId) {
  // The tool's reference is the name of one workflow and the id of another.
  const std::string ref = testId("lk");
  // Name and id are set separately here because the test needs a workflow whose name is another
  // one's id. Both inputs are optional, so neither has to be supplied.
  auto registerFlow = [&](const std::string& name, const std::string& id, const std::string& nodes,
                          const std::string& outputs) {
    WorkflowRegistration registration;
    registration.name = name;
    registration.workflowId = id;
    registration.graph = R"({"schemaVersion":"1.0","name":"flow","inputs":[)"
                         R"({"name":"q","type":"json","required":false},)"
                         R"({"name":"key","type":"json","required":false}],"nodes":{)" +
                         nodes + R"(},"edges":[],"outputs":)" + outputs + "}";
    _runtime->registry().registerWorkflow(registration);
  };
  // This one has the reference as its name and must be chosen. Its node uses the key as well as q,
  // which makes the child need the secret.
  registerFlow(
      ref, testId("a1"),
      R"("s":{"type":"SET","config":{"fields":{"q":"${inputs.q}","key":"${inputs.key}"}}})",
      R"([{"name":"q","from":"${steps.s.q}"}])");
  // This one has the reference as its id. If the lookup tried ids first, the child would stop with
  // "wrong one".
  registerFlow("other", ref, R"("x":{"type":"STOP_ERROR","config":{"message":"wrong one"}})", "[]");
  addTool("find", "Finder", "workflow", ref, R"({"key":"${secrets.API}"})", R"([{"name":"q"}])");
  addCaller("asks", "find", R"({"q":"${inputs.q}"})");
  const std::string parent = run("asks", Json{{"q", "shoes"}});
  // Read before the loop is driven: the parent is parked on the child at this point, and the link
  // between the two runs already exists.
  const auto parked = _runtime->getInstance(parent)->parkedNodes;
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].kind, "subworkflow");
  const WorkflowSubworkflowLink link = linksOf(parent).at(0);
  EXPECT_EQ(link.parentNodeId, "t");
  // The child runs the definition found by name, not the one whose id equals the reference.
  EXPECT_EQ(_runtime->getInstance(link.childInstanceId)->definitionId, testId("a1"));
  auto inputs = _runtime->database().select<std::string>(
      "SELECT inputs FROM workflow_instances WHERE id = ?", {link.childInstanceId},
      [](const base::Statement& row) { return row.getText(0); });
  // Bound values travel unresolved; the secret is expanded only where the
  // child uses it, and this engine holds no secret values.
  EXPECT_EQ(inputs.at(0), R"({"key":"${secrets.API}","q":"shoes"})");
  // Lets the child run. Its SET node fails on the missing secret, and that failure then ends the
  // parent as well.
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(link.childInstanceId), WorkflowStatus::failed);
  EXPECT_EQ(errorOf(link.childInstanceId),
            std::optional<std::string>(
                "${secrets.API} could not be resolved: no SecretResolver is configured"));
  EXPECT_EQ(statusOf(parent), WorkflowStatus::failed);
  // The journal entry has the form kind, code and message. The child's own message is handed up
  // unchanged under the code childFailed.
  EXPECT_EQ(journaledFailures(parent),
            std::vector<std::string>{
                "subworkflow_failed|childFailed|${secrets.API} could not be resolved: no "
                "SecretResolver is configured"});
}

TEST_F(ToolInvokeTest, AWorkflowToolsOutputsBecomeTheNodesOutput) {
  addFlow("adder", R"("s":{"type":"SET","config":{"fields":{"sum":"${inputs.a}"}}})", "",
          R"([{"name":"sum","from":"${steps.s.sum}"}])");
  // The bound "base" goes to the child along with the argument, although the child's node does not
  // use it. The child's one declared output decides what comes back.
  addTool("add", "Adder", "workflow", "adder", R"({"base":1})", R"([{"name":"a"}])");
  addCaller("uses", "add", R"({"a":"${inputs.n}"})");
  const std::string parent = run("uses", Json{{"n", 41}});
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(parent), WorkflowStatus::completed);
  // The number passes through without becoming text: n is 41, the argument a becomes 41 for the
  // child, the SET node stores sum as 41, and the child's outputs become the output of "t".
  EXPECT_EQ(outputsOf(parent)["got"], (Json{{"sum", 41}}));
}

}  // namespace
}  // namespace stenza
