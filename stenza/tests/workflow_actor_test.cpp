/*
 * Drives single workflow actors through commands and compares the journaled events, as text, with
 * the expected ones. Most scenarios are rows of a table: a row names a graph, and its steps build
 * commands from the actor's current state, so that a step can use ids that exist only once the run
 * is under way. A stale or repeated command gives an empty event list, while a refused one gives
 * an error text. The later tests look at what event texts do not show, such as activation ids,
 * parked entries, object identity and the states shared between deciding and applying.
 */
#include "stenza/workflow_actor.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/actor_harness.h"

namespace stenza {
namespace {

using base::Json;
using testing::ActorHarness;
using Events = std::vector<std::string>;
using MakeCommand = std::function<std::shared_ptr<const WorkflowCommand>(const WorkflowState&)>;

// a -> b.
constexpr const char* kChain =
    R"({"name":"w","nodes":{"a":{"type":"NOOP"},"b":{"type":"NOOP"}},"edges":[{"from":"a","to":"b"}]})";
// s fans out to p and q, which meet at JOIN j (mode from the test), then e.
std::string joinGraph(const char* mode) {
  // The mode is spliced in as a JSON string, so it must need no escaping. With "all", j waits for
  // p and q; with "any", the first of them starts it.
  return std::string(R"({"name":"w","nodes":{"s":{"type":"FAN_OUT"},"p":{"type":"NOOP"},)") +
         R"("q":{"type":"NOOP"},"j":{"type":"JOIN","config":{"mode":")" + mode +
         R"("}},"e":{"type":"NOOP"}},"edges":[{"from":"s","to":"p","handle":"p"},)" +
         R"({"from":"s","to":"q","handle":"q"},{"from":"p","to":"j"},{"from":"q","to":"j"},)" +
         R"({"from":"j","to":"e"}]})";
}
// s branches to p (yes) or q (no); both lead into JOIN j.
constexpr const char* kBranchJoin =
    R"({"name":"w","nodes":{"s":{"type":"BRANCH"},"p":{"type":"NOOP"},"q":{"type":"NOOP"},"j":{"type":"JOIN"}},)"
    R"("edges":[{"from":"s","to":"p","handle":"yes"},{"from":"s","to":"q","handle":"no"},)"
    R"({"from":"p","to":"j"},{"from":"q","to":"j"}]})";
// s fans out straight into two JOIN nodes.
constexpr const char* kTwoJoins =
    R"({"name":"w","nodes":{"s":{"type":"FAN_OUT"},"jb":{"type":"JOIN"},"ja":{"type":"JOIN"}},)"
    R"("edges":[{"from":"s","to":"jb","handle":"x"},{"from":"s","to":"ja","handle":"y"},{"from":"s","to":"m","handle":"z"}]})";
// a -> b -> c; a and b declare compensation nodes ca and cb.
constexpr const char* kCompensated =
    R"({"name":"w","nodes":{"a":{"type":"NOOP","compensation":"ca"},"b":{"type":"NOOP","compensation":"cb"},)"
    R"("c":{"type":"NOOP"},"ca":{"type":"NOOP"},"cb":{"type":"NOOP"}},)"
    R"("edges":[{"from":"a","to":"b"},{"from":"b","to":"c"}]})";
// a (approval) -> ok on "approved", no on "rejected".
constexpr const char* kApproval =
    R"({"name":"w","nodes":{"a":{"type":"APPROVAL"},"ok":{"type":"NOOP"},"no":{"type":"NOOP"}},)"
    R"("edges":[{"from":"a","to":"ok","handle":"approved"},{"from":"a","to":"no","handle":"rejected"}]})";

