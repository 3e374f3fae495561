/*
 * Drives LOOP nodes through a runtime and checks what they leave behind: item runs, links, the
 * loop's own row, and the parent's output or error. Most scenarios add a parent workflow whose
 * LOOP runs the "direct" or "held" child, then read the loop id from the parent's first link and
 * use it to find the loop row and item runs. With "held", a test chooses the order in which items
 * end by delivering events. After a release or dispatch, _loop.runUntilIdle() must run before
 * results are read.
 */
#include "stenza/loop_manager.h"

#include <gtest/gtest.h>

#include "stenza/parked_signals.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/child_run_fixture.h"
#include "support/executor_runs.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

// "ITEM": doubles its numeric "v"; any other value fails.
class ItemExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "ITEM"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    const Json v = context.resolvedConfig("v").value_or(Json());
    // Only an integer succeeds: 3 gives {"d":6}. A fraction such as 1.5, text, or a missing "v"
    // (read as null) fails, and the error text carries the value so a test can tell which item
    // failed.
    if (v.is_number_integer()) return CompletedResult{Json{{"d", 2 * v.get<std::int64_t>()}}};
    return FailedResult{"ITEM failed for " + base::dumpCompact(v), FailureKind::denied};
  }
};

class LoopTest : public testing::ChildRunFixture {
 protected:
  void SetUp() override {
    boot({std::make_shared<ItemExecutor>()});
    // "direct" runs ITEM at once; "held" first waits for the event "go"
    // with the item's key.
    addFlow("direct", R"("i":{"type":"ITEM","config":{"v":"${inputs.v}"}})", "",
            R"([{"name":"d","from":"${steps.i.d}"}])");
    addFlow(
        "held",
        R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"go","correlationKey":"${inputs.k}"}},)"
        R"("i":{"type":"ITEM","config":{"v":"${inputs.v}"}})",
        R"({"from":"w","to":"i"})", R"([{"name":"d","from":"${steps.i.d}"}])");
  }
  // A parent whose node "l" is a LOOP with the given config, items from the
  // input "list", and whose output "got" is the loop's output.
  void addLoop(const std::string& name, const std::string& config) {
    addFlow(name, R"("l":{"type":"LOOP","config":)" + config + "}", "",
            R"([{"name":"got","from":"${steps.l}"}])");
  }
  // Items {"k": "k<i>", "v": <value>} for each value.
  static Json keyed(const std::vector<Json>& values) {
    Json list = Json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
      list.push_back(Json{{"k", "k" + std::to_string(i)}, {"v", values[i]}});
    }
    return list;
  }
  // Ends the wait of one item through the key that keyed() gave it. Exactly one run must be
  // waiting, so releasing an item that has not started fails here. The assertion returns from this
  // helper only, not from the calling test.
  void release(int index) {
    ASSERT_EQ(_runtime->waits().deliverEvent(Json::object(), "k" + std::to_string(index), "go"), 1);
  }
  // A link without an item index is listed as -1, so a child that no loop item accounts for shows
  // up in the comparison.
  std::vector<std::int64_t> linkedItems(const std::string& parent) {
    std::vector<std::int64_t> items;
    for (const auto& link : linksOf(parent)) items.push_back(link.itemIndex.value_or(-1));
    return items;
  }
  // Needs at least one started item: at(0) throws when the parent has no links.
  std::string loopIdOf(const std::string& parent) {
    return linksOf(parent).at(0).loopId.value_or("");
  }
  std::string loopStatus(const std::string& loopId) {
    return _runtime->database()
        .select<std::string>("SELECT status FROM workflow_loop_states WHERE id = ?", {loopId},
                             [](const base::Statement& row) { return row.getText(0); })
        .at(0);
  }
};

// Passes each item's key and value to "held". Tests add settings with insert(1, ...), directly
// behind the opening brace, so the inserted text must end in a comma.
constexpr const char* kHeldItems =
    R"({"body":"held","items":"${inputs.list}","bodyInputs":{"k":"${item.k}","v":"${item.v}"}})";

