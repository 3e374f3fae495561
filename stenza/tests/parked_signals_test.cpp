/*
 * Parks runs on events, approvals and callbacks, then closes the stored signals from outside and
 * checks that each takes effect once. A delivery, a time-out, a decision and the end of the run
 * compete for the same open row: the first claims it, and later deliveries or decisions report 0
 * or false. Delivering an event also resumes the run, whereas a bare resolve just commits the
 * claim and leaves the resume to recovery. Time moves when a test runs the loop or advances the
 * clock, which fixes the order of these competitors. A log of the connection's SQL shows which
 * statements share a transaction.
 */
#include "stenza/parked_signals.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "stenza/instance_recovery.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/runtime_fixture.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

// The statements a connection runs while this lives, each with whether it
// ran inside a transaction. Statements of triggers are left out.
class StatementLog {
 public:
  struct Entry {
    // The SQL as prepared, with its placeholders and not the bound values.
    std::string sql;
    // Read as the statement starts, before it takes effect. A BEGIN is therefore logged as outside
    // a transaction and its COMMIT as inside.
    bool inTransaction = false;
  };
  // A connection has a single trace callback, so this replaces one set earlier, and two logs on
  // the same connection would not work side by side.
  explicit StatementLog(sqlite3* db) : _db(db) {
    sqlite3_trace_v2(_db, SQLITE_TRACE_STMT, &StatementLog::seen, this);
  }
  // SQLite holds the address of this object. A copy would not be the registered one, yet its
  // destructor would switch the tracing off for the original.
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  // A zero mask and a null callback end the tracing, so that SQLite does not call into a destroyed
  // log.
  ~StatementLog() { sqlite3_trace_v2(_db, 0, nullptr, nullptr); }
  // The reference dies with the log, so entries needed after its scope must be copied out.
  const std::vector<Entry>& entries() const { return _entries; }

 private:
  // Called from SQLite's C code, which an exception must not pass through, hence noexcept. For
  // this event the third argument is the statement and the fourth its text.
  static int seen(unsigned, void* self, void* statement, void* text) noexcept {
    auto* log = static_cast<StatementLog*>(self);
    // SQLite reports a statement run by a trigger as a comment that starts with "--", which is how
    // the two are told apart.
    if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // Autocommit is off, and the call returns 0, from a BEGIN until its COMMIT or ROLLBACK.
    log->_entries.push_back({sql != nullptr ? sql : "", sqlite3_get_autocommit(log->_db) == 0});
    return 0;
  }

  // Borrowed, not owned: the connection has to stay open for as long as the log lives, since the
  // destructor still uses it.
  sqlite3* _db;
  std::vector<Entry> _entries;
};

class ParkedSignalsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override { boot(); }

  // The tests read the status right after this returns, so they rely on the run having parked,
  // ended or failed by then.
  std::string run(const std::string& workflow, const Json& inputs = Json::object()) {
    return _runtime->runWorkflow(workflow, std::nullopt, std::nullopt, inputs).instanceId;
  }
  WorkflowStatus statusOf(const std::string& id) { return _runtime->getInstance(id)->status; }
  // The run's stored outputs.
  Json outputsOf(const std::string& id) {
    // A NULL column is turned into the text "null", so a run without outputs parses to a JSON
    // null. An unknown id gives no row, and at(0) throws.
    auto rows = _runtime->database().select<std::string>(
        "SELECT outputs FROM workflow_instances WHERE id = ?", {id},
        [](const base::Statement& row) { return row.isNull(0) ? "null" : row.getText(0); });
    return Json::parse(rows.at(0));
  }
  // The table name is pasted into the SQL, so pass a literal name. The table also needs a rowid,
  // which puts the statuses in the order the rows were inserted.
  std::vector<std::string> rowStatuses(const std::string& table) {
    return _runtime->database().select<std::string>(
        "SELECT status FROM " + table + " ORDER BY rowid", {},
        [](const base::Statement& row) { return row.getText(0); });
  }
  // A workflow whose node `w` of the given type and config is followed by
  // `next` (on "default") and `late` (on "timeout"), with outputs of both.
  void addWaiting(const std::string& name, const std::string& type, const std::string& config,
                  const std::string& handle = "default") {
    // The type and config go in as raw text, so the config must be valid JSON. Both edges leave
    // "w" and differ in their handle, so the node that runs next reveals how the wait ended.
    add(name,
        R"("w":{"type":")" + type + R"(","config":)" + config +
            R"(},"next":{"type":"NOOP"},"late":{"type":"NOOP"})",
        R"({"from":"w","to":"next","handle":")" + handle +
            R"("},{"from":"w","to":"late","handle":"timeout"})");
  }
};