// The graph and id are captured by value, so the command can be built later, after the arguments
// are gone. Another id than run1 serves to test a start that conflicts with the run under way.
MakeCommand start(std::string graph, std::string id = "run1") {
  return [graph, id](const WorkflowState&) {
    return std::make_shared<StartWorkflow>(id, "def1", graph, Json{{"n", 1}});
  };
}
// The handle selects the outgoing edge to follow. Without a token the actor has nothing to compare
// with the current activation, so only the node's own state decides whether the completion counts.
MakeCommand completed(std::string node, std::string handle = "default",
                      std::optional<std::string> token = std::nullopt) {
  return [=](const WorkflowState&) {
    return std::make_shared<NodeCompleted>(node, Json{{"v", node}}, handle, token);
  };
}
MakeCommand failed(std::string node) {
  return [=](const WorkflowState&) {
    return std::make_shared<NodeFailed>(node, "boom", FailureKind::unavailable);
  };
}
// Takes a list of handles, unlike a plain completion, because one fan-out can follow several edges
// at once. The handles' order is also the order of the resulting arrivals or starts.
MakeCommand fanOut(std::string node, std::vector<std::string> handles) {
  return [=](const WorkflowState&) {
    return std::make_shared<FanOutCompleted>(node, Json::object(), handles);
  };
}
MakeCommand cancel() {
  return [](const WorkflowState&) { return std::make_shared<CancelWorkflow>("stop"); };
}
// Parks the node under its current activation id with token t.
MakeCommand park(std::string node, std::string token = "t1") {
  // The activation id is read when the step runs, not when the table is built, because it exists
  // only after the node has started. An id that does not match makes the actor ignore the park.
  return [=](const WorkflowState& state) {
    return std::make_shared<ParkNode>(
        node, "wait", ParkNode::Options{token, state.activationIdOf(node), std::nullopt, "w1"});
  };
}
// The token is compared with the one the node was parked under: after a park with t1, an expiry
// with t0 gives no events and one with t1 completes the node.
MakeCommand delayExpired(std::string node, std::optional<std::string> token) {
  return [=](const WorkflowState&) { return std::make_shared<DelayExpired>(node, token); };
}

struct Step {
  MakeCommand command;
  // An empty list means the command is accepted but changes nothing, as with stale or repeated
  // ones. When error is set, this list is not compared.
  Events events;
  // The failure's text; empty when the step must succeed.
  std::string error = {};
};

struct ActorCase {
  const char* name;
  std::string graph;
  std::vector<Step> steps;
  WorkflowStatus finalStatus;
};

// Each case gets its own harness, so no journal or clock carries over. Steps run in order on one
// actor, each starting from the state the previous ones left.
void runCase(const ActorCase& c) {
  SCOPED_TRACE(c.name);
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  int index = 0;
  for (const Step& step : c.steps) {
    // The index rises at the top of the loop, so steps that end in continue are counted too and
    // the number in a failure message matches the position in the table, from 0.
    SCOPED_TRACE("step " + std::to_string(index++));
    const WorkflowState initial;
    // An actor that has no state yet is represented by a blank one, so the first step's builder
    // can be called in the same way as the others.
    auto command = step.command(actor->hasState() ? *actor->currentState() : initial);
    if (!step.error.empty()) {
      EXPECT_EQ(harness.failure(*actor, command), step.error);
      continue;
    }
    EXPECT_EQ(harness.send(*actor, command), step.events);
  }
  // Checked after the last step, including steps that failed or were ignored, so it also shows
  // that those left the status alone.
  EXPECT_EQ(actor->currentState()->status(), c.finalStatus);
}

// The 2 is the journal version written for new runs. Changing it changes the first expected event
// of nearly every case.
const char* const kStarted = "WorkflowStarted(run1, def1, {entry}, 2, [])";

Events startEvents(const std::string& entry) {
  std::string started = kStarted;
  // The placeholder "{entry}" is 7 characters long, hence the length. For s the result is
  // WorkflowStarted(run1, def1, s, 2, []) followed by NodeStarted(s), both from the one start
  // command.
  started.replace(started.find("{entry}"), 7, entry);
  return {started, "NodeStarted(" + entry + ")"};
}