// Runs the LOOP executor alone, one config per case. The sizes sit on both sides of the limit:
// 10001 items are refused and 10000 accepted. Raising maxIterations to 20000 does not help, since
// the host's limit still applies. An unknown body fails even with an empty list, so the body is
// looked up before the empty list completes. Json{1} in braces is a one-element list, hence
// "items":1 in the last outcome.
TEST_F(LoopTest, ConfigurationAndLimitsAreCheckedWithExactTexts) {
  Json many = Json::array();
  for (int i = 0; i < 10001; ++i) many.push_back(i);
  Json tenThousand = many;
  tenThousand.erase(tenThousand.size() - 1);
  struct Case {
    Json config;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {Json{{"items", Json::array()}},
       "failed invalidConfig LOOP requires a non-empty \"body\" config (workflow name or id)"},
      {Json{{"body", "direct"}, {"items", "x"}},
       "failed invalidInput LOOP \"items\" must resolve to a list (got string)"},
      {Json{{"body", "direct"}},
       "failed invalidInput LOOP \"items\" must resolve to a list (got null)"},
      {Json{{"body", "direct"}, {"items", many}},
       "failed limitExceeded LOOP refused to start: 10001 items exceeds maxIterations=10000"},
      {Json{{"body", "direct"}, {"items", many}, {"maxIterations", 20000}},
       "failed limitExceeded LOOP refused to start: 10001 items exceeds the host's limit of 10000"},
      {Json{{"body", "direct"}, {"items", Json{1, 2, 3}}, {"maxIterations", 2}},
       "failed limitExceeded LOOP refused to start: 3 items exceeds maxIterations=2"},
      {Json{{"body", "direct"}, {"items", Json{1}}, {"maxIterations", 0}},
       "failed invalidConfig LOOP \"maxIterations\" must be > 0"},
      {Json{{"body", "direct"}, {"items", Json{1}}, {"concurrency", 65}},
       "failed limitExceeded LOOP \"concurrency\" is 65, over the host's limit of 64"},
      {Json{{"body", "direct"}, {"items", Json{1}}, {"concurrency", "0"}},
       "failed invalidConfig LOOP \"concurrency\" must be >= 1"},
      {Json{{"body", "direct"}, {"items", Json{1}}, {"onItemFailure", "sometimes"}},
       "failed invalidConfig LOOP \"onItemFailure\" must be \"fail-fast\" or \"continue\" (got "
       "\"sometimes\")"},
      {Json{{"body", "direct"}, {"items", Json{1}}, {"bodyInputs", Json{1}}},
       "failed invalidConfig LOOP \"bodyInputs\" must be a map if present"},
      {Json{{"body", "nope"}, {"items", Json::array()}},
       "failed notFound LOOP: no workflow registered with name or id \"nope\""},
      {Json{{"body", "direct"}, {"items", Json::array()}},
       R"(completed default {"results":[],"failures":[]})"},
      {Json{{"body", "direct"}, {"items", tenThousand}},
       R"(waiting {"kind":"loop","items":10000})"},
      {Json{{"body", "direct"}, {"items", Json{1}}, {"concurrency", 64}},
       R"(waiting {"kind":"loop","items":1})"},
  };
  NodeExecutorPtr loop = _runtime->executors().get("LOOP");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump().substr(0, 120));
    ExecutorContext context = testing::contextFor("LOOP", c.config);
    context.instanceId = testId("parent");
    // The activation id becomes the loop's id, so each case needs its own; a repeated one would
    // address the earlier loop instead of starting another.
    context.activationId = testId("loop" + std::to_string(n++));
    EXPECT_EQ(testing::run(*loop, context), c.outcome);
  }
  // Accepted loops of no run stop at their first advance: nobody waits.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_loop_states WHERE status = 'resolved'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_subworkflow_links"), 0);
}

// Execution is lenient about concurrency: "3" is read as 3, 2.9 is cut to 2, and "three" falls
// back to 1, the same value as when the setting is absent. The null case leaves the key out of the
// config altogether.
TEST_F(LoopTest, ConcurrencyReadsTextAsAnInteger) {
  const std::pair<Json, std::int64_t> cases[] = {{"3", 3}, {"three", 1}, {2.9, 2}, {Json(), 1}};
  int n = 0;
  for (const auto& [given, expected] : cases) {
    Json config{{"body", "direct"}, {"items", Json{1}}};
    if (!given.is_null()) config["concurrency"] = given;
    ExecutorContext context = testing::contextFor("LOOP", config);
    context.instanceId = testId("parent");
    context.activationId = testId("conc" + std::to_string(n++));
    _runtime->executors().get("LOOP")->execute(context);
    EXPECT_EQ(count("SELECT concurrency FROM workflow_loop_states WHERE id = '" +
                    context.activationId + "'"),
              expected)
        << given.dump();
  }
}