TEST_F(ParkedSignalsTest, AnEventResumesEveryMatchingWaitOnce) {
  addWaiting("wait", "WAIT_FOR_EVENT", R"({"eventType":"order.paid","correlationKey":"o-1"})");
  // Same event type but no correlation key: this run must stay parked while the keyed ones resume.
  addWaiting("nokey", "WAIT_FOR_EVENT", R"({"eventType":"order.paid"})");
  const std::string first = run("wait");
  const std::string second = run("wait");
  const std::string blank = run("nokey");
  EXPECT_EQ(statusOf(first), WorkflowStatus::running);
  ASSERT_EQ(_runtime->getInstance(first)->parkedNodes.size(), 1u);
  EXPECT_EQ(_runtime->getInstance(first)->parkedNodes[0].kind, "wait");

  // The result counts the waits that were claimed: the two on "o-1", but not the one without a
  // key.
  EXPECT_EQ(_runtime->waits().deliverEvent(Json{{"amount", 5}}, "o-1", "order.paid"), 2);
  EXPECT_EQ(statusOf(first), WorkflowStatus::completed);
  EXPECT_EQ(statusOf(second), WorkflowStatus::completed);
  EXPECT_EQ(statusOf(blank), WorkflowStatus::running);
  // The same event again finds both rows closed and resumes nothing.
  EXPECT_EQ(_runtime->waits().deliverEvent(Json{{"amount", 5}}, "o-1", "order.paid"), 0);
  // A wait without a key waits on "".
  EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "", "order.paid"), 1);
  EXPECT_EQ(statusOf(blank), WorkflowStatus::completed);
  EXPECT_TRUE(_runtime->getInstance(first)->parkedNodes.empty());
  const auto row = _runtime->waits().rowById(_runtime->database().select<std::string>(
      "SELECT id FROM workflow_wait_states WHERE instance_id = ?", {first},
      [](const base::Statement& r) { return r.getText(0); })[0]);
  // The delivered body stays on the closed row as compact JSON text, even after the run has
  // finished.
  EXPECT_EQ(row->body, std::optional<std::string>(R"({"amount":5})"));
}

TEST_F(ParkedSignalsTest, BadWaitConfigAndOverlongDeliveries) {
  // The event type is a number, not a string. The run starts and gets an id, and the bad config
  // shows up as a failed run with a message instead of an exception to the caller.
  addWaiting("bad", "WAIT_FOR_EVENT", R"({"eventType":7})");
  const std::string id = run("bad");
  EXPECT_EQ(statusOf(id), WorkflowStatus::failed);
  EXPECT_EQ(_runtime->getInstance(id)->errorMessage,
            std::optional<std::string>("WAIT_FOR_EVENT requires a non-empty \"eventType\""));
  try {
    // 65 characters is one more than the limit. Unlike the bad config above, this reaches the
    // caller as an exception.
    _runtime->waits().deliverEvent(Json::object(), "k", std::string(65, 'x'));
    FAIL();
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), "The event type is longer than 64 characters");
  }
}