// Event order is part of what is checked: a node's completion comes first, then join arrivals,
// then the nodes that start. With kTwoJoins, handles x and y arrive at jb and then ja, but the
// starts are sorted by id, so ja comes before jb. A path that ends with no other node active
// completes the run in the same command, as when a completes with a handle that has no edge.
TEST(WorkflowActorTest, CommandSequencesGiveTheirEvents) {
  // Compensation goes backwards through the completed nodes that declare one. When a and b are
  // done and c fails, the list is [b a]: cb runs first, and ca starts only once cb has completed.
  // If cb fails, a stays pending in CompensationHalted(b, [a]). A cancel during compensation gives
  // no events. For a join in mode any, p's arrival starts j and q's later arrival only resets it,
  // so e is not started twice.
  const ActorCase cases[] = {
      {"chain a -> b",
       kChain,
       {{start(kChain), startEvents("a")},
        {completed("a"), {"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}},
        {completed("b"), {"NodeCompletedEvent(b, default)", "WorkflowCompleted()"}},
        {completed("b"), {}}},
       WorkflowStatus::completed},
      {"repeated start and start under another id",
       kChain,
       {{start(kChain), startEvents("a")},
        {start(kChain), {}},
        {start(kChain, "other"),
         {},
         "Command processing failed: Workflow already started (status=running)"}},
       WorkflowStatus::running},
      {"completion of a node that is not active",
       kChain,
       {{start(kChain), startEvents("a")}, {completed("b"), {}}},
       WorkflowStatus::running},
      {"handle without an edge ends the path",
       kChain,
       {{start(kChain), startEvents("a")},
        {completed("a", "elsewhere"), {"NodeCompletedEvent(a, elsewhere)", "WorkflowCompleted()"}}},
       WorkflowStatus::completed},
      {"join all waits for both predecessors",
       joinGraph("all"),
       {{start(joinGraph("all")), startEvents("s")},
        {fanOut("s", {"p", "q"}), {"FanOutOccurred(s, [p q])", "NodeStarted(p)", "NodeStarted(q)"}},
        {completed("p"), {"NodeCompletedEvent(p, default, j)", "JoinArrived(j, p, default)"}},
        {completed("q"),
         {"NodeCompletedEvent(q, default, j)", "JoinArrived(j, q, default)", "NodeStarted(j)"}},
        {completed("j"), {"NodeCompletedEvent(j, default, e)", "NodeStarted(e)"}},
        {completed("e"), {"NodeCompletedEvent(e, default)", "WorkflowCompleted()"}}},
       WorkflowStatus::completed},
      {"join all fires at once when the other branch was not taken",
       kBranchJoin,
       {{start(kBranchJoin), startEvents("s")},
        {completed("s", "yes"), {"NodeCompletedEvent(s, yes, p)", "NodeStarted(p)"}},
        {completed("p"),
         {"NodeCompletedEvent(p, default, j)", "JoinArrived(j, p, default)", "NodeStarted(j)"}}},
       WorkflowStatus::running},
      {"join any fires on the first arrival and resets after the last",
       joinGraph("any"),
       {{start(joinGraph("any")), startEvents("s")},
        {fanOut("s", {"p", "q"}), {"FanOutOccurred(s, [p q])", "NodeStarted(p)", "NodeStarted(q)"}},
        {completed("p"),
         {"NodeCompletedEvent(p, default, j)", "JoinArrived(j, p, default)", "NodeStarted(j)"}},
        {completed("j"), {"NodeCompletedEvent(j, default, e)", "NodeStarted(e)"}},
        {completed("q"),
         {"NodeCompletedEvent(q, default, j)", "JoinArrived(j, q, default)", "JoinReset(j)"}}},
       WorkflowStatus::running},
      {"two joins ready in one command start in id order; a handle without edge adds nothing",
       kTwoJoins,
       {{start(kTwoJoins), startEvents("s")},
        {fanOut("s", {"x", "y", "none"}),
         {"FanOutOccurred(s, [x y none])", "JoinArrived(jb, s, x)", "JoinArrived(ja, s, y)",
          "NodeStarted(ja)", "NodeStarted(jb)"}}},
       WorkflowStatus::running},
      {"failure with nothing to compensate",
       kChain,
       {{start(kChain), startEvents("a")},
        {failed("a"), {"NodeFailedEvent(a, boom, unavailable)", "WorkflowFailed(boom)"}},
        {completed("a"), {}},
        {cancel(), {}}},
       WorkflowStatus::failed},
      {"compensation runs newest first and completes",
       kCompensated,
       {{start(kCompensated), startEvents("a")},
        {completed("a"), {"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}},
        {completed("b"), {"NodeCompletedEvent(b, default, c)", "NodeStarted(c)"}},
        {failed("c"),
         {"NodeFailedEvent(c, boom, unavailable)", "CompensationStarted(failure, [b a], c)",
          "NodeCompensating(b, cb)", "NodeStarted(cb)"}},
        {cancel(), {}},
        {completed("cb"),
         {"NodeCompletedEvent(cb, default)", "NodeCompensated(b, cb)", "NodeCompensating(a, ca)",
          "NodeStarted(ca)"}},
        {completed("ca"),
         {"NodeCompletedEvent(ca, default)", "NodeCompensated(a, ca)", "CompensationCompleted()"}}},
       WorkflowStatus::compensated},
      {"a failing compensation halts with the rest pending",
       kCompensated,
       {{start(kCompensated), startEvents("a")},
        {completed("a"), {"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}},
        {completed("b"), {"NodeCompletedEvent(b, default, c)", "NodeStarted(c)"}},
        {failed("c"),
         {"NodeFailedEvent(c, boom, unavailable)", "CompensationStarted(failure, [b a], c)",
          "NodeCompensating(b, cb)", "NodeStarted(cb)"}},
        {failed("cb"),
         {"NodeFailedEvent(cb, boom, unavailable)",
          "NodeCompensationFailed(b, cb, boom, unavailable)", "CompensationHalted(b, [a])"}}},
       WorkflowStatus::compensationFailed},
      {"cancel with completed nodes compensates them",
       kCompensated,
       {{start(kCompensated), startEvents("a")},
        {completed("a"), {"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}},
        {cancel(),
         {"WorkflowCancelled(stop)", "CompensationStarted(cancel, [a])", "NodeCompensating(a, ca)",
          "NodeStarted(ca)"}},
        // b was active when compensation began: its commands are stale now.
        {completed("b"), {}}},
       WorkflowStatus::compensating},
      {"cancel before the start",
       kChain,
       {{cancel(), {"WorkflowCancelled(stop)"}}, {cancel(), {}}},
       WorkflowStatus::cancelled},
      {"approval decides the handle",
       kApproval,
       {{start(kApproval), startEvents("a")},
        {[](const WorkflowState&) {
           // The decision doubles as the handle: "rejected" follows the edge to no, and ok never
           // starts. The approval is journaled with its approver and note before the completion it
           // causes.
           return std::make_shared<ApprovalResolved>("a", "rejected", "ann", "too dear");
         },
         {"ApprovalResolvedEvent(a, rejected, ann, too dear)",
          "NodeCompletedEvent(a, rejected, no)", "NodeStarted(no)"}}},
       WorkflowStatus::running},
      {"wait, event and callback resumes",
       kChain,
       {{start(kChain), startEvents("a")},
        {[](const WorkflowState&) { return std::make_shared<WaitExpired>("a"); },
         {"WaitTimedOut(a)", "NodeCompletedEvent(a, timeout)", "WorkflowCompleted()"}}},
       WorkflowStatus::completed},
      {"parking: token checks and a second park",
       kChain,
       {{start(kChain), startEvents("a")},
        {park("a"), {"NodeParked(a, wait, t1, w1)"}},
        {park("a", "t2"), {}},
        {delayExpired("a", "t0"), {}},
        {delayExpired("a", "t1"), {"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}},
        {[](const WorkflowState&) {
           // Here b is active and not parked, so the wrong activation id alone is what makes the
           // actor ignore this park.
           return std::make_shared<ParkNode>("b", "wait",
                                             ParkNode::Options{"t", "not-the-activation"});
         },
         {}}},
       WorkflowStatus::running},
      {"a parked compensation node resumes and compensation finishes",
       kCompensated,
       {{start(kCompensated), startEvents("a")},
        {completed("a"), {"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}},
        {failed("b"),
         {"NodeFailedEvent(b, boom, unavailable)", "CompensationStarted(failure, [a], b)",
          "NodeCompensating(a, ca)", "NodeStarted(ca)"}},
        {park("ca"), {"NodeParked(ca, wait, t1, w1)"}},
        {delayExpired("ca", "t1"),
         {"NodeCompletedEvent(ca, default)", "NodeCompensated(a, ca)", "CompensationCompleted()"}}},
       WorkflowStatus::compensated},
  };
  for (const ActorCase& c : cases) runCase(c);
}

// Follows one node through a retry: scheduled, parked, fired and completed. The attempt number
// serves as the park's token, and firing gives the node a new activation id, which is how results
// of the earlier attempt are told apart.
TEST(WorkflowActorTest, RetriesParkUnderTheAttemptAndChangeTheActivation) {
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  harness.send(*actor, std::make_shared<StartWorkflow>("run1", "def1", kChain, Json::object()));
  const std::string firstActivation = actor->currentState()->activationIdOf("a");
  // The harness clock starts at 2026-01-01T00:00:00 and does not move here, so 1900 ms later gives
  // the .900 timestamp below. The delay of 1900700 microseconds is journaled as 1900, cut to whole
  // milliseconds.
  const auto fireAt = harness.clock.now() + std::chrono::milliseconds(1900);
  EXPECT_EQ(harness.send(*actor, std::make_shared<ScheduleNodeRetry>(
                                     "a", 1, std::chrono::microseconds(1900700), fireAt,
                                     FailureKind::timeout, "slow")),
            Events{"NodeRetryScheduled(a, 1, 1900, 2026-01-01T00:00:01.900, slow, timeout)"});
  // This reference points into the state the actor holds now, so it must be read before an event
  // replaces that state.
  const base::Json& parked = *actor->currentState()->parkedNodes().find("a");
  EXPECT_EQ(
      parked.dump(),
      R"({"kind":"retry","token":"1","fireAt":"2026-01-01T00:00:01.900","since":"2026-01-01T00:00:00.000Z"})");
  // Only attempt 1 was scheduled, so a firing for attempt 2 gives no events and leaves the node
  // parked for the right one.
  EXPECT_EQ(harness.send(*actor, std::make_shared<RetryNodeFired>("a", 2)), Events{});
  EXPECT_EQ(harness.send(*actor, std::make_shared<RetryNodeFired>("a", 1)),
            Events{"NodeRetryFired(a, 1)"});
  // The reference stays valid through the next checks because the stale commands journal nothing.
  // It is last read while building the accepted completion; after that the state is fetched again.
  const WorkflowState& state = *actor->currentState();
  EXPECT_TRUE(state.parkedNodes().empty());
  // The activation id changes with the attempt, while the visit id keeps the value of the first
  // activation, so the attempts can still be tied to one visit of the node.
  EXPECT_EQ(state.activationIdOf("a"), activationIdFor("run1", "a", 1, 1));
  EXPECT_EQ(state.visitIdOf("a"), firstActivation);
  // A result of the first attempt is stale; the retried attempt's is taken.
  EXPECT_EQ(harness.send(*actor, std::make_shared<NodeCompleted>("a", Json::object(), "default",
                                                                 firstActivation)),
            Events{});
  NodeFailed lateFailure("a", "late", FailureKind::internal, std::nullopt, firstActivation);
  // Asks the actor directly, without sending the command, so the same staleness rule is seen to
  // cover failures and no event can result.
  EXPECT_FALSE(actor->accepts(lateFailure));
  EXPECT_EQ(harness.send(*actor, std::make_shared<NodeCompleted>("a", Json::object(), "default",
                                                                 state.activationIdOf("a"))),
            (Events{"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}));
  // Completing the node drops its attempt count, so a finished node leaves no retry record in the
  // state.
  EXPECT_FALSE(actor->currentState()->retryAttempts().contains("a"));
}

TEST(WorkflowActorTest, ExhaustedRetriesFailTheRun) {
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  harness.send(*actor, std::make_shared<StartWorkflow>("run1", "def1", kChain, Json::object()));
  // One command journals three events: the exhaustion with its attempt count, the node's failure,
  // and the run's failure. kChain declares no compensation, so the run goes straight to failed,
  // with the node's message as its own.
  EXPECT_EQ(harness.send(*actor, std::make_shared<ExhaustRetries>("a", 3, "gone",
                                                                  FailureKind::unavailable, "x.y")),
            (Events{"NodeRetryExhausted(a, 3, gone, unavailable, x.y)",
                    "NodeFailedEvent(a, gone, unavailable, x.y)", "WorkflowFailed(gone)"}));
  const WorkflowState& state = *actor->currentState();
  EXPECT_EQ(state.status(), WorkflowStatus::failed);
  EXPECT_EQ(state.errorMessage(), "gone");
  EXPECT_TRUE(state.completedAt().has_value());
}

TEST(WorkflowActorTest, TokensAreNotComparedInRunsWithoutJournalVersion) {
  ActorHarness harness;
  // A run journaled by an engine that wrote no journal version.
  const Json inputs = Json::object();
  // The events go straight into the store before the actor exists, so getStarted has to recover
  // them. The expected sequence number 0 stands for an empty journal, and the 0 after the graph is
  // the journal version.
  harness.store->persistEvents(
      "workflow_old",
      {std::make_shared<WorkflowStarted>("old", "def1", std::make_shared<const Json>(inputs), "a",
                                         kChain, 0, std::vector<std::string>{}),
       std::make_shared<NodeStarted>("a")},
      0);
  WorkflowActorPtr actor = harness.manager->getStarted("old");
  EXPECT_EQ(actor->currentState()->journalVersion(), 0);
  // The token matches no activation, yet the completion is taken because the run's version is 0.
  // In a run of the current version such a token would make the command stale.
  EXPECT_EQ(harness.send(*actor, std::make_shared<NodeCompleted>("a", Json::object(), "default",
                                                                 "any-token")),
            (Events{"NodeCompletedEvent(a, default, b)", "NodeStarted(b)"}));
}

// Two nodes and no edges leave no single entry to start from. The check accepts whatever error
// text comes back, then confirms through the store and the status that the refused start left no
// trace.
TEST(WorkflowActorTest, StartWithABadGraphJournalsNothing) {
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  const char* twoEntries =
      R"({"name":"w","nodes":{"a":{"type":"NOOP"},"b":{"type":"NOOP"}},"edges":[]})";
  // The harness returns "<no error>" when the command succeeds, so anything else means it failed.
  EXPECT_NE(harness.failure(
                *actor, std::make_shared<StartWorkflow>("run1", "d", twoEntries, Json::object())),
            "<no error>");
  EXPECT_EQ(harness.store->getHighestSequenceNumber("workflow_run1"), 0);
  EXPECT_EQ(actor->currentState()->status(), WorkflowStatus::notStarted);
}

// After b fails, ca is active as the compensation of a. A plain completion of ca would be taken in
// this phase, but a fan-out requires a running run, and it is reported as an error instead of
// being ignored as stale.
TEST(WorkflowActorTest, ResumesThatNeedARunningRunFailWhileCompensatingForOtherNodes) {
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  harness.send(*actor, std::make_shared<StartWorkflow>("run1", "d", kCompensated, Json::object()));
  harness.send(*actor, std::make_shared<NodeCompleted>("a", Json::object()));
  harness.send(*actor, std::make_shared<NodeFailed>("b", "x", FailureKind::internal));
  EXPECT_EQ(harness.failure(*actor, std::make_shared<FanOutCompleted>(
                                        "ca", Json::object(), std::vector<std::string>{"x"})),
            "Command processing failed: Workflow not running (status=compensating)");
}

// Compares pointers, not contents: an event that leaves parking alone must hand on the same map
// instead of an equal copy.
TEST(WorkflowActorTest, ParkedMapKeepsItsIdentityWhenParkingIsUnchanged) {
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  harness.send(*actor,
               std::make_shared<StartWorkflow>("run1", "d", joinGraph("all"), Json::object()));
  harness.send(*actor, std::make_shared<FanOutCompleted>("s", Json::object(),
                                                         std::vector<std::string>{"p", "q"}));
  harness.send(*actor, std::make_shared<ParkNode>("q", "wait"));
  const auto parked = actor->currentState()->parkedNodesPtr();
  // Completing p touches only p and the join, which still waits for q, so q's parked entry and the
  // map around it stay as they were.
  harness.send(*actor, std::make_shared<NodeCompleted>("p", Json::object()));
  EXPECT_EQ(actor->currentState()->parkedNodesPtr(), parked);
  // Completing the parked q removes its entry, which needs a new map; the old one, still held
  // here, is not altered in place.
  harness.send(*actor, std::make_shared<NodeCompleted>("q", Json::object()));
  EXPECT_NE(actor->currentState()->parkedNodesPtr(), parked);
  EXPECT_TRUE(actor->currentState()->parkedNodes().empty());
}

// The journal's application of a command's events takes the states the
// decision computed; events of a decision that was never journaled, or
// applied out of their order, are folded afresh.
TEST(WorkflowActorTest, StatesOfADecisionServeOnlyItsOwnEventsInTheirOrder) {
  ActorHarness harness;
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  harness.send(*actor, std::make_shared<StartWorkflow>("run1", "d", kChain, Json::object()));
  const WorkflowStatePtr started = actor->currentState();
  // The decision yields the completion of a and the start of b, but neither is journaled, so the
  // actor's current state does not move.
  const std::vector<chronikel::EventPtr> unjournaled =
      actor->decide(started, NodeCompleted("a", Json::object()));
  ASSERT_EQ(unjournaled.size(), 2u);
  const auto& second = static_cast<const WorkflowEvent&>(*unjournaled[1]);
  // Applies the start of b without the completion before it. Folded onto the started state, this
  // must leave a active next to b; taking the state computed for the second event would wrongly
  // show a as finished.
  const WorkflowStatePtr outOfOrder = actor->apply(started, second);
  EXPECT_TRUE(outOfOrder->isActive("a"));
  EXPECT_TRUE(outOfOrder->isActive("b"));

  // The result is dropped on purpose, so an unjournaled decision for the same state precedes the
  // real command. The send must still end with a finished and b active.
  actor->decide(started, NodeCompleted("a", Json::object()));
  EXPECT_EQ(harness.send(*actor, std::make_shared<NodeCompleted>("a", Json::object())).size(), 2u);
  EXPECT_FALSE(actor->currentState()->isActive("a"));
  EXPECT_TRUE(actor->currentState()->isActive("b"));
  // A further command shows that the state left by the send is a sound base for the next decision,
  // up to the end of the run.
  harness.send(*actor, std::make_shared<NodeCompleted>("b", Json::object()));
  EXPECT_EQ(actor->currentState()->status(), WorkflowStatus::completed);
}

}  // namespace
}  // namespace stenza
