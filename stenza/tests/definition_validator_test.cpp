/*
 * Runs workflow definitions, as text or as decoded JSON, through the validator and compares its
 * findings with their full rendered lines. A definition passes through stages: the JSON text,
 * checks on the raw document, the parse into a graph, then checks on that graph. A finding in one
 * of the earlier stages ends the validation without a graph, while findings on the graph are
 * returned together with it. The known node types and the extra rules come from callbacks handed
 * to the constructor, and the throwing entry points turn the same findings into one exception. The
 * expected lists are ordered, so a change in the order of checks fails these tests too.
 */
#include "stenza/definition_validator.h"

#include <gtest/gtest.h>

#include "support/findings.h"

namespace stenza {
namespace {

using Lines = std::vector<std::string>;

// WAIT and FAN_OUT are left out so that cases can provoke an unknown-type finding. The remedy of
// that finding prints the whole set in the sorted order of std::set, BRANCH first although NOOP is
// written first here, so adding a type changes several expected texts.
const std::set<std::string> kKnown = {"NOOP",        "BRANCH", "SWITCH",          "LOOP",
                                      "SUBWORKFLOW", "FILTER", "SCHEDULE_TRIGGER"};

// The empty second argument registers no extra rules. Findings such as fanout.bad-branches
// therefore come from rules that are built in.
DefinitionValidator makeValidator() {
  return DefinitionValidator([] { return kKnown; }, {});
}

// All three arguments are pasted in as raw JSON. `extra` lands right before "nodes", so it has to
// be a complete member with its trailing comma, such as "inputs":[...] followed by a comma;
// without the comma the document would stop at the JSON stage.
std::string graphDoc(const std::string& nodes, const std::string& edges,
                     const std::string& extra = "") {
  return R"({"schemaVersion":"1.0","name":"flow",)" + extra + R"("nodes":)" + nodes +
         R"(,"edges":)" + edges + "}";
}

// One row of the findings table. The name only labels failures.
struct ValidatorCase {
  std::string name;
  std::string definition;
  // Rendered lines in the order they are reported; an empty list means the definition must pass
  // without findings.
  Lines findings;
};

TEST(DefinitionValidatorTest, StagesStopAtTheirFindings) {
  auto validator = makeValidator();
  auto notJson = validator.validateText("{nope");
  // An ASSERT, because the lines below index errors[0] and must not run on an empty list.
  ASSERT_EQ(notJson.errors.size(), 1u);
  EXPECT_EQ(notJson.errors[0].code, "schema.not-json");
  // There is no document to point into yet, so the path is empty. In the rendered lines below this
  // shows as two spaces between the code and the dash.
  EXPECT_EQ(notJson.errors[0].path, "");
  EXPECT_TRUE(notJson.errors[0].message.starts_with("Definition is not valid JSON: "));
  EXPECT_FALSE(notJson.graph);

  // Numbers beyond a double's range are a finding like any other bad text,
  // never the JSON library's exception.
  for (const char* huge : {"1e400", R"({"schemaVersion":"1.0","name":"w","x":-1e999})"}) {
    // A double ends near 1.8e308, so 1e400 and -1e999 are both out of range. One is the whole text
    // and the other sits inside an otherwise normal document; both must give a single finding.
    auto tooLarge = validator.validateText(huge);
    ASSERT_EQ(tooLarge.errors.size(), 1u) << huge;
    EXPECT_EQ(tooLarge.errors[0].code, "schema.not-json");
    EXPECT_NE(tooLarge.errors[0].message.find("number overflow parsing"), std::string::npos)
        << tooLarge.errors[0].message;
  }
  // The reported position is the last character of the number: 1e400 is five characters long,
  // hence byte 5 and column 5.
  EXPECT_EQ(testing::texts(validator.validateText("1e400").errors),
            Lines{"[schema.not-json]  — Definition is not valid JSON: invalid JSON at byte 5 (line "
                  "1, column 5): number overflow parsing '1e400'"});

  // This is well-formed JSON, so the text stage lets it pass and the check on the root value stops
  // it.
  auto array = validator.validateText("[]");
  EXPECT_EQ(testing::texts(array.errors),
            Lines{"[schema.root-not-object]  — WorkflowDefinition root must be a JSON object."});
  EXPECT_FALSE(array.graph);

  // Version, name and nodes are in order here, so the document checks find nothing and the missing
  // edges only come up in the graph parse. An absent member is reported in the same words as one
  // of the wrong type.
  auto noEdges =
      validator.validateText(R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"NOOP"}}})");
  EXPECT_EQ(testing::texts(noEdges.errors), Lines{"[graph.parse-error]  — Definition could not be "
                                                  "parsed: Workflow.edges must be an array"});
  EXPECT_FALSE(noEdges.graph);

  // No maxDelay is given, so the 60 seconds of PT60S are compared with a default, which the
  // finding shows to be shorter. A longer default would make this definition valid.
  auto lateDelay = validator.validateText(
      graphDoc(R"({"a":{"type":"NOOP","retry":{"maxAttempts":2,"initialDelay":"PT60S"}}})", "[]"));
  EXPECT_EQ(testing::texts(lateDelay.errors),
            Lines{"[graph.parse-error]  — Definition could not be parsed: retry.initialDelay must "
                  "be <= retry.maxDelay"});

  auto sound = validator.validateText(graphDoc(R"({"a":{"type":"NOOP"}})", "[]"));
  EXPECT_TRUE(sound.isValid());
  // Stops the test before the next line dereferences an absent graph.
  ASSERT_TRUE(sound.graph);
  EXPECT_EQ(sound.graph->name(), "flow");
}