TEST_F(ParkedSignalsTest, ATimeOutResumesOnTimeoutAndALateDeliveryFindsNothing) {
  addWaiting("wait", "WAIT_FOR_EVENT",
             R"({"eventType":"e","correlationKey":"k","timeoutMs":2000})");
  // A negative time-out counts as already due, so this run ends within the first second instead of
  // waiting forever or failing.
  addWaiting("now", "WAIT_FOR_EVENT", R"({"eventType":"e","correlationKey":"z","timeoutMs":-5})");
  const std::string id = run("wait");
  const std::string now = run("now");
  EXPECT_EQ(_runtime->getInstance(id)->parkedNodes.at(0).until,
            std::optional<base::WallTime>(_clock.now() + std::chrono::seconds(2)));
  // At 1 second the negative time-out has fired and the one of 2000 ms has not.
  _loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(statusOf(now), WorkflowStatus::completed);
  EXPECT_EQ(statusOf(id), WorkflowStatus::running);
  // This makes 2.5 seconds in all, past the 2 second limit.
  _loop.runFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(statusOf(id), WorkflowStatus::completed);
  EXPECT_TRUE(outputsOf(id).is_object());
  // Type and key both match, but the row has expired and can no longer be claimed.
  EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "k", "e"), 0);
  EXPECT_EQ(rowStatuses("workflow_wait_states"), (std::vector<std::string>{"expired", "expired"}));
  // The run went on through "late".
  auto late = _runtime->database().select<std::string>(
      "SELECT node_id FROM workflow_execution_logs WHERE instance_id = ? AND status = "
      "'node_completed' ORDER BY id",
      {id}, [](const base::Statement& r) { return r.getText(0); });
  // The list holds neither "next" nor "w": the run left through "timeout", and a wait that resumes
  // logs no node_completed of its own.
  EXPECT_EQ(late, std::vector<std::string>{"late"});
}

TEST_F(ParkedSignalsTest, ADeliveryAndItsTimeOutTakeEffectOnceInEitherOrder) {
  addWaiting("wait", "WAIT_FOR_EVENT",
             R"({"eventType":"e","correlationKey":"k","timeoutMs":1000})");
  // Delivery first: the timer finds the row closed.
  const std::string delivered = run("wait");
  EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "k", "e"), 1);
  // Two seconds pass the 1000 ms limit of the run already delivered, which gives its timer every
  // chance to resume it a second time.
  _loop.runFor(std::chrono::seconds(2));
  // Time-out first: the delivery claims nothing.
  const std::string expired = run("wait");
  _loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "k", "e"), 0);
  for (const std::string& id : {delivered, expired}) {
    EXPECT_EQ(statusOf(id), WorkflowStatus::completed);
    auto resumed = _runtime->database().select<std::string>(
        "SELECT node_id FROM workflow_execution_logs WHERE instance_id = ? AND status = "
        "'node_completed' ORDER BY id",
        {id}, [](const base::Statement& r) { return r.getText(0); });
    // One completed node per run: the one after the wait. Had both the delivery and the time-out
    // resumed the run, a second entry would be here.
    EXPECT_EQ(resumed.size(), 1u) << id;
  }
}

TEST_F(ParkedSignalsTest, ApprovalsAreDecidedOnce) {
  add("gate",
      R"("g":{"type":"APPROVAL_GATE","config":{"title":"Pay?","approverGroup":"finance"}},)"
      R"("yes":{"type":"NOOP"},"no":{"type":"NOOP"})",
      R"({"from":"g","to":"yes","handle":"approved"},{"from":"g","to":"no","handle":"rejected"})");
  const std::string first = run("gate");
  // Sets the two requests apart in time, so that their order in the pending list is settled by
  // time and not by chance.
  _clock.advance(std::chrono::seconds(5));
  const std::string second = run("gate");
  EXPECT_EQ(_runtime->getInstance(first)->parkedNodes.at(0).kind, "approval");
  std::vector<WorkflowPendingApproval> pending = _runtime->approvals().listPending();
  ASSERT_EQ(pending.size(), 2u);
  // The newest request comes first, so index 0 is the second run and index 1 the first.
  EXPECT_EQ(pending[0].instanceId, second);
  EXPECT_EQ(pending[0].title, "Pay?");
  EXPECT_EQ(pending[0].approverGroup, "finance");
  // The list is a copy made earlier. Its indexes keep naming the same approvals after these
  // decisions close the rows.
  EXPECT_TRUE(_runtime->approvals().approve(pending[1].id, "ann"));
  // Once decided, an approval refuses the same decision as well as the opposite one, whoever asks.
  // An unknown id also gives false and not an exception.
  EXPECT_FALSE(_runtime->approvals().approve(pending[1].id, "ann"));
  EXPECT_FALSE(_runtime->approvals().reject(pending[1].id, "bob"));
  EXPECT_TRUE(_runtime->approvals().reject(pending[0].id, "bob"));
  EXPECT_FALSE(_runtime->approvals().approve("missing", "ann"));
  EXPECT_TRUE(_runtime->approvals().listPending().empty());
  EXPECT_EQ(statusOf(first), WorkflowStatus::completed);
  // The refused reject by "bob" must not have overwritten the name of the first decider.
  EXPECT_EQ(_runtime->approvals().rowById(pending[1].id)->decidedBy,
            std::optional<std::string>("ann"));
  auto ran = [&](const std::string& id) {
    return _runtime->database().select<std::string>(
        "SELECT node_id FROM workflow_execution_logs WHERE instance_id = ? AND "
        "status = 'node_completed' ORDER BY id",
        {id}, [](const base::Statement& r) { return r.getText(0); });
  };
  // Each run took just the branch of its own decision: "yes" for the approved one, "no" for the
  // rejected one.
  EXPECT_EQ(ran(first), std::vector<std::string>{"yes"});
  EXPECT_EQ(ran(second), std::vector<std::string>{"no"});
}

