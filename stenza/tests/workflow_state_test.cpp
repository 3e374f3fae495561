/*
 * Pins the value behaviour of the workflow state: its map form, changes by copy, and the ids
 * derived from it. A state is never edited in place here; a set of changes goes through copyWith,
 * which yields a new one. The map form is what gets stored and read back, so key order, tolerated
 * input and error texts are all checked literally. The growing list and the status names are
 * tested on their own.
 */
#include "stenza/workflow_state.h"

#include <gtest/gtest.h>

#include "stenza/errors.h"

namespace stenza {
namespace {

using chronikel::Value;
using chronikel::ValueList;
using chronikel::ValueMap;

// Joins the keys in the map's own iteration order, so comparing the result checks the order as
// well as the presence of keys.
std::string stateKeysOf(const ValueMap& map) {
  std::string keys;
  for (const auto& [key, value] : map) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

// Gives the fields distinctive values so that one lost or altered in the map form shows up. It is
// not meant as a state that a real run would reach.
WorkflowState busyState() {
  WorkflowState::Changes c;
  c.instanceId = "run1";
  c.definitionId = "def1";
  c.status = WorkflowStatus::compensating;
  c.activeNodes = NodeList{"b", "c"};
  c.stepOutputs = StepOutputs{{"a", std::make_shared<const base::Json>(base::Json{{"x", 1}})}};
  c.inputs = base::Json{{"n", 2.5}, {"s", "t"}};
  c.completedNodes = OrderedSet{"z", "a"};
  c.joinArrivals = JoinArrivals{{"j",
                                 {{"p", std::make_shared<const base::Json>(base::Json{
                                            {"output", {{"k", true}}}, {"handle", "default"}})}}}};
  c.firedJoins = OrderedSet{"j"};
  c.retryAttempts = NodeCounts{{"b", 2}};
  // The same node appears twice: this list keeps repeats, unlike the ordered sets above, and
  // agrees with the two visits of a below.
  c.completionOrder = GrowingList<std::string>({"a", "a"});
  c.compensationQueue = NodeList{"a"};
  c.currentCompensationFor = std::optional<std::string>("a");
  c.nodeVisits = NodeCounts{{"a", 2}, {"b", 1}};
  c.parkedNodes = ParkedNodes{{"c", base::Json{{"kind", "wait"}, {"token", "t"}}}};
  c.journalVersion = 2;
  c.secretInputs = OrderedSet{"key"};
  c.errorMessage = "boom";
  c.startedAt = chronikel::DateTime(1767225600123000, false);
  // Microseconds since the epoch. The odd 456 at the end checks that the text form keeps all six
  // fractional digits.
  c.completedAt = std::optional<chronikel::DateTime>(chronikel::DateTime(1767225601000456, false));
  return WorkflowState().copyWith(c);
}

TEST(WorkflowStateTest, InitialMapForm) {
  const ValueMap map = WorkflowState().toMap();
  // currentCompensationFor is missing from this list because it is written only when set, whereas
  // errorMessage and the two times are present as null.
  EXPECT_EQ(
      stateKeysOf(map),
      "version,lastModified,type,instanceId,definitionId,status,activeNodes,stepOutputs,inputs,"
      "completedNodes,joinArrivals,firedJoins,retryAttempts,completionOrder,compensationQueue,"
      "pendingCompensations,nodeVisits,parkedNodes,journalVersion,secretInputs,errorMessage,"
      "startedAt,completedAt");
  EXPECT_EQ(map.find("type")->asText(), "WorkflowState");
  EXPECT_EQ(map.find("status")->asText(), "notStarted");
  EXPECT_EQ(map.find("journalVersion")->asInt(), 0);
  EXPECT_TRUE(map.find("errorMessage")->isNull());
  EXPECT_TRUE(map.find("startedAt")->isNull());
  EXPECT_TRUE(map.find("completedAt")->isNull());
}

TEST(WorkflowStateTest, MapFormRoundTrips) {
  for (const WorkflowState& state : {WorkflowState(), busyState()}) {
    const ValueMap map = state.toMap();
    // Compares map forms, so the check covers whatever toMap writes.
    EXPECT_EQ(WorkflowState::fromMap(map)->toMap(), map);
  }
  const ValueMap busy = busyState().toMap();
  EXPECT_EQ(busy.find("currentCompensationFor")->asText(), "a");
  EXPECT_EQ(busy.find("completedAt")->asText(), "2026-01-01T00:00:01.000456");
}

TEST(WorkflowStateTest, ReadsTolerantlyWhereTheFormAllows) {
  ValueMap map;
  // Each entry is odd but accepted. An unknown status name becomes notStarted, a number in place
  // of a list gives an empty list, the list item 1 becomes the text "1", an unreadable date counts
  // as absent, and 2.7 attempts are cut to 2.
  map.set("status", "sleeping");
  map.set("activeNodes", 3);
  map.set("completionOrder", ValueList{1, "a"});
  map.set("startedAt", "yesterday");
  map.set("retryAttempts", ValueMap{{"a", 2.7}});
  map.set("unknown", "ignored");
  WorkflowStatePtr state = WorkflowState::fromMap(map);
  EXPECT_EQ(state->status(), WorkflowStatus::notStarted);
  EXPECT_TRUE(state->activeNodes().empty());
  EXPECT_EQ(state->completionOrder().toVector(), (NodeList{"1", "a"}));
  EXPECT_FALSE(state->startedAt().has_value());
  EXPECT_EQ(state->attemptsOf("a"), 2);
}

TEST(WorkflowStateTest, RefusesValuesOfTheWrongKind) {
  struct Case {
    const char* key;
    Value value;
    const char* message;
  };
  const Case cases[] = {
      {"retryAttempts", ValueMap{{"a", "2"}},
       "WorkflowState \"retryAttempts.a\" must be a number, got String"},
      {"instanceId", 5, "WorkflowState \"instanceId\" must be text or null, got int"},
      {"journalVersion", "2", "WorkflowState \"journalVersion\" must be a number, got String"},
  };
  for (const Case& c : cases) {
    ValueMap map;
    map.set(c.key, c.value);
    try {
      WorkflowState::fromMap(map);
      // Reached only if no exception was thrown. An exception of a type other than FormatError
      // would leave the loop and fail the test.
      ADD_FAILURE() << c.key << " was accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(WorkflowStateTest, CopyWithKeepsUntouchedCollectionsAndClearsOnlyTheTwoClearableFields) {
  const WorkflowState state = busyState();
  WorkflowState::Changes clear;
  // An empty optional assigned here is itself a change, meaning clear the field. A field never
  // assigned, such as errorMessage, keeps its value.
  clear.completedAt = std::optional<chronikel::DateTime>();
  clear.currentCompensationFor = std::optional<std::string>();
  const WorkflowState cleared = state.copyWith(clear);
  EXPECT_FALSE(cleared.completedAt().has_value());
  EXPECT_FALSE(cleared.currentCompensationFor().has_value());
  EXPECT_EQ(cleared.errorMessage(), "boom");
  EXPECT_EQ(cleared.parkedNodesPtr(), state.parkedNodesPtr());
  // Equal addresses in two separate states prove that the untouched collection is shared and not
  // copied.
  EXPECT_EQ(&cleared.stepOutputs(), &state.stepOutputs());
}

TEST(WorkflowStateTest, ActivationIds) {
  const WorkflowState fresh;
  // With no visits and no retries, both ids are built from the counts 0 and 0 and so coincide.
  EXPECT_EQ(fresh.activationIdOf("a"), fresh.visitIdOf("a"));
  EXPECT_EQ(fresh.activationIdOf("a"), activationIdFor("", "a", 0, 0));
  WorkflowState::Changes c;
  c.instanceId = "run1";
  c.nodeVisits = NodeCounts{{"a", 2}};
  c.retryAttempts = NodeCounts{{"a", 1}};
  const WorkflowState retried = fresh.copyWith(c);
  EXPECT_EQ(retried.activationIdOf("a"), activationIdFor("run1", "a", 2, 1));
  // The visit id leaves the retry count at 0, so it stays the same across the retries of one visit
  // while the activation id changes.
  EXPECT_EQ(retried.visitIdOf("a"), activationIdFor("run1", "a", 2, 0));
  EXPECT_NE(activationIdFor("run1", "a", 1, 0), activationIdFor("run2", "a", 1, 0));
  // Fixed namespace: the id of a stored run's activation never changes (the value is what
  // an independent RFC 4122 implementation computes).
  EXPECT_EQ(activationIdFor("run1", "a", 1, 0), "c0568b67-44f3-5c4b-84ca-a5be7984aaf1");
}

TEST(WorkflowStateTest, GrowingListsShareTheirBufferWithoutChangingOlderViews) {
  const GrowingList<std::string> base({"a"});
  const GrowingList<std::string> ab = base.appended("b");
  // The second append to the same base finds the place after "a" already taken by "b". Overwriting
  // it would make ab read a, c.
  const GrowingList<std::string> ac = base.appended("c");
  EXPECT_EQ(base.toVector(), (NodeList{"a"}));
  EXPECT_EQ(ab.toVector(), (NodeList{"a", "b"}));
  EXPECT_EQ(ac.toVector(), (NodeList{"a", "c"}));
  EXPECT_EQ(ab.appended("d").toVector(), (NodeList{"a", "b", "d"}));
}

TEST(WorkflowStatusTest, NamesAndTerminalStatuses) {
  EXPECT_EQ(toString(WorkflowStatus::compensationFailed), "compensationFailed");
  EXPECT_EQ(printedForm(WorkflowStatus::running), "WorkflowStatus.running");
  EXPECT_EQ(workflowStatusByName("waiting"), WorkflowStatus::waiting);
  // Names match by exact case, and an unknown one falls back to notStarted instead of failing.
  EXPECT_EQ(workflowStatusByName("Running"), WorkflowStatus::notStarted);
  std::string terminal;
  // Walks the numeric values, so it relies on them having no gaps and on compensationFailed
  // staying last; a status added after it would not be visited.
  for (int i = 0; i <= static_cast<int>(WorkflowStatus::compensationFailed); ++i) {
    const auto status = static_cast<WorkflowStatus>(i);
    if (isTerminal(status)) terminal += std::string(toString(status)) + " ";
  }
  // Each name is followed by a space, hence the one at the end.
  EXPECT_EQ(terminal, "completed failed cancelled compensated compensationFailed ");
}

}  // namespace
}  // namespace stenza