// Each definition goes through all the stages and each finding counts, so a new case must be sound
// in everything but the point it tests, or extra lines will appear in its result.
TEST(DefinitionValidatorTest, GraphFindingsTable) {
  // Some rows rest on what is not reported. A BRANCH can emit "true" and "false": with both wired
  // nothing ends the run, with "false" unwired that path ends it. The "undo" node has no incoming
  // edge, yet as a compensation target it is no second entry; it has no ancestors either, so its
  // reference to "a" fails. A SUBWORKFLOW's inputs are checked against the parent's steps but its
  // outputs are not. A node may refer to its own step, and later duplicates of an alias name the
  // first holder, "b".
  const ValidatorCase cases[] = {
      {"single node", graphDoc(R"({"a":{"type":"NOOP"}})", "[]"), {}},
      {"unknown edge ends",
       graphDoc(R"({"a":{"type":"NOOP"}})", R"([{"from":"x","to":"y"}])"),
       {"[edge.unknown-from] /edges/0/from — Edge references unknown source node \"x\". (remedy: "
        "Add a node with id \"x\" or remove this edge.)",
        "[edge.unknown-to] /edges/0/to — Edge references unknown target node \"y\". (remedy: Add "
        "a node with id \"y\" or remove this edge.)"}},
      {"two entries",
       graphDoc(R"({"a":{"type":"NOOP"},"b":{"type":"NOOP"}})", "[]"),
       {"[graph.multiple-entries] /nodes — Multiple entry nodes found: a, b. (remedy: Exactly one "
        "node should have no incoming edges.)"}},
      {"cycle without end",
       graphDoc(R"({"s":{"type":"NOOP"},"a":{"type":"NOOP"},"b":{"type":"NOOP"}})",
                R"([{"from":"s","to":"a"},{"from":"a","to":"b"},{"from":"b","to":"a"}])"),
       {"[graph.no-terminal] /nodes — No node can end the run — every node routes onward on "
        "every handle it can emit, so the workflow would never complete. (remedy: Leave one node "
        "without an outgoing edge, or leave one handle unwired (per DSL Rule 3a) so that path "
        "ends the run.)"}},
      {"chain",
       graphDoc(R"({"s":{"type":"NOOP"},"a":{"type":"NOOP"},"b":{"type":"NOOP"}})",
                R"([{"from":"s","to":"a"},{"from":"a","to":"b"}])"),
       {}},
      {"branch wired both ways",
       graphDoc(
           R"({"e":{"type":"NOOP"},"s":{"type":"BRANCH"},"a":{"type":"NOOP"}})",
           R"([{"from":"e","to":"s"},{"from":"s","to":"a","handle":"true"},{"from":"s","to":"a","handle":"false"},{"from":"a","to":"s"}])"),
       {"[graph.no-terminal] /nodes — No node can end the run — every node routes onward on "
        "every handle it can emit, so the workflow would never complete. (remedy: Leave one node "
        "without an outgoing edge, or leave one handle unwired (per DSL Rule 3a) so that path "
        "ends the run.)"}},
      {"branch wired one way",
       graphDoc(
           R"({"e":{"type":"NOOP"},"s":{"type":"BRANCH"},"a":{"type":"NOOP"}})",
           R"([{"from":"e","to":"s"},{"from":"s","to":"a","handle":"true"},{"from":"a","to":"s"}])"),
       {}},
      {"unknown type with rules still checked",
       graphDoc(R"({"f":{"type":"FAN_OUT"},"t":{"type":"WAIT"}})", R"([{"from":"f","to":"t"}])"),
       {"[node.unknown-type] /nodes/f/type — Unknown node type \"FAN_OUT\". (remedy: Use one of: "
        "BRANCH, FILTER, LOOP, NOOP, SCHEDULE_TRIGGER, SUBWORKFLOW, SWITCH.)",
        "[node.unknown-type] /nodes/t/type — Unknown node type \"WAIT\". (remedy: Use one of: "
        "BRANCH, FILTER, LOOP, NOOP, SCHEDULE_TRIGGER, SUBWORKFLOW, SWITCH.)",
        "[fanout.bad-branches] /nodes/f/config/branches — FAN_OUT.branches must be an integer >= "
        "2; got null."}},
      {"aliases",
       graphDoc(
           R"({"a":{"type":"NOOP","alias":"a"},"b":{"type":"NOOP","alias":"x"},"c":{"type":"NOOP","alias":"x"},"d":{"type":"NOOP","alias":"x"},"e":{"type":"NOOP","alias":"b"}})",
           R"([{"from":"a","to":"b"},{"from":"b","to":"c"},{"from":"c","to":"d"},{"from":"d","to":"e"}])"),
       {"[alias.shadows-node-id] /nodes/a/alias — Alias \"a\" matches another node's id. Templates "
        "of the form ${steps.a.field} would be ambiguous. (remedy: Rename the alias or the "
        "conflicting node id so the two namespaces stay distinct.)",
        "[alias.duplicate] /nodes/c/alias — Alias \"x\" is already used by node \"b\". Each alias "
        "must be unique within a workflow. (remedy: Choose a different alias for this node, or "
        "remove one of the duplicates.)",
        "[alias.duplicate] /nodes/d/alias — Alias \"x\" is already used by node \"b\". Each alias "
        "must be unique within a workflow. (remedy: Choose a different alias for this node, or "
        "remove one of the duplicates.)",
        "[alias.shadows-node-id] /nodes/e/alias — Alias \"b\" matches another node's id. Templates "
        "of the form ${steps.b.field} would be ambiguous. (remedy: Rename the alias or the "
        "conflicting node id so the two namespaces stay distinct.)"}},
      {"template references",
       graphDoc(
           R"({"a":{"type":"NOOP","alias":"first","config":{"self":"${steps.a.v}","later":"x ${ steps.b.v } y","in":["${inputs.q}","${inputs.nope.deep}"]}},
               "b":{"type":"NOOP","config":{"back":{"k":"${steps.first.v}${steps.ghost}"},"odd":"${}${secrets.k}${item}"}}})",
           R"([{"from":"a","to":"b"}])", R"("inputs":[{"name":"q","type":"string"}],)"),
       {"[template.forward-reference] /nodes/a/config/later — Template references step \"b\", "
        "which does not run before \"a\". Step outputs are only available to nodes downstream of "
        "the step. (remedy: Restructure so the referenced step runs before this one, or use an "
        "external correlation mechanism (e.g. REGISTER_CALLBACK).)",
        "[template.unknown-input] /nodes/a/config/in/1 — Template references undeclared input "
        "\"nope\". (remedy: Declare it in workflow.inputs, or fix the reference.)",
        "[template.unknown-step] /nodes/b/config/back/k — Template references unknown step "
        "\"ghost\". (remedy: Reference an existing node id or alias. Available: a, b, first.)"}},
      {"compensation node has no ancestors",
       graphDoc(
           R"({"a":{"type":"NOOP","compensation":"undo"},"undo":{"type":"NOOP","config":{"ref":"${steps.a.id}"}}})",
           "[]"),
       {"[template.forward-reference] /nodes/undo/config/ref — Template references step \"a\", "
        "which does not run before \"undo\". Step outputs are only available to nodes downstream "
        "of the step. (remedy: Restructure so the referenced step runs before this one, or use an "
        "external correlation mechanism (e.g. REGISTER_CALLBACK).)"}},
      {"subworkflow foreign scope",
       graphDoc(
           R"({"s":{"type":"SUBWORKFLOW","config":{"workflow":"child","outputs":{"o":"${steps.inner.v}"},"inputs":{"i":"${steps.inner.v}"}}}})",
           "[]"),
       {"[template.unknown-step] /nodes/s/config/inputs/i — Template references unknown step "
        "\"inner\". (remedy: Reference an existing node id or alias. Available: s.)"}},
      {"per-item roots",
       graphDoc(
           R"({"f":{"type":"FILTER","config":{"predicate":"${items.price} > ${index} && ${item} ${row}"}}})",
           "[]"),
       {"[template.unknown-per-item-root] /nodes/f/config/predicate — Template \"${items.price}\" "
        "uses unknown root \"items\" in a per-item scope. Did you mean `${item.price}` (singular)? "
        "(remedy: Valid roots in per-item scope: index, inputs, item, secrets, steps.)",
        "[template.unknown-per-item-root] /nodes/f/config/predicate — Template \"${row}\" uses "
        "unknown root \"row\" in a per-item scope. Did you mean `${item.}` (singular)? (remedy: "
        "Valid roots in per-item scope: index, inputs, item, secrets, steps.)"}},
      {"trigger with incoming edge",
       graphDoc(
           R"({"a":{"type":"NOOP"},"t":{"type":"SCHEDULE_TRIGGER","config":{"cron":"0 8 * * *"}}})",
           R"([{"from":"a","to":"t"}])"),
       {"[trigger.not-entry] /nodes/t — Trigger node \"t\" (SCHEDULE_TRIGGER) has incoming edges — "
        "triggers must be entry points. (remedy: Remove the incoming edges; trigger nodes start "
        "workflows.)"}},
      {"trigger and a second root",
       graphDoc(
           R"({"t":{"type":"SCHEDULE_TRIGGER","config":{"repeat":"daily"}},"a":{"type":"NOOP"},"b":{"type":"NOOP"}})",
           R"([{"from":"t","to":"b"}])"),
       {"[graph.multiple-entries] /nodes — Multiple entry nodes found: t, a. (remedy: Exactly one "
        "node should have no incoming edges.)"}},
  };
  // One validator serves all the cases, so findings carried over from one call to the next would
  // show up in the following row.
  auto validator = makeValidator();
  for (const auto& c : cases) {
    // Adds the case name to failures inside this iteration; without it a mismatch would not tell
    // which row it came from.
    SCOPED_TRACE(c.name);
    auto result = validator.validateText(c.definition);
    // Compares number, text and order of the findings at once.
    EXPECT_EQ(testing::texts(result.errors), c.findings);
    // Holds for the rows with findings as well: once the parse has succeeded, the graph is handed
    // out whatever the later checks report. Callers must look at the errors and not take a present
    // graph as a sign of validity.
    EXPECT_TRUE(result.graph.has_value());
  }
}