// Two of five items run at a time. When item 1 ends, item 2 takes its place although item 0 is
// still running; when item 0 ends, item 3 follows.
TEST_F(LoopTest, AtMostConcurrencyItemsRunAndEachEndStartsTheLowestFreeItem) {
  addLoop("five", std::string(kHeldItems).insert(1, R"("concurrency":2,)"));
  const std::string parent = run("five", Json{{"list", keyed({0, 1, 2, 3, 4})}});
  EXPECT_EQ(_runtime->getInstance(parent)->parkedNodes.at(0).kind, "loop");
  EXPECT_EQ(linkedItems(parent), (std::vector<std::int64_t>{0, 1}));
  // Each child's id is derived from the loop id and the item's index.
  const std::string loopId = loopIdOf(parent);
  EXPECT_EQ(linksOf(parent)[1].childInstanceId, LoopManager::itemChildId(loopId, 1));
  release(1);
  _loop.runUntilIdle();
  EXPECT_EQ(linkedItems(parent), (std::vector<std::int64_t>{0, 1, 2}));
  release(0);
  _loop.runUntilIdle();
  EXPECT_EQ(linkedItems(parent), (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Items 2 and 3 are running here. Item 4 starts only when one of them ends, so it has to be
  // released after that; earlier, no run would be waiting for its key.
  for (int i : {3, 2, 4}) {
    release(i);
    _loop.runUntilIdle();
  }
  EXPECT_EQ(statusOf(parent), WorkflowStatus::completed);
  // Results stand in item order, not in the order of ending, which was 1, 0, 3, 2, 4.
  EXPECT_EQ(outputsOf(parent)["got"],
            Json::parse(R"({"results":[{"d":0},{"d":2},{"d":4},{"d":6},{"d":8}],"failures":[]})"));
  EXPECT_EQ(loopStatus(loopId), "resolved");
  EXPECT_FALSE(_runtime->loops().tracks(loopId));
  // An advance after the claim changes nothing, with or without redelivery.
  _runtime->loops().advance(loopId);
  _runtime->loops().advance(loopId, true);
  _loop.runUntilIdle();
  EXPECT_EQ(logStatuses(parent),
            (std::vector<std::string>{"started", "node_started", "waiting", "completed"}));
}

// "${item}" as the whole value keeps the item's type, so 1 and 3 arrive as integers and double to
// 2 and 6. The failed item leaves null at its own index, which keeps results aligned with the
// input list.
TEST_F(LoopTest, ContinueModeListsFailedItemsAndCompletes) {
  addLoop(
      "mixed",
      R"({"body":"direct","items":"${inputs.list}","concurrency":3,"onItemFailure":"continue","bodyInputs":{"v":"${item}"}})");
  const std::string parent = run("mixed", Json{{"list", Json{1, "no", 3}}});
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(parent), WorkflowStatus::completed);
  EXPECT_EQ(
      outputsOf(parent)["got"],
      Json::parse(
          R"({"results":[{"d":2},null,{"d":6}],"failures":[{"index":1,"error":"ITEM failed for \"no\""}]})"));
}

// The lowest index decides the reported error, not the first failure: item 2 fails before item 1,
// yet the parent fails with item 1's text and journals only that one. Item 0 is still waiting and
// gets cancelled.
TEST_F(LoopTest, FailFastReportsTheLowestFailedItemAndCancelsTheRest) {
  addLoop("strict", std::string(kHeldItems).insert(1, R"("concurrency":3,)"));
  const std::string parent = run("strict", Json{{"list", keyed({1, "x", "y"})}});
  const std::string loopId = loopIdOf(parent);
  // Items 2 and 1 fail while nobody listens; both links are resolved before
  // the loop's next advance runs.
  _runtime->subworkflows().shutdown();
  release(2);
  release(1);
  _loop.runUntilIdle();
  _runtime->database().connection().exec(
      "UPDATE workflow_subworkflow_links SET status = 'resolved' WHERE item_index IN (1, 2)");
  _runtime->subworkflows().attach();
  _runtime->loops().advance(loopId);
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(parent), WorkflowStatus::failed);
  EXPECT_EQ(errorOf(parent), std::optional<std::string>("ITEM failed for \"x\""));
  EXPECT_EQ(journaledFailures(parent),
            std::vector<std::string>{"loop.item-failed|childFailed|ITEM failed for \"x\""});
  const std::string first = LoopManager::itemChildId(loopId, 0);
  EXPECT_EQ(statusOf(first), WorkflowStatus::cancelled);
  EXPECT_EQ(cancelReasons(first), std::vector<std::string>{"loop-abandoned"});
  EXPECT_EQ(loopStatus(loopId), "resolved");
}

