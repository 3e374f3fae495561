/*
 * Registers workflow definitions in a database kept in a temporary folder, then checks the stored
 * rows, the returned values and the events sent to listeners. Events are delivered through the run
 * loop and not during the call, so tests run the loop until idle before they look at _seen. A
 * registration with a known workflow id replaces the earlier one, while one without an id creates
 * a new workflow even if the name is taken. Time comes from a manual clock, which lets timestamps
 * be compared exactly.
 */
#include "stenza/workflow_registry.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace stenza {
namespace {

using std::chrono::seconds;

const std::string kGraph =
    R"({"schemaVersion":"1.0","name":"flow","nodes":{"a":{"type":"NOOP"}},"edges":[]})";

// Members are built in the order written, and that order matters: the loop needs the clock, the
// registry needs the database, clock and loop, and the subscription writes to _seen. Destruction
// runs in reverse, so the subscription ends before the list and the registry it refers to.
class WorkflowRegistryTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path());
  WorkflowRegistry _registry{*_db, _clock, _loop};
  std::vector<WorkflowRegistryEvent> _seen;
  Subscription _subscription = _registry.events().subscribe(
      [this](const WorkflowRegistryEvent& event) { _seen.push_back(event); });

  // Leaves workflowId unset, so registering the result creates a new workflow. Tests that want an
  // update copy in the id of a stored one.
  WorkflowRegistration registration(const std::string& name = "flow") {
    WorkflowRegistration r;
    r.name = name;
    r.graph = kGraph;
    return r;
  }
};

TEST_F(WorkflowRegistryTest, RegistersAndUpdatesById) {
  auto first = _registry.registerWorkflow(registration());
  EXPECT_EQ(first.workflowId.size(), 36u);
  EXPECT_EQ(first.status, "active");
  EXPECT_TRUE(_seen.empty()) << "events arrive after the call returns";
  _loop.runUntilIdle();
  ASSERT_EQ(_seen.size(), 1u);
  EXPECT_EQ(_seen[0].kind, WorkflowRegistryEvent::Kind::registered);
  EXPECT_EQ(_seen[0].workflow, first);

  // Moving the clock separates the two times: createdAt must keep its first value while updated_at
  // ends 10 seconds after it.
  _clock.advance(seconds(10));
  auto again = registration();
  again.workflowId = first.workflowId;
  auto second = _registry.registerWorkflow(again);
  _loop.runUntilIdle();
  ASSERT_EQ(_seen.size(), 2u);
  EXPECT_EQ(_seen[1].kind, WorkflowRegistryEvent::Kind::updated);
  EXPECT_EQ(second.createdAt, first.createdAt);
  // The query names no row because there should be just one: the second call with the same id
  // updates in place.
  auto updatedAt = _db->connection().scalarInt("SELECT updated_at FROM workflow_definitions");
  EXPECT_EQ(updatedAt, toStoredSeconds(first.createdAt) + 10);
}

TEST_F(WorkflowRegistryTest, ReRegisteringClearsWhatIsNotGiven) {
  auto withAll = registration();
  withAll.description = "d";
  withAll.source = "app";
  withAll.metadata = base::Json{{"entity", "orders"}};
  auto stored = _registry.registerWorkflow(withAll);
  EXPECT_EQ(stored.description, "d");
  EXPECT_EQ(stored.metadata, (base::Json{{"entity", "orders"}}));
  // An update replaces the whole registration and does not merge. Fields left unset in the second
  // call come back empty even though the first call had filled them.
  auto bare = registration();
  bare.workflowId = stored.workflowId;
  auto cleared = _registry.registerWorkflow(bare);
  EXPECT_EQ(cleared.description, std::nullopt);
  EXPECT_EQ(cleared.source, std::nullopt);
  EXPECT_EQ(cleared.metadata, std::nullopt);
}

TEST_F(WorkflowRegistryTest, NamesAreNotUnique) {
  auto a = _registry.registerWorkflow(registration());
  auto b = _registry.registerWorkflow(registration());
  EXPECT_NE(a.workflowId, b.workflowId);
  EXPECT_EQ(_registry.list().size(), 2u);
  ASSERT_TRUE(_registry.getByName("flow"));
  // With two workflows of the same name, the lookup gives the one registered first.
  EXPECT_EQ(_registry.getByName("flow")->workflowId, a.workflowId);
  EXPECT_EQ(_registry.getByName("other"), std::nullopt);
  EXPECT_EQ(_registry.get("00000000-0000-4000-8000-000000000000"), std::nullopt);
}