// Covers the throwing variants, which put all the findings of a stage into one message and return
// the parsed graph when there are none.
TEST(DefinitionValidatorTest, CheckThrowsWithTheWholeList) {
  auto validator = makeValidator();
  try {
    // The version is absent, the name is empty and there are no nodes, which makes three findings
    // from the document checks. The missing edges are not among them, because the graph parse is
    // never reached.
    validator.checkText(R"({"name":"","nodes":{}})", "wf-123");
    // Reached only if nothing was thrown; without it a call that wrongly succeeds would let the
    // test pass.
    FAIL();
  } catch (const WorkflowValidationException& error) {
    EXPECT_EQ(std::string(error.what()),
              "Workflow \"wf-123\" cannot run — its definition is invalid:\n"
              "  - [schema.missing-version] /schemaVersion — schemaVersion is required. (remedy: "
              "Set \"schemaVersion\": \"1.0\".)\n"
              "  - [schema.missing-name] /name — name is required and must be a non-empty string.\n"
              "  - [schema.empty-nodes] /nodes — A workflow must have at least one node.");
    // The empty name counts as no name, so the message falls back on the context passed by the
    // caller, "wf-123".
    EXPECT_EQ(error.workflowName(), std::nullopt);
    EXPECT_EQ(error.context(), "wf-123");
    EXPECT_EQ(error.errors().size(), 3u);
  }
  try {
    // Takes the decoded entry point instead of the text one. The definition has a usable name this
    // time, so the message says "flow" and the context "wf-9" does not appear in it.
    validator.check(base::Json::parse(graphDoc(R"({"a":{"type":"WAIT"}})", "[]")), "wf-9");
    FAIL();
  } catch (const WorkflowValidationException& error) {
    EXPECT_EQ(
        std::string(error.what()),
        "Workflow \"flow\" cannot run — its definition is invalid:\n"
        "  - [node.unknown-type] /nodes/a/type — Unknown node type \"WAIT\". (remedy: Use one "
        "of: BRANCH, FILTER, LOOP, NOOP, SCHEDULE_TRIGGER, SUBWORKFLOW, SWITCH.)");
    EXPECT_EQ(error.workflowName(), "flow");
  }
  // With no findings the call returns the graph itself, so its name can be read directly.
  EXPECT_EQ(validator.checkText(graphDoc(R"({"a":{"type":"NOOP"}})", "[]"), "x").name(), "flow");
}