// A refused start is an item failure and follows onItemFailure. With "continue" both items are
// listed with a short error and the parent completes; with "fail-fast" item 0's refusal fails the
// parent, and its error also carries the full reason.
TEST_F(LoopTest, ItemsTheNestingLimitRefusesCountAsNotStarted) {
  struct Case {
    const char* policy;
    const char* status;
    const char* outcome;
  };
  const std::string refusal =
      "Refusing to start a child workflow: children are already nested 16 deep, the host's "
      "limit. A workflow that starts itself, directly or through another, runs forever.";
  const Case cases[] = {
      {"continue", "completed",
       R"({"results":[null,null],"failures":[{"index":0,"error":"LOOP item 0 could not be started"},{"index":1,"error":"LOOP item 1 could not be started"}]})"},
      {"fail-fast", "failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    const std::string name = std::string("deep") + c.policy[0];
    addFlow(
        name,
        R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"go","correlationKey":")" + name +
            R"("}},"l":{"type":"LOOP","config":{"body":"direct","items":[1,2],"onItemFailure":")" +
            c.policy + R"("}})",
        R"({"from":"w","to":"l"})", R"([{"name":"got","from":"${steps.l}"}])");
    const std::string parent = run(name);
    // Sixteen links above the parent.
    std::string child = parent;
    // Builds the chain upwards: each round links the current run as child of a new id, which is
    // the child of the next round. The prefixes "cont" and "fail" keep the ids of the two cases
    // apart. The parent waits for its event meanwhile, so the links exist before the LOOP node
    // starts.
    for (int level = 0; level < 16; ++level) {
      const std::string above = testId(std::string(c.policy).substr(0, 4) + std::to_string(level));
      _runtime->database().insert(
          tables::workflowSubworkflowLinks(),
          WorkflowSubworkflowLinksCompanion::insert(child, above, "n", _clock.now(), std::nullopt,
                                                    std::nullopt, std::nullopt)
              .values());
      child = above;
    }
    ASSERT_EQ(_runtime->waits().deliverEvent(Json::object(), name, "go"), 1);
    _loop.runUntilIdle();
    EXPECT_EQ(toString(statusOf(parent)), c.status);
    if (std::string(c.status) == "completed") {
      EXPECT_EQ(outputsOf(parent)["got"], Json::parse(c.outcome));
    } else {
      EXPECT_EQ(errorOf(parent),
                std::optional<std::string>("LOOP item 0 could not be started: " + refusal));
    }
  }
}

// Items 0 and 1 are cancelled because the parent was, with a reason different from the one a
// failing loop gives. Their ends must not free a place for item 2, so the links stay at 0 and 1.
TEST_F(LoopTest, ACancelledRunCancelsItsItemsAndLeavesTheLoopActive) {
  addLoop("held2", std::string(kHeldItems).insert(1, R"("concurrency":2,)"));
  const std::string parent = run("held2", Json{{"list", keyed({1, 2, 3})}});
  const std::string loopId = loopIdOf(parent);
  _runtime->engine().dispatch(parent, std::make_shared<CancelWorkflow>("user"));
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(parent), WorkflowStatus::cancelled);
  for (int i : {0, 1}) {
    const std::string child = LoopManager::itemChildId(loopId, i);
    EXPECT_EQ(statusOf(child), WorkflowStatus::cancelled);
    EXPECT_EQ(cancelReasons(child), std::vector<std::string>{"parent-cancelled"});
  }
  EXPECT_EQ(loopStatus(loopId), "active");
  EXPECT_EQ(linkedItems(parent), (std::vector<std::int64_t>{0, 1}));
}

TEST_F(LoopTest, AnItemsEndHandledTwiceAdvancesTheLoopOnce) {
  addLoop("twice", std::string(kHeldItems).insert(1, R"("concurrency":1,)"));
  const std::string parent = run("twice", Json{{"list", keyed({1, 2})}});
  const std::string loopId = loopIdOf(parent);
  // The queue is not drained before the replay, so work queued by this event is still pending when
  // the replay looks at the same item.
  release(0);
  // Replay at a boot and the live event both see item 0's end.
  _runtime->subworkflows().replay({parent});
  _loop.runUntilIdle();
  EXPECT_EQ(linkedItems(parent), (std::vector<std::int64_t>{0, 1}));
  release(1);
  _loop.runUntilIdle();
  EXPECT_EQ(outputsOf(parent)["got"],
            Json::parse(R"({"results":[{"d":2},{"d":4}],"failures":[]})"));
  // A fresh manager's view (as after a restart) agrees: the loop is settled.
  EXPECT_EQ(loopStatus(loopId), "resolved");
}

TEST_F(LoopTest, RestartingTheNodeUnderItsActivationOnlyAdvances) {
  addLoop("again", std::string(kHeldItems).insert(1, R"("concurrency":1,)"));
  const std::string parent = run("again", Json{{"list", keyed({1, 2})}});
  const std::string loopId = loopIdOf(parent);
  LoopStart same;
  same.bodyDefinitionId = testId("held");
  same.instanceId = parent;
  // Three empty inputs differ from the two items already stored. The known loop id wins: no second
  // row appears, and item 0 still holds the only place, so the instances remain the parent and
  // that one child.
  same.itemInputs = {Json::object(), Json::object(), Json::object()};
  same.loopId = loopId;
  same.nodeId = "l";
  _runtime->loops().start(same);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_loop_states"), 1);
  EXPECT_EQ(linkedItems(parent), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(instanceCount(), 2);
}

}  // namespace
}  // namespace stenza