TEST_F(WorkflowRegistryTest, SetStatus) {
  auto stored = _registry.registerWorkflow(registration());
  _registry.registerWorkflow(registration("other"));
  _loop.runUntilIdle();
  // Drops the two events of the registrations above, so the count below covers setStatus alone.
  _seen.clear();
  // An unknown id is answered with an empty result and sends no event. The two events counted
  // later come from the two calls on the stored workflow, which also shows that setting the same
  // status again is still announced.
  EXPECT_EQ(_registry.setStatus("00000000-0000-4000-8000-000000000000", "retired"), std::nullopt);
  auto retired = _registry.setStatus(stored.workflowId, "retired");
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->status, "retired");
  _registry.setStatus(stored.workflowId, "retired");
  _loop.runUntilIdle();
  ASSERT_EQ(_seen.size(), 2u);
  EXPECT_EQ(_seen[1].kind, WorkflowRegistryEvent::Kind::updated);
  EXPECT_EQ(_registry.list("active").size(), 1u);
  EXPECT_EQ(_registry.list("retired").size(), 1u);
  EXPECT_EQ(_registry.list().size(), 2u);
}

TEST_F(WorkflowRegistryTest, MetadataThatIsNotAnObjectReadsAsNone) {
  auto stored = _registry.registerWorkflow(registration());
  // Writes the column directly to get a value that parses as JSON but is no object. Such metadata
  // reads as none, whereas text that does not parse, as in the second update below, makes the read
  // throw.
  _db->connection().exec("UPDATE workflow_definitions SET metadata_json = '[1,2]'");
  EXPECT_EQ(_registry.get(stored.workflowId)->metadata, std::nullopt);
  // setStatus reads it the same way instead of refusing the change.
  auto retired = _registry.setStatus(stored.workflowId, "retired");
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->status, "retired");
  EXPECT_EQ(retired->metadata, std::nullopt);
  _db->connection().exec("UPDATE workflow_definitions SET metadata_json = '{oops'");
  EXPECT_THROW(_registry.get(stored.workflowId), FormatError);
}

// Limits are tested just past the edge: 101 characters for a node id that may have 100, and 201
// for a name that may have 200. The two graphs hold only nodes, and the messages show that the
// node checks are reached without a name or edges in the graph text. The workflow id must have an
// exact length, so "abc" is refused for being too short.
TEST_F(WorkflowRegistryTest, RefusesWhatTheTablesCannotHold) {
  struct Case {
    std::string name;
    WorkflowRegistration registration;
    std::string message;
  };
  auto longType = registration();
  longType.graph = R"({"nodes":{"a":{"type":"A_NODE_TYPE_THAT_IS_FAR_TOO_LONG"}}})";
  auto longId = registration();
  longId.graph = R"({"nodes":{")" + std::string(101, 'n') + R"(":{"type":"NOOP"}}})";
  auto shortId = registration();
  shortId.workflowId = "abc";
  auto longName = registration(std::string(201, 'x'));
  const Case cases[] = {
      {"node type", longType,
       "Workflow \"flow\" cannot be registered: node \"a\" has type "
       "\"A_NODE_TYPE_THAT_IS_FAR_TOO_LONG\" of 32 characters; node types may have at most 30."},
      {"node id", longId,
       "Workflow \"flow\" cannot be registered: node id \"" + std::string(101, 'n') +
           "\" is 101 characters long; node ids may have at most 100."},
      {"workflow id", shortId,
       "Refused write to workflow_definitions: id must be exactly 36 characters (got 3)."},
      {"name", longName,
       "Refused write to workflow_definitions: name is too long (201 characters, at most 200)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      _registry.registerWorkflow(c.registration);
      FAIL();
    } catch (const StenzaError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Events arrive late, so an empty _seen means nothing until the loop has run. The empty list
  // after it shows that a refused registration leaves no row behind.
  _loop.runUntilIdle();
  EXPECT_TRUE(_seen.empty());
  EXPECT_TRUE(_registry.list().empty());
}

TEST_F(WorkflowRegistryTest, LateListenersAndDisposal) {
  _registry.registerWorkflow(registration());
  std::vector<WorkflowRegistryEvent> late;
  // Subscribes after the registration but before its event is delivered. The late listener must
  // get nothing, so who receives an event is settled when it is sent and not when the loop
  // delivers it.
  auto subscription =
      _registry.events().subscribe([&](const auto& event) { late.push_back(event); });
  _loop.runUntilIdle();
  EXPECT_EQ(_seen.size(), 1u);
  EXPECT_TRUE(late.empty());
  _registry.dispose();
  // After dispose the call still goes through without throwing, but no event follows, so _seen
  // stays at one.
  _registry.registerWorkflow(registration());
  _loop.runUntilIdle();
  EXPECT_EQ(_seen.size(), 1u);
}

}  // namespace
}  // namespace stenza