// Reports a finding for each node it is given, valid or not, so the result shows which rules ran
// and on which nodes.
class CustomRules final : public NodeTypeRules {
 public:
  explicit CustomRules(std::string type) : _type(std::move(type)) {}
  std::string nodeType() const override { return _type; }
  void validate(NodeValidationContext& context) const override {
    // Findings are added to the context rather than thrown, which lets the remaining nodes be
    // checked as well.
    context.error("custom.seen", "Checked " + context.node().id + ".", context.nodePath());
  }

 private:
  std::string _type;
};

TEST(DefinitionValidatorTest, ProvidersAreAskedAtEveryValidation) {
  std::set<std::string> known = {"NOOP"};
  std::vector<NodeTypeRulesPtr> extra;
  // Both lambdas capture by reference, so assigning to the two locals changes what the validator
  // sees next. The locals are declared before the validator and so outlive it.
  DefinitionValidator validator([&] { return known; }, [&] { return extra; });
  auto definition = graphDoc(R"({"b":{"type":"BRANCH"},"w":{"type":"WAIT"}})",
                             R"([{"from":"b","to":"w","handle":"maybe"}])");

  auto before = validator.validateText(definition);
  EXPECT_EQ(before.errors.size(), 3u);  // two unknown types and the bad handle

  // The types and the rules change together: the types alone would only remove the two
  // unknown-type findings, and the bad handle would still be reported by the built-in BRANCH
  // rules.
  known = {"NOOP", "BRANCH", "WAIT"};
  extra = {std::make_shared<CustomRules>("BRANCH"), std::make_shared<CustomRules>("WAIT")};
  auto after = validator.validateText(definition);
  // The registered BRANCH rules replace the built-in ones, so "maybe" passes.
  EXPECT_EQ(testing::texts(after.errors),
            (Lines{"[custom.seen] /nodes/b — Checked b.", "[custom.seen] /nodes/w — Checked w."}));
}

}  // namespace
}  // namespace stenza

