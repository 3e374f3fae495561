/*
 * Checks which findings the schema validator reports for a workflow document, and in what order. A
 * row holds the document as JSON text, often assembled by doc() so that it shows just the part
 * under test, and the findings as rendered lines. The table test parses the text, validates it and
 * compares the complete list of lines, so an extra, missing or reordered finding fails the row.
 * Because that comparison rests on the rendered form, a second test checks the rendering by itself
 * on hand-built findings.
 */
#include "stenza/definition_schema_validator.h"

#include <gtest/gtest.h>

#include "support/findings.h"

namespace stenza {
namespace {

using base::Json;
using Lines = std::vector<std::string>;

// A sound document with the given nodes (and optionally edges/other keys) spliced in.
std::string doc(const std::string& nodes, const std::string& rest = R"("edges":[])") {
  // The pieces are joined as raw text and parsed later, so both arguments must be valid JSON
  // fragments. `rest` follows a comma and cannot be empty, or the document would end in a trailing
  // comma. Passing it replaces the default edges: a row that supplies just inputs and outputs has
  // no "edges" key, which the validator accepts.
  return R"({"schemaVersion":"1.0","name":"w","nodes":)" + nodes + "," + rest + "}";
}

struct SchemaCase {
  std::string name;
  std::string document;
  // Compared as a whole and in order; an empty list means the document must pass without findings.
  // Code, path, message and remedy are all part of a line, so changing the wording in the
  // validator means changing it here too.
  Lines findings;
};

// The validator collects findings instead of stopping at the first: a node that has both a bad id
// and a non-object value gets two, and later nodes are still checked. A root that is not an object
// yields a single finding. Nodes are reported in document order, not sorted, as the long id
// starting with "a" comes before "1a". The type "T" draws no finding, so this validator does not
// decide whether a node type is known.
TEST(DefinitionSchemaValidatorTest, FindingsTable) {
  // One character over the limit of 200; the row before it uses exactly 200 and must pass.
  const std::string longName(201, 'n');
  // One "a" and 63 times "b" make 64 characters, the longest id allowed. It sits in the same
  // document as the bad ids, and its absence from the findings shows that it is accepted.
  const std::string id64 = "a" + std::string(63, 'b');
  const std::string id65 = id64 + "c";
  // For optional keys null means absent, so a null status, config, edges, backoff or output
  // mapping is not reported, while a null schemaVersion counts as missing. A null element of the
  // "outputs" list is different: it is an entry that is not an object. The version must be text:
  // the number 1.0 prints as "1.0" in the message and is still refused. In the retry row, "b" has
  // PT2S as initial and PT1S as maximum delay, which breaks the order rule, while "c" has no
  // maximum and passes with PT60S.
  const SchemaCase cases[] = {
      {"array root",
       "[1]",
       {"[schema.root-not-object]  — WorkflowDefinition root must be a JSON object."}},
      {"text root",
       "\"x\"",
       {"[schema.root-not-object]  — WorkflowDefinition root must be a JSON object."}},
      {"empty object",
       "{}",
       {"[schema.missing-version] /schemaVersion — schemaVersion is required. (remedy: Set "
        "\"schemaVersion\": \"1.0\".)",
        "[schema.missing-name] /name — name is required and must be a non-empty string.",
        "[schema.nodes-not-object] /nodes — nodes is required and must be an object keyed by node "
        "id."}},
      {"sound", doc(R"({"a":{"type":"T"}})"), {}},
      {"numeric version and bad status",
       R"({"schemaVersion":1.0,"name":"w","status":"paused","nodes":{"a":{"type":"T"}}})",
       {"[schema.version-mismatch] /schemaVersion — schemaVersion \"1.0\" is not supported "
        "(expected one of: 1.0, 1.1).",
        "[schema.bad-status] /status — status \"paused\" is not one of active, inactive, draft."}},
      {"null counts as absent",
       R"({"schemaVersion":null,"name":"w","status":null,"nodes":{"a":{"type":"T","config":null}},"edges":null})",
       {"[schema.missing-version] /schemaVersion — schemaVersion is required. (remedy: Set "
        "\"schemaVersion\": \"1.0\".)"}},
      {"name of 200",
       R"({"schemaVersion":"1.1","name":")" + std::string(200, 'n') +
           R"(","nodes":{"a":{"type":"T"}}})",
       {}},
      {"name of 201",
       R"({"schemaVersion":"1.1","name":")" + longName + R"(","nodes":{"a":{"type":"T"}}})",
       {"[schema.name-too-long] /name — name must be 200 characters or fewer."}},
      {"empty nodes",
       doc("{}"),
       {"[schema.empty-nodes] /nodes — A workflow must have at least one node."}},
      {"node ids",
       doc("{\"" + id64 + R"(":{"type":"T"},")" + id65 +
           R"(":{"type":"T"},"1a":{"type":"T"},"a-b":{"type":"T"},"é":{"type":"T"}})"),
       {"[schema.bad-node-id] /nodes/" + id65 + " — Node id \"" + id65 +
            "\" does not match identifier pattern. (remedy: Use letters, digits, and underscores; "
            "start with a letter or underscore; max 64 chars.)",
        "[schema.bad-node-id] /nodes/1a — Node id \"1a\" does not match identifier pattern. "
        "(remedy: "
        "Use letters, digits, and underscores; start with a letter or underscore; max 64 chars.)",
        "[schema.bad-node-id] /nodes/a-b — Node id \"a-b\" does not match identifier pattern. "
        "(remedy: Use letters, digits, and underscores; start with a letter or underscore; max 64 "
        "chars.)",
        "[schema.bad-node-id] /nodes/é — Node id \"é\" does not match identifier pattern. (remedy: "
        "Use letters, digits, and underscores; start with a letter or underscore; max 64 chars.)"}},
      {"node not object",
       doc(R"({"a":5,"b-":[1]})"),
       {"[schema.node-not-object] /nodes/a — Node \"a\" must be an object.",
        "[schema.bad-node-id] /nodes/b- — Node id \"b-\" does not match identifier pattern. "
        "(remedy: Use letters, digits, and underscores; start with a letter or underscore; max 64 "
        "chars.)",
        "[schema.node-not-object] /nodes/b- — Node \"b-\" must be an object."}},
      {"type and config",
       doc(R"({"a":{"type":"","config":[]},"b":{"config":{}}})"),
       {"[schema.node-missing-type] /nodes/a/type — Node \"a\" is missing required string field "
        "\"type\".",
        "[schema.node-bad-config] /nodes/a/config — Node \"a\" config must be an object if "
        "present.",
        "[schema.node-missing-type] /nodes/b/type — Node \"b\" is missing required string field "
        "\"type\"."}},
      {"retry not object",
       doc(R"({"a":{"type":"T","retry":3}})"),
       {"[schema.retry-not-object] /nodes/a/retry — Node \"a\" retry must be an object if "
        "present."}},
      {"retry fields",
       doc(R"({"a":{"type":"T","retry":{"maxAttempts":0.5,"backoff":"fib","initialDelay":"1s","maxDelay":true,"retryable":"all"}},
               "b":{"type":"T","retry":{"maxAttempts":"3","initialDelay":"PT2S","maxDelay":"PT1S","retryable":["nope"]}},
               "c":{"type":"T","retry":{"maxAttempts":2,"initialDelay":"PT60S","backoff":null}}})"),
       {"[schema.retry-bad-attempts] /nodes/a/retry/maxAttempts — Node \"a\" retry.maxAttempts "
        "must be >= 1 (got 0.5).",
        "[schema.retry-bad-backoff] /nodes/a/retry/backoff — Node \"a\" retry.backoff \"fib\" must "
        "be one of: constant, linear, exponential.",
        "[schema.bad-duration] /nodes/a/retry/initialDelay — Duration \"1s\" at "
        "/nodes/a/retry/initialDelay is not a recognised ISO-8601 form (e.g. PT1S, PT30S, PT5M).",
        "[schema.bad-duration] /nodes/a/retry/maxDelay — Duration at /nodes/a/retry/maxDelay must "
        "be an ISO-8601 string (e.g. \"PT1S\") or millisecond number.",
        "[schema.retry-bad-retryable] /nodes/a/retry/retryable — Node \"a\" retry.retryable must "
        "be an array of strings if present.",
        "[schema.retry-missing-attempts] /nodes/b/retry/maxAttempts — Node \"b\" retry.maxAttempts "
        "is required and must be a number.",
        "[schema.retry-delay-order] /nodes/b/retry — Node \"b\" retry.initialDelay must be <= "
        "retry.maxDelay."}},
      {"compensation refs",
       doc(R"({"a":{"type":"T","compensation":""},"b":{"type":"T","compensation":"zz"},"c":{"type":"T","compensation":"c"},
               "d":{"type":"T","compensation":"e"},"e":{"type":"T","compensation":"d"},"f":{"type":"T","compensation":7}})"),
       {"[schema.compensation-bad-ref] /nodes/a/compensation — Node \"a\" compensation must be a "
        "non-empty string id.",
        "[schema.compensation-unknown-ref] /nodes/b/compensation — Node \"b\" compensation "
        "references unknown node \"zz\".",
        "[schema.compensation-self-ref] /nodes/c/compensation — Node \"c\" cannot be its own "
        "compensation.",
        "[schema.compensation-second-order] /nodes/d/compensation — Compensation node \"e\" must "
        "not itself declare a compensation.",
        "[schema.compensation-second-order] /nodes/e/compensation — Compensation node \"d\" must "
        "not itself declare a compensation.",
        "[schema.compensation-bad-ref] /nodes/f/compensation — Node \"f\" compensation must be a "
        "non-empty string id."}},
      {"compensation on forward path",
       doc(R"({"a":{"type":"T","compensation":"u"},"b":{"type":"T"},"u":{"type":"T"}})",
           R"("edges":[{"from":"a","to":"b"},{"from":"b","to":"u"},{"from":"u","to":"b"},"skip"])"),
       {"[schema.compensation-on-forward-path] /edges/1/to — Compensation node \"u\" must not have "
        "incoming forward edges.",
        "[schema.compensation-on-forward-path] /edges/2/from — Compensation node \"u\" must not "
        "have outgoing forward edges.",
        "[schema.edge-not-object] /edges/3 — edges[3] must be an object."}},
      {"subworkflow without config",
       doc(R"({"s":{"type":"SUBWORKFLOW"}})"),
       {"[schema.subworkflow-missing-ref] /nodes/s/config/workflow — SUBWORKFLOW node \"s\" "
        "requires a non-empty string \"config.workflow\" referencing a registered workflow name or "
        "id."}},
      {"subworkflow config",
       doc(R"({"s":{"type":"SUBWORKFLOW","config":{"workflow":"child","inputs":[],"outputs":{"x":"${steps.a.v}","y":3,"z":null}}},
               "t":{"type":"SUBWORKFLOW","config":{"workflow":"child","outputs":"all"}}})"),
       {"[schema.subworkflow-bad-inputs] /nodes/s/config/inputs — SUBWORKFLOW node \"s\" "
        "config.inputs must be an object if present.",
        "[schema.subworkflow-bad-outputs-value] /nodes/s/config/outputs/y — SUBWORKFLOW node \"s\" "
        "config.outputs.y must be a template string.",
        "[schema.subworkflow-bad-outputs] /nodes/t/config/outputs — SUBWORKFLOW node \"t\" "
        "config.outputs must be an object if present."}},
      {"edges not array",
       doc(R"({"a":{"type":"T"}})", R"("edges":{})"),
       {"[schema.edges-not-array] /edges — edges must be an array."}},
      {"edge fields",
       doc(R"({"a":{"type":"T"}})", R"("edges":[{"handle":1},{"from":"a","to":"a","handle":"h"}])"),
       {"[schema.edge-missing-from] /edges/0/from — edges[0] is missing required string field "
        "\"from\".",
        "[schema.edge-missing-to] /edges/0/to — edges[0] is missing required string field \"to\".",
        "[schema.edge-bad-handle] /edges/0/handle — edges[0].handle must be a string if present."}},
      {"inputs and outputs not arrays",
       doc(R"({"a":{"type":"T"}})", R"("inputs":{},"outputs":"o")"),
       {"[schema.inputs-not-array] /inputs — inputs must be an array.",
        "[schema.outputs-not-array] /outputs — outputs must be an array."}},
      {"input and output fields",
       doc(R"({"a":{"type":"T"}})",
           R"("inputs":[1,{"name":"1x","type":"t"},{"type":3},{"name":"ok","type":"t"}],"outputs":[null,{"name":2},{"name":"o","from":"x"}])"),
       {"[schema.input-not-object] /inputs/0 — inputs[0] must be an object.",
        "[schema.input-bad-name] /inputs/1/name — inputs[1].name \"1x\" is required and must match "
        "the identifier pattern.",
        "[schema.input-bad-name] /inputs/2/name — inputs[2].name \"null\" is required and must "
        "match the identifier pattern.",
        "[schema.input-missing-type] /inputs/2/type — inputs[2].type is required.",
        "[schema.output-not-object] /outputs/0 — outputs[0] must be an object.",
        "[schema.output-missing-name] /outputs/1/name — outputs[1].name is required.",
        "[schema.output-missing-from] /outputs/1/from — outputs[1].from is required."}},
  };
  // One instance serves the whole table, so findings kept over from an earlier call would show up
  // as extra lines in a later row.
  DefinitionSchemaValidator validator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is parsed here rather than in the table, so a malformed row throws and ends the
    // test instead of giving a finding. A plain mismatch does not stop the loop, and the trace
    // above names the row.
    EXPECT_EQ(testing::texts(validator.validate(Json::parse(c.document))), c.findings);
  }
}

// Fixes the text form that the table relies on: the code in brackets, the path, a dash and the
// message, followed by the remedy in parentheses if there is one.
TEST(DefinitionSchemaValidatorTest, FindingTextForm) {
  GraphValidationError withRemedy{"a.b", "/x", "Msg.", "Fix."};
  EXPECT_EQ(withRemedy.toString(), "[a.b] /x \u2014 Msg. (remedy: Fix.)");
  // An empty path stands for the document root. Nothing is printed in its place, which leaves two
  // blanks between the bracket and the dash, as in the expected lines for a non-object root.
  // Without a remedy the parentheses are left out altogether.
  GraphValidationError rootPath{"a.b", "", "Msg.", std::nullopt};
  EXPECT_EQ(rootPath.toString(), "[a.b]  \u2014 Msg.");
}

}  // namespace
}  // namespace stenza