TEST_F(ParkedSignalsTest, LongApprovalTextsAreCutAndLongNamesRefused) {
  add("gate",
      R"("g":{"type":"APPROVAL_GATE","config":{"title":")" + std::string(300, 'T') +
          R"("}},"n":{"type":"NOOP"})",
      R"({"from":"g","to":"n","handle":"approved"})");
  const std::string id = run("gate");
  std::vector<WorkflowPendingApproval> pending = _runtime->approvals().listPending();
  ASSERT_EQ(pending.size(), 1u);
  // The title of 300 characters is stored as its first 200, and the run carries on. A shortened
  // title is still readable, whereas a shortened name could point to someone else, so the name
  // below is refused.
  EXPECT_EQ(pending[0].title, std::string(200, 'T'));
  // 201 characters is one too many. The refusal has to come before the row is claimed: afterwards
  // the approval is still pending and the run still parked.
  EXPECT_THROW(_runtime->approvals().approve(pending[0].id, std::string(201, 'a')), StateError);
  EXPECT_EQ(_runtime->approvals().listPending().size(), 1u);
  EXPECT_EQ(statusOf(id), WorkflowStatus::running);
}

TEST_F(ParkedSignalsTest, CallbacksAndTheWaitsOnThem) {
  // "r" registers the callback and goes straight on to "w", whose key is the callback id taken
  // from the output of "r". The id is what ties the wait to the callback, while the sender uses
  // the token.
  add("cb",
      R"("r":{"type":"REGISTER_CALLBACK"},)"
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"callback","correlationKey":"${steps.r.callbackId}"}})",
      R"({"from":"r","to":"w"})");
  const std::string id = run("cb");
  EXPECT_EQ(statusOf(id), WorkflowStatus::running);
  std::vector<WorkflowCallbackState> callbacks = _runtime->database().select<WorkflowCallbackState>(
      "SELECT * FROM workflow_callback_states", {},
      [](const base::Statement& row) { return WorkflowCallbackState::fromRow(row); });
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].callbackToken.size(), 32u);
  // No time-out is configured, so the default of 86400 seconds, one day, applies. It is compared
  // in whole seconds, as stored.
  EXPECT_EQ(callbacks[0].timeoutAt, std::optional<base::WallTime>(
                                        fromStoredSeconds(toStoredSeconds(_clock.now()) + 86400)));
  auto output = _runtime->database().select<std::string>(
      "SELECT output_snapshot FROM workflow_execution_logs WHERE node_id = 'r' AND status = "
      "'node_completed'",
      {}, [](const base::Statement& r) { return r.getText(0); });
  // The address is built from the token and not from the row id.
  EXPECT_EQ(Json::parse(output.at(0)).at("callbackUrl"),
            "internal://callbacks/" + callbacks[0].callbackToken);

  // The delivery closes the callback and also completes the wait on it. A second delivery under
  // the same token is refused.
  EXPECT_TRUE(_runtime->callbacks().deliver(callbacks[0].callbackToken, Json{{"ok", true}}));
  EXPECT_FALSE(_runtime->callbacks().deliver(callbacks[0].callbackToken, Json{{"ok", true}}));
  EXPECT_EQ(statusOf(id), WorkflowStatus::completed);
  // The body is looked up by the callback's id here, not by the token used to deliver it.
  EXPECT_EQ(_runtime->callbacks().deliveredBody(callbacks[0].id), Json({{"ok", true}}));

  // A wait on a callback already delivered completes at once, with no row.
  add("late",
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"callback","correlationKey":")" +
          callbacks[0].id + R"("}})");
  // Counted beforehand because the first workflow has already left a wait row in the table.
  const auto waitsBefore = rowStatuses("workflow_wait_states").size();
  EXPECT_EQ(statusOf(run("late")), WorkflowStatus::completed);
  EXPECT_EQ(rowStatuses("workflow_wait_states").size(), waitsBefore);
}

