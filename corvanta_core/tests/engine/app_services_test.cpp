/*
 * Runs the app's services for archived items, layout positions, once-only steps and record events,
 * and checks each answer against the engine tables read with SQL. The archive ids begin with the
 * journal number of the removing operation, so the order of the remove calls decides the ids
 * expected here. Events go from pending to done to pruned, with the clock moved by hand between
 * the steps.
 */
#include <gtest/gtest.h>

#include <set>

#include "corvanta_core/testing/app_internals.h"
#include "ops/shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class AppServicesTest : public ShopAppTest {};

// An archive id is made of the journal number, the kind and the name. The email goes first and
// payment second, so newest first puts payment at index 0.
TEST_F(AppServicesTest, TheArchiveListsNewestFirstWithWhatItStillHolds) {
  applyOk("remove", Json{{"name", "customer.email"}});
  applyOk("remove", Json{{"name", "payment"}});
  // The archive table's name carries the journal number 2. Writing two rows straight into it shows
  // that the listing counts what the table holds when it is asked.
  sql("INSERT INTO \"_arch_2_payment\" (id, amount) VALUES (1, 5), (2, 6)");
  std::vector<ArchiveItem> items = _app->archive();
  ASSERT_EQ(items.size(), 2u);
  const JournalEntry second = _app->journal().back();
  EXPECT_EQ(items[0], (ArchiveItem{"2:entity:payment", "entity", "payment", "log",
                                   Names{"date", "invoice", "amount"}, 2, second.ts, std::nullopt,
                                   "remove"}));
  EXPECT_EQ(items[1].id, "1:field:customer.email");
  EXPECT_EQ(items[1].type, "email");
  EXPECT_EQ(items[1].fields, Names{});
  // One row is counted here, although the customer entity below is listed with two.
  EXPECT_EQ(items[1].rows, 1);

  // The table goes without the app being told, so the entry must stay in the list with a null
  // count instead of failing the call.
  sql("DROP TABLE \"_arch_2_payment\"");
  // This one operation archives the entity and also the invoice field that refers to it, so two
  // entries share the number 3.
  applyOk("remove", Json{{"name", "customer"}});
  // The table of an archived entity dropped since; a field of an entity
  // that is archived itself now.
  std::vector<std::string> listed;
  for (const ArchiveItem& item : _app->archive()) {
    listed.push_back(item.id + " " + (item.rows ? std::to_string(*item.rows) : "null"));
  }
  EXPECT_EQ(listed, (Names{"3:entity:customer 2", "3:field:invoice.customer 1",
                           "2:entity:payment null", "1:field:customer.email null"}));
}

// A restore is journalled as an operation in a turn of its own, while an unknown id is refused
// before a turn is opened.
TEST_F(AppServicesTest, RestoringGoesThroughTheRestoreOperation) {
  applyOk("remove", Json{{"name", "customer.email"}});
  const std::int64_t turns = count("SELECT count(*) FROM _cv_turns");
  const OpResult unknown = _app->restoreArchived("9:field:x.y", std::nullopt);
  EXPECT_EQ(unknown.code, "unknown_archive");
  EXPECT_EQ(count("SELECT count(*) FROM _cv_turns"), turns);
  EXPECT_EQ(journalRows(), 1);

  // The second argument is the name to restore under, and it reaches the operation as its "as"
  // argument.
  const OpResult restored = _app->restoreArchived("1:field:customer.email", "mail");
  EXPECT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(lastCall(), "restore {\"archive\":\"1:field:customer.email\",\"as\":\"mail\"}");
  // The prompt names the field as it was archived, not the new name "mail".
  EXPECT_EQ(std::get<std::string>(*internals::appDatabase(*_app).scalar(
                "SELECT prompt FROM _cv_turns ORDER BY n DESC LIMIT 1")),
            "restore customer.email");
  EXPECT_EQ(_app->archive(), std::vector<ArchiveItem>{});
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE mail = 'ann@x.org'"), 1);
}

// A second call to setLayout merges with the first: it moves invoice and leaves customer where it
// was. The name "ghost" belongs to no entity and does not come back.
TEST_F(AppServicesTest, LayoutPositionsAreKeptByEntityId) {
  _app->setLayout({{"customer", {1.5, 2}}, {"ghost", {3, 4}}, {"invoice", {5, 6}}});
  _app->setLayout({{"invoice", {7, 8}}});
  EXPECT_EQ(_app->layout(),
            (std::map<std::string, LayoutPoint>{{"customer", {1.5, 2}}, {"invoice", {7, 8}}}));
  applyOk("rename", Json{{"target", "customer"}, {"new_name", "client"}});
  applyOk("remove", Json{{"name", "invoice"}});
  EXPECT_EQ(_app->layout(), (std::map<std::string, LayoutPoint>{{"client", {1.5, 2}}}));
  // Two rows are stored while layout() shows one, so the answer is filtered by the model and is
  // not a plain dump of the table.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_layout"), 2);
}

