/*
 * Runs the built-in rules of one node type at a time against small generated graphs and compares
 * the full finding texts, including their order. Each table row supplies a type, a config and
 * edges; graphWith turns it into a workflow, run validates node "n" alone, and the formatted
 * findings are matched with the row's list. A row with an empty list therefore states that the
 * config is accepted. The last test covers what rules report about a node besides findings, such
 * as the handles it can emit.
 */
#include "stenza/builtin_node_rules.h"

#include <gtest/gtest.h>

#include "support/findings.h"

namespace stenza {
namespace {

using Lines = std::vector<std::string>;

struct RuleCase {
  std::string name;
  std::string nodeType;
  std::string config;  // JSON object text
  std::string edges;   // JSON array text; nodes "n" (under test) and "a".."z" exist
  // Exact texts in the order the rule adds them; a changed word, path or order fails the row.
  Lines findings;
};

// Throws on an unknown type, so a misspelled type in a table stops the test instead of passing
// with no findings.
const NodeTypeRules& rulesOf(const std::string& type) {
  for (const auto& rules : builtinNodeTypeRules()) {
    if (rules->nodeType() == type) return *rules;
  }
  throw std::logic_error("no rules for " + type);
}

// Joins the row's raw JSON into one workflow text, so config and edges must be valid JSON by
// themselves. The workflow is named "self", which the self-reference row relies on.
WorkflowGraph graphWith(const RuleCase& c) {
  std::string nodes = R"({"n":{"type":")" + c.nodeType + R"(","config":)" + c.config + "}";
  for (char id = 'a'; id <= 'z'; ++id) {
    // "n" is already in the map as the node under test; adding it here would give the object the
    // same key twice.
    if (id == 'n') continue;
    nodes += std::string(",\"") + id + R"(":{"type":"NOOP"})";
  }
  nodes += "}";
  return WorkflowGraph::fromJson(R"({"name":"self","nodes":)" + nodes + R"(,"edges":)" + c.edges +
                                 "}");
}

// Only the rules for c.nodeType see the graph, so findings about other nodes or the graph as a
// whole cannot appear. The context holds the graph and limits for the rule and gathers its
// findings in errors.
Lines run(const RuleCase& c) {
  auto graph = graphWith(c);
  ValidationFindings errors;
  WorkflowLimits limits;
  NodeValidationContext context(*graph.node("n"), graph, limits, errors);
  rulesOf(c.nodeType).validate(context);
  return testing::texts(errors);
}

// Gives each handle its own target: {"true","false"} becomes n to a with "true" and n to b with
// "false". Up to 13 handles stay within a to m; a fourteenth would point back at "n". The longest
// list here has eleven.
std::string edgesOn(std::initializer_list<const char*> handles) {
  std::string out = "[";
  char target = 'a';
  for (const char* handle : handles) {
    // Beyond the opening bracket means that an edge was already written, so a comma is due.
    if (out.size() > 1) out += ",";
    out += std::string(R"({"from":"n","to":")") + target++ + R"(","handle":")" + handle + "\"}";
  }
  return out + "]";
}

// Numbers the handles out_1 to out_<count> and sends every edge to "a", because counts such as 300
// exceed the number of letter nodes.
std::string fanOutEdges(int count) {
  std::string out = "[";
  for (int i = 1; i <= count; ++i) {
    if (i > 1) out += ",";
    out += R"({"from":"n","to":"a","handle":"out_)" + std::to_string(i) + "\"}";
  }
  return out + "]";
}