TEST_F(ParkedSignalsTest, ARunThatEndsCancelsItsOpenSignals) {
  // The first branch parks on "w" and the second stops with an error. That error ends the whole
  // run while the wait is still open.
  add("both",
      R"("f":{"type":"FAN_OUT","config":{"branches":2}},)"
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"e","correlationKey":"k","timeoutMs":1000}},)"
      R"("s":{"type":"STOP_ERROR","config":{"message":"stop"}})",
      R"({"from":"f","to":"w","handle":"out_1"},{"from":"f","to":"s","handle":"out_2"})");
  const std::string id = run("both");
  EXPECT_EQ(statusOf(id), WorkflowStatus::failed);
  EXPECT_EQ(rowStatuses("workflow_wait_states"), std::vector<std::string>{"cancelled"});
  // Runs past the 1000 ms time-out: the timer must leave the row "cancelled" and not turn it into
  // "expired".
  _loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(rowStatuses("workflow_wait_states"), std::vector<std::string>{"cancelled"});
  EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "k", "e"), 0);
}

TEST_F(ParkedSignalsTest, ARunThatEndsWithNothingOpenLooksForLeftoversInItsEndsTransaction) {
  // The wait is the only node, so delivering its event takes the run straight to its end.
  add("wait", R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"e","correlationKey":"k"}})");
  const std::string id = run("wait");
  // Declared outside the block, because the entries of the log go away with it.
  std::vector<StatementLog::Entry> ran;
  {
    // The block keeps the log to the statements of the delivery. The status query below it is not
    // recorded.
    StatementLog log(_runtime->database().connection().handle());
    EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "k", "e"), 1);
    ran = log.entries();
  }
  EXPECT_EQ(statusOf(id), WorkflowStatus::completed);
  // The looks for open callbacks and child runs read inside the transaction
  // that writes the run's end.
  const auto is = [](const std::string& head) {
    // The text is captured by value, since the returned predicate outlives the argument it was
    // made from.
    return [head](const StatementLog::Entry& entry) { return entry.sql.starts_with(head); };
  };
  int looks = 0;
  for (auto at = ran.begin(); at != ran.end(); ++at) {
    // Just the statements that mention the tables of callbacks or child runs are looks. The others
    // are skipped here and serve below to find the transaction around a look.
    if (at->sql.find("workflow_callback_states") == std::string::npos &&
        at->sql.find("workflow_subworkflow_links") == std::string::npos) {
      continue;
    }
    ++looks;
    SCOPED_TRACE(at->sql);
    EXPECT_TRUE(at->inTransaction);
    // Searches backwards, from the statement before the look to the nearest BEGIN. The next line
    // searches forwards to the nearest COMMIT, and together they bound the transaction.
    const auto begin = std::find_if(std::make_reverse_iterator(at), ran.rend(), is("BEGIN"));
    const auto commit = std::find_if(at, ran.end(), is("COMMIT"));
    ASSERT_NE(begin, ran.rend());
    // base() of the reverse iterator points just after the BEGIN, so the search covers the
    // statements between it and the COMMIT. The update may come before or after the look.
    const auto end = std::find_if(begin.base(), commit, [](const StatementLog::Entry& entry) {
      return entry.sql.starts_with("UPDATE \"workflow_instances\"");
    });
    EXPECT_NE(end, commit);
  }
  // Without this count the test would also pass if the looks were not made at all, since the loop
  // would check nothing.
  EXPECT_EQ(looks, 2);
}