TEST_F(AppServicesTest, AStepRunsOnceAndAFailedStepLeavesNothing) {
  int runs = 0;
  auto step = [&]() -> std::optional<std::string> {
    ++runs;
    sql("INSERT INTO region (name) VALUES ('east')");
    return "sent";
  };
  // It writes before it throws, so that a write which outlived the failure would be seen.
  auto failing = [&]() -> std::optional<std::string> {
    ++runs;
    sql("INSERT INTO region (name) VALUES ('west')");
    throw std::runtime_error("mail down");
  };
  // Neither the row nor the key may stay behind. A key left in _cv_steps_done would keep the next
  // call from running the step.
  EXPECT_THROW(_app->once("k1", failing), std::runtime_error);
  EXPECT_EQ(count("SELECT count(*) FROM region WHERE name = 'west'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_steps_done"), 0);
  EXPECT_EQ(_app->once("k1", step), "sent");
  // The key is done, so the stored result comes back and the callable is not run. Had it run, it
  // would have thrown and made the count of runs 3.
  EXPECT_EQ(_app->once("k1", failing), "sent");
  EXPECT_EQ(runs, 2);
  // A step without a result counts as done too: an empty stored result must not be read as a step
  // that never ran.
  EXPECT_EQ(_app->once("k2", [] { return std::optional<std::string>(); }), std::nullopt);
  EXPECT_EQ(_app->once("k2", failing), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM region WHERE name = 'east'"), 1);

  // Inside the caller's transaction a failed step takes back only its own writes.
  base::Transaction transaction(internals::appDatabase(*_app));
  sql("INSERT INTO region (name) VALUES ('kept')");
  EXPECT_THROW(_app->once("k3", failing), std::runtime_error);
  transaction.commit();
  // Exactly 1 is needed: 2 would mean that 'west' survived, 0 that the failure took the caller's
  // own row with it.
  EXPECT_EQ(count("SELECT count(*) FROM region WHERE name IN ('kept', 'west')"), 1);
}

TEST_F(AppServicesTest, RecordEventsDrainOldestFirstAHundredAtATime) {
  // Makes 105 events, five more than one read returns. The odd ones fire, and the first has no
  // state.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
      "INSERT INTO _cv_events (ts, entity, record, event, state, actor, fires) "
      "SELECT 't', 'order', i, 'created', CASE WHEN i = 1 THEN NULL ELSE 'open' END, 'human', "
      "i % 2 FROM n");
  std::vector<RecordEvent> events = _app->pendingEvents();
  ASSERT_EQ(events.size(), 100u);
  // A null state is left out of the text, where the next event shows "open" after "created".
  EXPECT_EQ(events[0].text(), "#1 order/1 created by human");
  EXPECT_TRUE(events[0].fires);
  EXPECT_EQ(events[1].text(), "#2 order/2 created open by human");
  EXPECT_FALSE(events[1].fires);
  // Marking them done takes them out of the pending list, so the next read begins at 101.
  for (const RecordEvent& event : events) _app->markEventDone(event.seq);
  const std::string doneAt = std::get<std::string>(
      *internals::appDatabase(*_app).scalar("SELECT done_at FROM _cv_events WHERE seq = 1"));
  // The clock must move first, or a second mark that overwrote the time would go unnoticed.
  _clock.advance(std::chrono::seconds(5));
  _app->markEventDone(1);
  EXPECT_EQ(std::get<std::string>(*internals::appDatabase(*_app).scalar(
                "SELECT done_at FROM _cv_events WHERE seq = 1")),
            doneAt);
  events = _app->pendingEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].seq, 101);
}

// The number returned adds up the events and the chain counts that were removed.
TEST_F(AppServicesTest, PruningForgetsEventsHandledLongAgoAndTheCountsOfChainsNoRunHolds) {
  base::Database& db = internals::appDatabase(*_app);
  const auto addEvent = [&] {
    sql("INSERT INTO _cv_events (ts, entity, record, event, actor, fires) "
        "VALUES ('t', 'order', 1, 'updated', 'human', 1)");
    // The seq column is the integer primary key, so the row id of the insert is the event's seq.
    return db.lastInsertRowId();
  };
  const auto rows = [&](const char* table) {
    return db.scalarInt(std::string("SELECT count(*) FROM ") + table);
  };
  // These are marked done two hours before the first prune, whose bound lies one hour back.
  for (int i = 0; i < 3; ++i) _app->markEventDone(addEvent());
  for (const char* chain : {"evt-1", "evt-2", "held"}) _app->setChainRuns(chain, 5);
  _clock.advance(std::chrono::hours(2));
  const std::int64_t pending = addEvent();
  const std::set<std::string> live = {"held"};

  // Handled before the hour: all three; a pending event keeps every count.
  EXPECT_EQ(_app->pruneEvents(_clock.now() - std::chrono::hours(1), live), 3);
  EXPECT_EQ(rows("_cv_events"), 1);
  EXPECT_EQ(rows("_cv_chains"), 3);
  // Handled just now: it stays; with none pending the counts no run holds go.
  _app->markEventDone(pending);
  // The 2 are the counts of evt-1 and evt-2. The event was handled at this very time, so it stays,
  // and "held" is in the live set.
  EXPECT_EQ(_app->pruneEvents(_clock.now() - std::chrono::hours(1), live), 2);
  EXPECT_EQ(rows("_cv_events"), 1);
  EXPECT_EQ(_app->chainRuns("held"), 5);
  // A chain without a row reads as 0 runs.
  EXPECT_EQ(_app->chainRuns("evt-1"), 0);
  // The newest event stays however old, so that its seq is never given again.
  _clock.advance(std::chrono::hours(2));
  // With no live chains the count of "held" goes, and that is the 1 returned. The event is past
  // the bound but is the newest, so it stays.
  EXPECT_EQ(_app->pruneEvents(_clock.now() - std::chrono::hours(1), {}), 1);
  EXPECT_EQ(rows("_cv_events"), 1);
  EXPECT_EQ(rows("_cv_chains"), 0);
  EXPECT_EQ(addEvent(), pending + 1);
}

}  // namespace
}  // namespace corvanta::testing