// Covers BRANCH, FAN_OUT, SWITCH and LOOP. Limits are tested at their edges: LOOP accepts
// concurrency 64 and maxIterations 10000, and reports 100 and 10001. Text in "concurrency" is a
// finding, while the text "many" in "maxIterations" gives none. An empty SWITCH default counts as
// no default, and an edge whose handle no case declares, like "other", is not reported.
TEST(NodeTypeRulesTest, ControlFlowTable) {
  // FAN_OUT handles are compared with out_1 to out_<branches> and listed in text order, so out_10
  // comes before out_2. 1.7 is read as 1 and is below the minimum of 2; the text "3" is refused. A
  // bad or too large count ends the check: 1e12 with two edges yields one finding and no list of
  // missing handles. SWITCH matches are compared as text: true equals "true", but 1 and 1.0
  // differ. The path names the later case, the message the earlier one.
  const RuleCase cases[] = {
      {"branch both", "BRANCH", "{}", edgesOn({"true", "false"}), {}},
      {"branch true only", "BRANCH", "{}", edgesOn({"true"}), {}},
      {"branch none",
       "BRANCH",
       "{}",
       "[]",
       {"[branch.no-outgoing] /nodes/n — BRANCH node has no outgoing edges. (remedy: Provide at "
        "least one of the \"true\" / \"false\" handles.)"}},
      {"branch default",
       "BRANCH",
       "{}",
       edgesOn({"default", "true", "maybe"}),
       {"[branch.bad-handle] /edges — BRANCH \"n\" has edge with handle \"default\"; must be one "
        "of \"true\" / \"false\".",
        "[branch.bad-handle] /edges — BRANCH \"n\" has edge with handle \"maybe\"; must be one of "
        "\"true\" / \"false\"."}},
      {"fanout missing and extra",
       "FAN_OUT",
       R"({"branches":3})",
       edgesOn({"out_1", "out_2", "out_4"}),
       {"[fanout.missing-handles] /edges — FAN_OUT \"n\" declares 3 branches but is missing "
        "handles: out_3.",
        "[fanout.extra-handles] /edges — FAN_OUT \"n\" has unexpected handles: out_4."}},
      {"fanout sorted as text",
       "FAN_OUT",
       R"({"branches":11})",
       edgesOn({"out_1", "out_3", "out_4", "out_5", "out_6", "out_7", "out_8", "out_9", "out_11",
                "zz", "default"}),
       {"[fanout.missing-handles] /edges — FAN_OUT \"n\" declares 11 branches but is missing "
        "handles: out_10, out_2.",
        "[fanout.extra-handles] /edges — FAN_OUT \"n\" has unexpected handles: default, zz."}},
      {"fanout 300",
       "FAN_OUT",
       R"({"branches":300})",
       fanOutEdges(300),
       {"[fanout.too-many-branches] /nodes/n/config/branches — FAN_OUT \"branches\" is 300, over "
        "the host's limit of 256. (remedy: Use 256 or fewer.)"}},
      {"fanout huge",
       "FAN_OUT",
       R"({"branches":1e12})",
       fanOutEdges(2),
       {"[fanout.too-many-branches] /nodes/n/config/branches — FAN_OUT \"branches\" is "
        "1000000000000, over the host's limit of 256. (remedy: Use 256 or fewer.)"}},
      {"fanout one",
       "FAN_OUT",
       R"({"branches":1.7})",
       fanOutEdges(1),
       {"[fanout.bad-branches] /nodes/n/config/branches — FAN_OUT.branches must be an integer >= "
        "2; got 1."}},
      {"fanout absent",
       "FAN_OUT",
       "{}",
       "[]",
       {"[fanout.bad-branches] /nodes/n/config/branches — FAN_OUT.branches must be an integer >= "
        "2; got null."}},
      {"fanout text",
       "FAN_OUT",
       R"({"branches":"3"})",
       "[]",
       {"[fanout.bad-branches] /nodes/n/config/branches — FAN_OUT.branches must be an integer >= "
        "2; got 3."}},
      {"switch empty",
       "SWITCH",
       R"({"cases":"x","default":""})",
       "[]",
       {"[switch.empty-cases] /nodes/n/config — SWITCH has no cases and no default — the node "
        "would never route anywhere. (remedy: Add at least one case, or supply a default "
        "handle.)"}},
      {"switch missing handle",
       "SWITCH",
       R"({"cases":[{"match":"1","handle":"a"},{"match":"2","handle":"b"}]})",
       edgesOn({"a", "other"}),
       {"[switch.missing-handle-edge] /edges — SWITCH \"n\" declares handle \"b\" but no outgoing "
        "edge uses it; that path terminates silently. (remedy: Add an edge from \"n\" with handle "
        "\"b\", or remove the case if the dead-end is intentional.)"}},
      {"switch duplicates",
       "SWITCH",
       R"({"cases":[{"match":"x","handle":"a"},{"match":"x","handle":"a"},{"match":true,"handle":"b"},{"match":"true","handle":"b"},{"match":1,"handle":"c"},{"match":1.0,"handle":"c"}]})",
       edgesOn({"a", "b", "c"}),
       {"[switch.duplicate-match] /nodes/n/config/cases/1 — SWITCH case match value \"x\" "
        "duplicates case index 0; the second case is unreachable. (remedy: Remove the duplicate, "
        "or change its match value.)",
        "[switch.duplicate-match] /nodes/n/config/cases/3 — SWITCH case match value \"true\" "
        "duplicates case index 2; the second case is unreachable. (remedy: Remove the duplicate, "
        "or change its match value.)"}},
      {"switch default only",
       "SWITCH",
       R"({"default":"other"})",
       "[]",
       {"[switch.missing-handle-edge] /edges — SWITCH \"n\" declares handle \"other\" but no "
        "outgoing edge uses it; that path terminates silently. (remedy: Add an edge from \"n\" "
        "with handle \"other\", or remove the case if the dead-end is intentional.)"}},
      {"loop sound",
       "LOOP",
       R"({"concurrency":64,"maxIterations":10000,"onItemFailure":"continue","items":"${inputs.list}"})",
       "[]",
       {}},
      {"loop too high",
       "LOOP",
       R"({"concurrency":100,"maxIterations":10001})",
       "[]",
       {"[loop.concurrency-too-high] /nodes/n/config/concurrency — LOOP \"concurrency\" is 100, "
        "over the host's limit of 64. (remedy: Use 64 or fewer.)",
        "[loop.max-iterations-too-high] /nodes/n/config/maxIterations — LOOP \"maxIterations\" is "
        "10001, over the host's limit of 10000. (remedy: Use 10000 or fewer.)"}},
      {"loop zero",
       "LOOP",
       R"({"concurrency":0,"onItemFailure":"stop"})",
       "[]",
       {"[loop.invalid-concurrency] /nodes/n/config/concurrency — LOOP.concurrency must be an "
        "integer >= 1 (got \"0\"). (remedy: Use 1 for sequential, or a positive int for "
        "parallel.)",
        "[loop.invalid-on-item-failure] /nodes/n/config/onItemFailure — LOOP.onItemFailure must be "
        "\"fail-fast\" or \"continue\" (got \"stop\"). (remedy: Pick one of: fail-fast, "
        "continue.)"}},
      {"loop text",
       "LOOP",
       R"({"concurrency":"two","maxIterations":"many"})",
       "[]",
       {"[loop.invalid-concurrency] /nodes/n/config/concurrency — LOOP.concurrency must be an "
        "integer >= 1 (got \"two\"). (remedy: Use 1 for sequential, or a positive int for "
        "parallel.)"}},
  };
  // The trace puts the row's name into the failure message; all rows fail at the same line
  // otherwise. EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.findings);
  }
}