namespace stenza {
namespace {

// Deep nesting can exhaust the stack of recursive code, so each route into the validator has to
// end in an ordinary finding.
TEST(DefinitionValidatorDepthTest, DeepDocumentsAreRefusedNotCrashed) {
  auto validator = DefinitionValidator([] { return std::set<std::string>{"NOOP"}; }, {});
  // 20,000 balanced arrays, far beyond the limit of 512 and valid JSON apart from their depth, so
  // depth is the only ground for refusal.
  std::string nest = std::string(20000, '[') + std::string(20000, ']');
  const char* refused =
      "[schema.not-json]  — Definition is not valid JSON: JSON is nested deeper than 512 levels";
  auto deepConfig = validator.validateText(
      R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"NOOP","config":{"x":)" + nest +
      R"(}}},"edges":[]})");
  EXPECT_EQ(::stenza::testing::texts(deepConfig.errors), std::vector<std::string>{refused});
  // Puts the nesting into a member that the document checks look at themselves. The finding is
  // still the one from the text stage, so those checks never get to see the value.
  auto deepVersion = validator.validateText(
      R"({"schemaVersion":)" + nest + R"(,"name":"w","nodes":{"a":{"type":"NOOP"}},"edges":[]})");
  EXPECT_EQ(::stenza::testing::texts(deepVersion.errors), std::vector<std::string>{refused});
  // Stays just under the limit: the root, "nodes", "a" and "config" are four levels, and 500
  // arrays make 504 of the 512 allowed.
  auto shallow = validator.validateText(
      R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"NOOP","config":{"x":)" +
      std::string(500, '[') + std::string(500, ']') + R"(}}},"edges":[]})");
  EXPECT_TRUE(shallow.isValid());

  // A decoded document that deep is refused by the parse, before anything copies it.
  base::Json deep;
  base::Json* level = &deep;
  // Builds the value from the outside in with a loop. Each round replaces the current null with an
  // array holding a new null, and `level` then moves down to that one, so no recursion is needed.
  for (int i = 0; i < 20000; ++i) {
    *level = base::Json::array({nullptr});
    level = &level->back();
  }
  auto document = base::Json::parse(
      R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"NOOP","config":{"x":null}}},"edges":[]})");
  // Moved rather than copied, so that the test does not itself walk through 20,000 levels.
  document["nodes"]["a"]["config"]["x"] = std::move(deep);
  // Decoded input skips the text stage, so the same limit of 512 is reported as graph.parse-error
  // and not as schema.not-json.
  EXPECT_EQ(::stenza::testing::texts(validator.validate(document).errors),
            std::vector<std::string>{"[graph.parse-error]  — Definition could not be parsed: "
                                     "Workflow definition is nested deeper than 512 levels"});
}

}  // namespace
}  // namespace stenza
