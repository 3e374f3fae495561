/*
 * Reads workflow graphs from JSON text and checks the canonical text they are written back as, the
 * errors for malformed input, and the queries on a parsed graph. Parsing is lenient in some
 * places, dropping or defaulting a value, and strict in others, so the tables record which is
 * which. FormatError covers broken JSON and structural faults, while TypeError covers the wrongly
 * typed or absent texts and flags listed in their own test. Query tests build small graphs through
 * graphOf and ask for entry nodes, edges and aliases.
 */
#include "stenza/workflow_graph.h"

#include <gtest/gtest.h>

#include "stenza/errors.h"

namespace stenza {
namespace {

using base::Json;

std::string roundTrip(const std::string& text) { return WorkflowGraph::fromJson(text).toJson(); }

// Returns the message so that tables can compare exact wording. Input that parses gives
// "<parsed>", which matches no expected message and so shows up as a failed comparison. Only
// FormatError is caught; a TypeError would escape and fail the test.
std::string graphParseFailure(const std::string& text) {
  try {
    WorkflowGraph::fromJson(text);
  } catch (const FormatError& error) {
    return error.what();
  }
  return "<parsed>";
}

TEST(WorkflowGraphTest, RoundTripsCanonicalForm) {
  struct Case {
    const char* input;
    const char* written;
  };
  // Values are normalised as well as reordered. In the linear retry case 2.9 attempts are cut to
  // 2, the number 500 is taken as milliseconds and written PT0.5S, and PT2H becomes PT7200S.
  // Values of the wrong shape can vanish silently: a config of "oops", an inputs entry of 7 and
  // metadata that is a string are all dropped without an error.
  const Case cases[] = {
      // Missing schemaVersion reads as 1.0; empty config and default handle are omitted.
      {R"({"name":"w","nodes":{"a":{"type":"NOOP","config":{}}},"edges":[]})",
       R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"NOOP"}},"edges":[]})"},
      // Keys come back in the canonical order whatever order they were read in.
      {R"({"edges":[{"handle":"default","to":"b","from":"a"},{"from":"a","to":"b","handle":"x"}],
           "nodes":{"a":{"alias":"first","label":"A","type":"NOOP","config":{"n":1,"r":1.0}},
                    "b":{"type":"NOOP","config":"oops"}},
           "status":"draft","name":"w","description":"d","schemaVersion":"1.1","metadata":{"k":[1]}})",
       R"({"schemaVersion":"1.1","name":"w","description":"d","status":"draft","nodes":{"a":{"type":"NOOP","config":{"n":1,"r":1.0},"label":"A","alias":"first"},"b":{"type":"NOOP"}},"edges":[{"from":"a","to":"b"},{"from":"a","to":"b","handle":"x"}],"metadata":{"k":[1]}})"},
      // Positions are written as reals; a position with a missing coordinate is dropped.
      {R"({"name":"w","nodes":{"a":{"type":"T","position":{"x":10,"y":20}},"b":{"type":"T","position":{"x":1}}},"edges":[]})",
       R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"T","position":{"x":10.0,"y":20.0}},"b":{"type":"T"}},"edges":[]})"},
      // Retry with only maxAttempts gets its defaults written out.
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":3}}},"edges":[]})",
       R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":3,"backoff":"exponential","initialDelay":"PT1S","maxDelay":"PT30S"}}},"edges":[]})"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":2.9,"backoff":"linear","initialDelay":500,"maxDelay":"PT2H","retryable":["timeout"]}}},"edges":[]})",
       R"({"schemaVersion":"1.0","name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":2,"backoff":"linear","initialDelay":"PT0.5S","maxDelay":"PT7200S","retryable":["timeout"]}}},"edges":[]})"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":1,"initialDelay":"PT1.5S","maxDelay":1}}},"edges":[]})",
       "<parse failure>"},
      // Inputs keep extra keys first; required true and null defaults are omitted.
      {R"({"name":"w","inputs":[{"name":"q","type":"string","required":true,"x":1,"default":null},
                                7,{"z":true,"type":"number","name":"n","required":false,"default":0}],
           "outputs":[{"from":"${steps.a.v}","name":"o","extra":"e"}],
           "nodes":{"a":{"type":"T"}},"edges":[],"metadata":"not an object"})",
       R"({"schemaVersion":"1.0","name":"w","inputs":[{"x":1,"name":"q","type":"string"},{"z":true,"name":"n","type":"number","required":false,"default":0}],"outputs":[{"extra":"e","name":"o","from":"${steps.a.v}"}],"nodes":{"a":{"type":"T"}},"edges":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The marker selects the one case that must not parse: a bare maxDelay of 1 is one
    // millisecond, which is below the initialDelay of PT1.5S.
    if (std::string(c.written) == "<parse failure>") {
      EXPECT_EQ(graphParseFailure(c.input), "retry.initialDelay must be <= retry.maxDelay");
      continue;
    }
    EXPECT_EQ(roundTrip(c.input), c.written);
    // Canonical text must be a fixed point: reading and writing it once more changes nothing.
    // Defaults that are written out, such as the retry delays, would break this if they were read
    // back differently.
    EXPECT_EQ(roundTrip(roundTrip(c.input)), c.written);
  }
}