// A list written into the config can be counted before any run; 10001 zeros are one over the
// limit. Items given as a placeholder, as in the "loop sound" row, produce no finding here, and
// the executor checks their number when the loop starts.
TEST(NodeTypeRulesTest, LoopItemsOverLimit) {
  std::string items = "[";
  for (int i = 0; i < 10001; ++i) items += i == 0 ? "0" : ",0";
  items += "]";
  RuleCase c{
      "loop items",
      "LOOP",
      R"({"items":)" + items + "}",
      "[]",
      {"[loop.too-many-items] /nodes/n/config/items — LOOP \"items\" is 10001, over the host's "
       "limit of 10000. (remedy: Use 10000 or fewer.)"}};
  EXPECT_EQ(run(c), c.findings);
}

// Covers the trigger types. One validation can report several problems: an empty path and an empty
// event list both appear. A schedule with neither cron nor repeat is the exception, since its bad
// "missed" value goes unmentioned. A repeat mode is enough by itself, even beside an empty cron.
TEST(NodeTypeRulesTest, TriggerTable) {
  // Boundary values are paired across rows: intervalSec 30 and maxPerPoll 1000 pass, 29 and 1001
  // do not, and maxPerPoll 0 has a finding of its own. debounceMs 0 passes, -1 fails. Unknown
  // events are gathered into one finding, with null and 3 printed as text. A four-field cron fails
  // to parse, while six fields are accepted. A workflowName of 7 counts as missing because it is
  // not text, and ERROR_TRIGGER accepts "*".
  const RuleCase cases[] = {
      {"schedule repeat", "SCHEDULE_TRIGGER", R"({"repeat":"everyMinutes","cron":""})", "[]", {}},
      {"schedule cron",
       "SCHEDULE_TRIGGER",
       R"({"cron":"0 */5 * * * *","missed":"once"})",
       "[]",
       {}},
      {"schedule neither",
       "SCHEDULE_TRIGGER",
       R"({"missed":"always"})",
       "[]",
       {"[schedule_trigger.missing-cron] /nodes/n/config — SCHEDULE_TRIGGER requires either a "
        "\"cron\" string (cron-based activator) or a \"repeat\" mode (friendly-spec activator). "
        "(remedy: Add cron: \"0 */5 * * * *\", or repeat: \"everyMinutes\" (+ every: 5).)"}},
      {"schedule bad",
       "SCHEDULE_TRIGGER",
       R"({"cron":"0 8 * *","missed":false})",
       "[]",
       {"[schedule_trigger.invalid-missed] /nodes/n/config/missed — SCHEDULE_TRIGGER \"missed\" "
        "is \"false\". (remedy: Use \"skip\" (the default) to drop ticks that fall due while the "
        "runtime is down, or \"once\" to run once for them at boot.)",
        "[schedule_trigger.invalid-cron] /nodes/n/config/cron — SCHEDULE_TRIGGER cron \"0 8 * *\" "
        "did not parse: Cron expression must have 5 or 6 fields, got 4: \"0 8 * *\". (remedy: Use "
        "a valid cron expression (minute hour dom month dow).)"}},
      {"watch sound",
       "FILE_WATCH_TRIGGER",
       R"({"path":"/tmp/in","events":["create","move"],"glob":"**/*.log","debounceMs":0})",
       "[]",
       {}},
      {"watch no path",
       "FILE_WATCH_TRIGGER",
       R"({"path":"","events":[]})",
       "[]",
       {"[file_watch_trigger.missing-path] /nodes/n/config/path — FILE_WATCH_TRIGGER requires a "
        "non-empty \"path\" config string (absolute directory path to watch). (remedy: Add e.g. "
        "path: \"/Users/me/Downloads\".)",
        "[file_watch_trigger.empty-events] /nodes/n/config/events — FILE_WATCH_TRIGGER \"events\" "
        "must be a non-empty list when set. (remedy: Pick from: create, modify, delete, move.)"}},
      {"watch bad values",
       "FILE_WATCH_TRIGGER",
       R"({"path":"relative","events":["create","rename",null,3],"glob":"[abc","debounceMs":-1})",
       "[]",
       {"[file_watch_trigger.bad-event] /nodes/n/config/events — FILE_WATCH_TRIGGER has unknown "
        "event(s): rename, null, 3. (remedy: Allowed: create, modify, delete, move.)",
        "[file_watch_trigger.bad-glob] /nodes/n/config/glob — FILE_WATCH_TRIGGER glob \"[abc\" did "
        "not parse: unterminated character class at position 0. (remedy: Use a POSIX-style glob "
        "(e.g. \"*.pdf\", \"**/*.log\").)",
        "[file_watch_trigger.bad-debounce] /nodes/n/config/debounceMs — FILE_WATCH_TRIGGER "
        "debounceMs must be a non-negative integer (got \"-1\"). (remedy: Use 0 to disable, or a "
        "positive int (e.g. 500).)"}},
      {"poll sound",
       "CONNECTOR_POLL_TRIGGER",
       R"({"connectorId":"mail","intervalSec":30,"maxPerPoll":1000})",
       "[]",
       {}},
      {"poll short",
       "CONNECTOR_POLL_TRIGGER",
       R"({"intervalSec":29,"maxPerPoll":1001})",
       "[]",
       {"[connector_poll_trigger.missing-connector] /nodes/n/config/connectorId — "
        "CONNECTOR_POLL_TRIGGER requires a non-empty \"connectorId\" string. (remedy: Pick a "
        "configured connector id (set up via Settings).)",
        "[connector_poll_trigger.interval-too-short] /nodes/n/config/intervalSec — "
        "CONNECTOR_POLL_TRIGGER intervalSec must be an integer >= 30 (got \"29\"). Polling more "
        "often than every 30s risks rate-limit storms. (remedy: Use 60 for \"every minute\" or "
        "larger.)",
        "[connector_poll.max-per-poll-too-high] /nodes/n/config/maxPerPoll — "
        "CONNECTOR_POLL_TRIGGER \"maxPerPoll\" is 1001, over the host's limit of 1000. (remedy: "
        "Use 1000 or fewer.)"}},
      {"poll zero",
       "CONNECTOR_POLL_TRIGGER",
       R"({"connectorId":"x","maxPerPoll":0})",
       "[]",
       {"[connector_poll_trigger.bad-max] /nodes/n/config/maxPerPoll — CONNECTOR_POLL_TRIGGER "
        "maxPerPoll must be a positive integer (got \"0\"). (remedy: Use e.g. 10 — caps the "
        "per-poll fan-out.)"}},
      {"done self",
       "WORKFLOW_DONE_TRIGGER",
       R"({"workflowName":"self"})",
       "[]",
       {"[trigger.self-reference] /nodes/n/config/workflowName — WORKFLOW_DONE_TRIGGER in "
        "workflow \"self\" targets itself — a workflow cannot trigger its own runs. (remedy: Point "
        "workflowName at a different workflow, or use \"*\" (ERROR_TRIGGER only) to watch every "
        "workflow except this one.)"}},
      {"done missing",
       "WORKFLOW_DONE_TRIGGER",
       "{}",
       "[]",
       {"[workflow_done_trigger.missing-target] /nodes/n/config/workflowName — "
        "WORKFLOW_DONE_TRIGGER requires a non-empty \"workflowName\" (workflow name, id, or \"*\" "
        "for any). (remedy: Add the target workflow name.)"}},
      {"error missing",
       "ERROR_TRIGGER",
       R"({"workflowName":7})",
       "[]",
       {"[error_trigger.missing-target] /nodes/n/config/workflowName — ERROR_TRIGGER requires a "
        "non-empty \"workflowName\" (workflow name, id, or \"*\" for any). (remedy: Add the target "
        "workflow name.)"}},
      {"error any", "ERROR_TRIGGER", R"({"workflowName":"*"})", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.findings);
  }
}