TEST_F(ParkedSignalsTest, AClaimTakesTheParkedRowWithIt) {
  add("wait",
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"order.paid","correlationKey":"o-1"}})");
  const std::string id = run("wait");
  ASSERT_EQ(_runtime->getInstance(id)->parkedNodes.size(), 1u);
  const std::string waitId =
      _runtime->database()
          .select<std::string>("SELECT id FROM workflow_wait_states", {},
                               [](const base::Statement& row) { return row.getText(0); })
          .at(0);
  // The claim commits alone: the run has not heard of it yet.
  EXPECT_TRUE(_runtime->waits().resolve(waitId, Json{{"paid", true}}));
  // The parked row goes in the same step as the claim, although the run is still "running".
  // Otherwise a run could be listed as parked on a signal that is already closed.
  EXPECT_TRUE(_runtime->getInstance(id)->parkedNodes.empty());
  EXPECT_EQ(statusOf(id), WorkflowStatus::running);
  // The losing call carries a different body on purpose: the check after recovery shows that
  // {"paid":true} was kept.
  EXPECT_FALSE(_runtime->waits().resolve(waitId, Json{{"paid", false}}));
  // After a stop there, recovery resumes the node with the claimed body.
  _runtime->shutdown();
  // Boots again over the same stored data, as after a stop between the claim and the resume. The
  // claimed row is all that tells recovery how to go on.
  boot();
  EXPECT_EQ(_runtime->awaitRecovery().resumed, std::vector<std::string>{id});
  // Being listed as resumed does not mean finished, so the loop runs until nothing is left to do
  // before the status is read.
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(id), WorkflowStatus::completed);
  EXPECT_EQ(_runtime->waits().rowById(waitId)->body,
            std::optional<std::string>(R"({"paid":true})"));
  EXPECT_EQ(logStatuses(id).back(), "completed");
  EXPECT_TRUE(_runtime->getInstance(id)->parkedNodes.empty());
}

TEST_F(ParkedSignalsTest, RegisteringUnderTheSameActivationFindsTheFirstRow) {
  add("host", R"("a":{"type":"NOOP"})");
  // The instance row is inserted by hand, so no run executes and the calls below are the sole
  // source of signals.
  WorkflowInstancesCompanion row =
      WorkflowInstancesCompanion::insert(testId("r"), testId("host"), _clock.now());
  _runtime->database().insert(tables::workflowInstances(), row.values());
  const base::WallTime due = _clock.now() + std::chrono::hours(1);
  // The activation id becomes the id of the row. That is what lets a repeated registration find
  // the first one.
  EXPECT_EQ(_runtime->waits().registerWait("k", "e", testId("act1"), testId("r"), "w", due),
            testId("act1"));
  // The repeat asks for another key, another event type and no time-out, yet gets the same id
  // back. The stored key is still "k", so the first registration stands.
  EXPECT_EQ(
      _runtime->waits().registerWait("k2", "e2", testId("act1"), testId("r"), "w", std::nullopt),
      testId("act1"));
  EXPECT_EQ(_runtime->waits().rowById(testId("act1"))->correlationKey, "k");
  EXPECT_EQ(_runtime->approvals().create("g", std::nullopt, testId("act2"), testId("r"), "a", due),
            testId("act2"));
  EXPECT_EQ(
      _runtime->approvals().create("h", std::string("d"), testId("act2"), testId("r"), "a", due),
      testId("act2"));
  // Two create calls under one activation leave one approval to decide, even though their titles
  // differ.
  EXPECT_EQ(_runtime->approvals().listPending().size(), 1u);
  const auto first = _runtime->callbacks().registerCallback(testId("act3"), testId("r"), "c", due);
  // The repeat must return the same as the first call, so that a node run again passes on a
  // callback that still works.
  EXPECT_EQ(_runtime->callbacks().registerCallback(testId("act3"), testId("r"), "c", due), first);
}

}  // namespace
}  // namespace stenza