TEST(WorkflowGraphTest, FormatErrorsInReadingOrder) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Checks run in the order name, nodes, edges, and the first fault is the one reported. That is
  // why many inputs here leave out edges and still get a message about a node. Attempts are cut to
  // a whole number before the range check, so 0.5 is reported as 0. An initialDelay of PT60S fails
  // although no maxDelay is given, because it is compared with the default of PT30S.
  const Case cases[] = {
      {R"([1])", "Workflow root must be an object"},
      {R"({"nodes":{}})", "Workflow.name is required and must be a non-empty string"},
      {R"({"name":"","nodes":{}})", "Workflow.name is required and must be a non-empty string"},
      {R"({"name":"w","nodes":[]})", "Workflow.nodes must be an object"},
      {R"({"name":"w","nodes":{"a":3}})", "Node \"a\" must be an object"},
      {R"({"name":"w","nodes":{"a":{"type":""}}})",
       "Node \"a\" missing required string field \"type\""},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{}}}})",
       "retry.maxAttempts is required and must be a number"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":0.5}}}})",
       "retry.maxAttempts must be >= 1 (got 0)"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":1,"backoff":"fib"}}}})",
       "retry.backoff \"fib\" must be one of: constant, linear, exponential"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":2,"initialDelay":"PT60S"}}}})",
       "retry.initialDelay must be <= retry.maxDelay"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":2,"initialDelay":"1s"}}}})",
       "Duration \"1s\" is not a recognised ISO-8601 form (e.g. PT1S, PT30S, PT5M)."},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":2,"maxDelay":true}}}})",
       "Duration must be an ISO-8601 string or millisecond number; got true"},
      {R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":2,"retryable":["timeout","boom"]}}}})",
       "retry.retryable \"boom\" is not a failure kind. Use one of: invalidConfig, invalidInput, "
       "limitExceeded, notFound, noMatch, denied, timeout, unavailable, childFailed, cancelled, "
       "internal."},
      {R"({"name":"w","nodes":{"a":{"type":"T"}}})", "Workflow.edges must be an array"},
      {R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[1]})", "edges[0] must be an object"},
      {R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[{"from":"a","to":"a"},{"from":"a"}]})",
       "edges[1] requires string \"from\" and \"to\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(graphParseFailure(c.input), c.message);
  }
}

// These faults surface as TypeError, so a handler for FormatError alone does not catch them. The
// group also includes absent texts: an input without "type" and an output without "from" end the
// same way as a label that is a number.
TEST(WorkflowGraphTest, WronglyTypedOptionalTextsAreTypeErrors) {
  const char* cases[] = {
      R"({"name":"w","nodes":{"a":{"type":"T","label":1}},"edges":[]})",
      R"({"name":"w","nodes":{"a":{"type":"T","alias":[]}},"edges":[]})",
      R"({"name":"w","nodes":{"a":{"type":"T","compensation":false}},"edges":[]})",
      R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[{"from":"a","to":"a","handle":2}]})",
      R"({"name":"w","nodes":{"a":{"type":"T","retry":{"maxAttempts":1,"backoff":1}}},"edges":[]})",
      R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[],"schemaVersion":1.0})",
      R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[],"inputs":[{"name":"x"}]})",
      R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[],"inputs":[{"name":"x","type":"t","required":"no"}]})",
      R"({"name":"w","nodes":{"a":{"type":"T"}},"edges":[],"outputs":[{"name":"x"}]})",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    EXPECT_THROW(WorkflowGraph::fromJson(input), TypeError);
  }
}