// Checks the handles a node can emit, and the config keys that a rule marks as per-item or as
// belonging to a foreign scope. Both are sets, so the order of the config does not matter.
TEST(NodeTypeRulesTest, EmittedHandlesAndKeys) {
  auto graph = WorkflowGraph::fromJson(R"({"name":"w","nodes":{
      "f":{"type":"FAN_OUT","config":{"branches":3}},
      "g":{"type":"FAN_OUT","config":{"branches":"3"}},
      "s":{"type":"SWITCH","config":{"cases":[{"handle":"a"},{"handle":""},{"handle":5},"x"],"default":"d"}}},
      "edges":[]})");
  using Set = std::set<std::string>;
  EXPECT_EQ(FanOutRules().emittedHandles(*graph.node("f")), (Set{"out_1", "out_2", "out_3"}));
  // Text "3" is no valid branch count, so no handles are promised, in line with the finding that
  // the table expects for such a config.
  EXPECT_EQ(FanOutRules().emittedHandles(*graph.node("g")), Set{});
  // Takes the text handles of the cases plus the default. The empty string is kept because it is
  // text; the number 5 and the entry "x", which is no object, are skipped.
  EXPECT_EQ(SwitchRules().emittedHandles(*graph.node("s")), (Set{"", "a", "d"}));
  // The answer for BRANCH is fixed and does not depend on the node, so even a SWITCH node can be
  // passed in. ToolInvokeRules answers the same node with "default" alone.
  EXPECT_EQ(BranchRules().emittedHandles(*graph.node("s")), (Set{"false", "true"}));
  EXPECT_EQ(ToolInvokeRules().emittedHandles(*graph.node("s")), Set{"default"});
  // For LOOP this is the key whose placeholders read "${item}", a name that has a value only while
  // an item is being started.
  EXPECT_EQ(LoopRules().perItemConfigKeys(), Set{"bodyInputs"});
  EXPECT_EQ(FilterRules().perItemConfigKeys(), Set{"predicate"});
  EXPECT_EQ(SortRules().perItemConfigKeys(), Set{"key"});
  EXPECT_EQ(AggregateRules().perItemConfigKeys(), Set{"field"});
  EXPECT_EQ(SubworkflowRules().foreignScopeConfigKeys(), Set{"outputs"});

  Set types;
  for (const auto& rules : builtinNodeTypeRules()) types.insert(rules->nodeType());
  // The set counts distinct type names, so a built-in rule for a further type means raising this
  // number.
  EXPECT_EQ(types.size(), 14u);
}

}  // namespace
}  // namespace stenza