TEST(WorkflowGraphTest, InvalidJsonIsAFormatError) {
  // Text that is not JSON at all surfaces as the same type as structural faults such as a missing
  // name, so one handler covers both.
  EXPECT_THROW(WorkflowGraph::fromJson("{nope"), FormatError);
  EXPECT_THROW(WorkflowGraph::fromJson(R"({"name":"w","nodes":{},"x":1e400})"), FormatError);
}

// Pastes the two arguments into the JSON text as they are, so nodes must be the text of an object
// and edges the text of an array. The name is fixed, which leaves the tests to state only what
// they are about.
WorkflowGraph graphOf(const std::string& nodes, const std::string& edges) {
  return WorkflowGraph::fromJson(R"({"name":"w","nodes":)" + nodes + R"(,"edges":)" + edges + "}");
}

TEST(WorkflowGraphTest, EntryNode) {
  auto chain = graphOf(R"({"a":{"type":"T"},"b":{"type":"T"}})", R"([{"from":"a","to":"b"}])");
  // An entry node is one that no edge leads to. Here b has an incoming edge from a, which leaves a
  // as the single candidate.
  EXPECT_EQ(chain.entryNode().id, "a");

  auto twoRoots = graphOf(R"({"a":{"type":"T"},"b":{"type":"T"}})", "[]");
  try {
    // More than one candidate is an error instead of a silent choice of the first, and the message
    // names the candidates so that the graph can be corrected.
    twoRoots.entryNode();
    FAIL();
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), "Workflow has 2 entry nodes: [a, b]");
  }

  // The only node without incoming edges is a compensation target.
  auto noEntry =
      graphOf(R"({"a":{"type":"T","compensation":"c"},"b":{"type":"T"},"c":{"type":"T"}})",
              R"([{"from":"a","to":"b"},{"from":"b","to":"a"}])");
  // The cycle gives a and b an incoming edge each. Node c has none, but as the compensation target
  // of a it does not count as a start, so no candidate remains.
  try {
    noEntry.entryNode();
    FAIL();
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), "Workflow has no entry node (every node has incoming edges)");
  }
}

TEST(WorkflowGraphTest, EdgeQueriesAndAliases) {
  auto graph = graphOf(
      R"({"a":{"type":"T","alias":"x"},"b":{"type":"T","alias":"x"},"c":{"type":"T","alias":""}})",
      R"([{"from":"a","to":"b","handle":"h"},{"from":"a","to":"c","handle":"h"},{"from":"a","to":"c"}])");
  // Two edges leave a with the handle "h", and the one listed first wins, so the answer is b and
  // not c.
  EXPECT_EQ(graph.resolveNext("a", "h"), "b");
  // Without a handle argument the default one is looked up, which matches the third edge because
  // it was given no handle.
  EXPECT_EQ(graph.resolveNext("a"), "c");
  // A handle with no edge gives no answer. There is no fallback to the default edge, although a
  // has one.
  EXPECT_EQ(graph.resolveNext("a", "timeout"), std::nullopt);
  EXPECT_EQ(graph.outgoingEdges("a").size(), 3u);
  ASSERT_EQ(graph.incomingEdges("c").size(), 2u);
  EXPECT_EQ(graph.incomingEdges("c")[0].toString(), "EdgeDefinition(a --[h]--> c)");
  // Nodes a and b share the alias "x" and a keeps it. The empty alias of c is not indexed, so a
  // single entry remains.
  EXPECT_EQ(graph.aliasIndex().size(), 1u);
  EXPECT_EQ(graph.aliasIndex().at("x"), "a");
  EXPECT_EQ(graph.node("b")->toString(), "NodeDefinition(b: T)");
  // An unknown id gives a null pointer and no exception, so callers have to check before they
  // dereference.
  EXPECT_EQ(graph.node("zz"), nullptr);
}

}  // namespace
}  // namespace stenza
