// The record discussion over the test's fake automation process: the time
// line of messages and runs, open questions and answers, the note row,
// marking read, and a block that goes while something is on its way.

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include "corvanta_app/discussion.h"
#include "corvanta_core/testing/app_internals.h"
#include "corvanta_core/testing/statement_trace.h"
#include "support/automation_fixture.h"
#include "support/data_screen_fixture.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using base::WallTime;
using stenza::WorkflowStatus;
using testing::AutomationScreenTest;

// Drives RecordDiscussion alone and at the foot of the record page, over a fake process view that
// publishes run lists and can hold back answers and failure reasons. A test posts messages or
// publishes runs, announces store changes with store().changed(), lets the loop settle, and finds
// the lines by object name, "message <id>" or "run <id>". It then compares texts, order, widget
// identity or the number of drawings. When a test settles matters as much as what it posts, since
// the block draws the first news of a turn at once and gathers the rest.
WallTime at(const char* stamp) { return base::parseIsoUtc(stamp).value(); }

// The default workflow is the one the fixture registers as an automation. completedAt stays empty,
// and a completed run then reads "Done" with its start time, as in "Done 08:02" for a run started
// at 08:02.
RunSummary runOf(std::string id, WorkflowStatus status, WallTime started,
                 std::vector<ParkedWait> parked = {}, std::string workflow = "wf-check") {
  RunSummary run;
  run.id = std::move(id);
  run.definitionId = std::move(workflow);
  run.status = status;
  run.parked = std::move(parked);
  run.startedAt = started;
  return run;
}

// The element type is "TIMER" for every kind, also for approvals; the texts tested here differ by
// `kind` and by whether `until` is given.
ParkedWait parkedAt(std::string node, std::string kind,
                    std::optional<WallTime> until = std::nullopt) {
  return {std::move(node), "TIMER", std::move(kind), at("2026-06-01T09:00:00Z"), until};
}

// Holds one block at a time in `_block`; entry(), note() and the other finders search in it, so
// block() must be called first. Some members are public because the table's lambdas reach the
// fixture through a DiscussionTest reference, and a test class derived from it may not use
// protected members that way.
class DiscussionTest : public AutomationScreenTest {
 public:
  // For the cases of the tables.
  using AutomationScreenTest::ask;
  using AutomationScreenTest::notice;
  using AutomationScreenTest::store;

 protected:
  void SetUp() override {
    AutomationScreenTest::SetUp();
    // Makes "wf-check" an automation. Runs of a workflow that is not registered do not show at
    // all.
    _process.automations["wf-check"] = "invoice.check";
  }
  void TearDown() override {
    // The block was built on the store and the fake process, so it goes before the base class
    // takes them down.
    _block.reset();
    AutomationScreenTest::TearDown();
  }

  // The block of the invoice, shown, once its first marking has run.
  RecordDiscussion& block(std::int64_t invoice) {
    // On a second call the new block is built before the old one is deleted, so for a moment both
    // exist.
    _block = std::make_unique<RecordDiscussion>(store(), "invoice", invoice, options());
    _block->resize(720, 600);
    _block->show();
    settle();
    return *_block;
  }

 public:
  // Where a block is already on show, the tests follow this with store().changed() so that it
  // reads the thread again.
  Message post(const std::string& body, const std::string& kind, const std::string& sender,
               std::int64_t invoice, Json data = Json::object(),
               std::optional<std::string> replyTo = std::nullopt) {
    return testing::postOnInvoice(store(), body, kind, sender, invoice, std::move(data),
                                  std::move(replyTo));
  }
  void publish(std::int64_t invoice, const Runs& runs) {
    // The key names the record, "invoice/7" for invoice 7; a block that follows another record
    // must not show these runs.
    _process.publish("invoice/" + std::to_string(invoice), runs);
  }

 protected:
  // The keys of the time line's entries, top to bottom.
  std::vector<std::string> entryKeys() {
    std::vector<std::string> keys;
    for (QFrame* frame : _block->findChildren<QFrame*>()) {
      const std::string key = frame->objectName().toStdString();
      // A line that was replaced can stay a child for a turn until it is deleted, so hidden frames
      // are not counted.
      if (frame->isHidden()) continue;
      // The prefixes, with their blank, pick out the lines of messages and runs from the other
      // frames in the block.
      if (key.starts_with("message ") || key.starts_with("run ")) keys.push_back(key);
    }
    return keys;
  }
  // Null when there is no such line; several tests rely on that to show that a line is absent.
  QWidget* entry(const std::string& key) { return in(_block.get(), key); }
  QPlainTextEdit* note() { return in<QPlainTextEdit>(_block.get(), "note-field"); }
  QPushButton* postButton() { return in<QPushButton>(_block.get(), "note-post"); }
  std::string colourOf(QWidget* widget, const std::string& key) {
    auto* label = in<QLabel>(widget, key);
    return label == nullptr ? "<none>" : label->styleSheet().toStdString();
  }

  // The expected texts print hours such as "09:00", which hold only in a fixed zone.
  testing::ZoneFixed _zone{"UTC"};
  std::unique_ptr<RecordDiscussion> _block;
};

TEST_F(DiscussionTest, ARecordWithNothingSaidShowsTheHeadingTheEmptyTextAndTheNoteRow) {
  const std::int64_t invoice = addInvoice("quiet");
  block(invoice);
  EXPECT_EQ(text(_block.get(), "discussion-title"), "Discussion");
  EXPECT_EQ(text(_block.get(), "discussion-empty"),
            "Nothing said yet. Notes you add, and what automations say and ask about this "
            "record, show here.");
  EXPECT_TRUE(entryKeys().empty());
  ASSERT_NE(note(), nullptr);
  EXPECT_EQ(note()->placeholderText().toStdString(), "Add a note");
  EXPECT_EQ(text(_block.get(), "note-post"), "Post");
  EXPECT_FALSE(postButton()->isEnabled());
  // The block follows the record's runs even while it has nothing to show.
  EXPECT_EQ(_process.watching(), 1u);
  EXPECT_EQ(store().messaging().discussion("invoice", invoice).size(), 0u)
      << "reading makes no thread";
}

// Each case posts to a record of its own and names the element whose text
// tells the outcome.
struct EdgeCase {
  const char* name;
  // Sets the case up and answers where to look: "message <id>/approve" is the element `approve` in
  // that message's line, while a name without a slash is looked up in the whole block.
  std::function<std::string(DiscussionTest&, std::int64_t invoice)> arrange;
  const char* expected;
};

TEST_F(DiscussionTest, TheEdgeCasesOfQuestionsAnswersAndSenders) {
  const std::vector<EdgeCase> cases = {
      {"an approval answers in the primary colour",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message question = t.ask("Send it?", invoice);
         // An answer finds its question by the id given last; `approved` in its data carries the
         // verdict.
         t.post("Approved", "answer", t.store().messaging().me(), invoice, Json{{"approved", true}},
                question.id);
         t.store().messaging().markDone(question.id);
         return "message " + question.id + "/message-answer";
       },
       "Approved by You \u00b7 09:00"},
      {"a later answer replaces an earlier one",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message question = t.ask("Send it?", invoice);
         t.post("Refused", "answer", "automation:invoice.check", invoice, Json{{"approved", false}},
                question.id);
         // Both answers refer to the same question; the line must show this one and drop the
         // "Refused" before it.
         t.post("Approved after all", "answer", t.store().messaging().me(), invoice,
                Json{{"approved", true}}, question.id);
         return "message " + question.id + "/message-answer";
       },
       "Approved after all by You \u00b7 09:00"},
      {"a question whose run ended unanswered",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message question = t.ask("Still there?", invoice);
         // Done without an answer is what makes the question read as no longer waiting.
         t.store().messaging().markDone(question.id);
         return "message " + question.id + "/no-longer-waiting";
       },
       "No longer waiting"},
      {"an open question has answer controls",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message question = t.ask("Approve the invoice?", invoice);
         return "message " + question.id + "/approve";
       },
       "Approve"},
      {"an e-mailed question stays open while its run waits at its node",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message question = t.ask("Approve by mail?", invoice, Json{{"email", "a@b.c"}});
         t.store().messaging().markDone(question.id);
         // The question is already marked done, yet it stays open because the run is parked at
         // ask_1, the node that asked. The next case differs only in the node, ask_2, and there
         // the question is closed.
         t.publish(invoice, {runOf("run-1", WorkflowStatus::waiting, at("2026-06-01T08:00:00Z"),
                                   {parkedAt("ask_1", "approval")})});
         return "message " + question.id + "/approve";
       },
       "Approve"},
      {"an e-mailed question whose run waits elsewhere is no longer open",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message question = t.ask("Approve by mail?", invoice, Json{{"email", "a@b.c"}});
         t.store().messaging().markDone(question.id);
         t.publish(invoice, {runOf("run-1", WorkflowStatus::waiting, at("2026-06-01T08:00:00Z"),
                                   {parkedAt("ask_2", "approval")})});
         return "message " + question.id + "/no-longer-waiting";
       },
       "No longer waiting"},
      {"an e-mail reply names its address",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message reply = t.post("Paid yesterday", "in", "system:mail", invoice,
                                      Json{{"from", "ann@example.com"}});
         return "message " + reply.id + "/message-sender";
       },
       "ann@example.com replied"},
      {"an automation's notice names the automation",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message notice = t.notice("Reminder sent", invoice);
         return "message " + notice.id + "/message-sender";
       },
       "Send Reminder"},
      {"a message queued for e-mail shows its delivery line",
       [](DiscussionTest& t, std::int64_t invoice) {
         const Message out = t.post("Your invoice", "out", "automation:invoice.check", invoice);
         t.store().messaging().queueOut(out.id, "ann@example.com");
         return "message " + out.id + "/out-text";
       },
       "To ann@example.com: waiting for an email connection"},
      {"a run of a workflow that is no automation does not show",
       [](DiscussionTest& t, std::int64_t invoice) {
         // "wf-other" is not among the registered automations, so the run is left out and the
         // block still shows its empty text.
         t.publish(invoice, {runOf("run-9", WorkflowStatus::running, at("2026-06-01T08:00:00Z"), {},
                                   "wf-other")});
         return std::string("discussion-empty");
       },
       "Nothing said yet. Notes you add, and what automations say and ask about this record, "
       "show here."},
  };
  for (const EdgeCase& edge : cases) {
    SCOPED_TRACE(edge.name);
    // Each case has an invoice of its own, so nothing said in an earlier case can show up in this
    // one.
    const std::int64_t invoice = addInvoice(edge.name);
    block(invoice);
    // Runs with the block already on show, so each case also tests that the news reaches a drawn
    // block.
    const std::string where = edge.arrange(*this, invoice);
    store().changed();
    settle();
    // Splits at the first slash: "message 12/approve" gives the line "message 12" and the element
    // "approve".
    const std::size_t slash = where.find('/');
    QWidget* within = slash == std::string::npos ? _block.get() : entry(where.substr(0, slash));
    ASSERT_NE(within, nullptr) << where;
    EXPECT_EQ(text(within, slash == std::string::npos ? where : where.substr(slash + 1)),
              edge.expected);
  }
}

TEST_F(DiscussionTest, AnswersShowUnderTheirQuestionInTheColourOfTheirVerdict) {
  const std::int64_t invoice = addInvoice("verdicts");
  const Message approved = ask("Send it?", invoice);
  const Message answerYes = post("Approved", "answer", store().messaging().me(), invoice,
                                 Json{{"approved", true}}, approved.id);
  const Message refused = ask("Discount?", invoice);
  // Posted after both questions, so only the id it refers to can place it under the right one.
  post("Refused", "answer", store().messaging().me(), invoice, Json{{"approved", false}},
       refused.id);
  store().messaging().markDone(approved.id);
  store().messaging().markDone(refused.id);
  block(invoice);
  EXPECT_EQ(entryKeys(),
            (std::vector<std::string>{"message " + approved.id, "message " + refused.id}))
      << "answers are no entries of their own";
  EXPECT_EQ(entry("message " + answerYes.id), nullptr);
  // Taken from the block itself, so the expected colours are those of the scheme it is drawn in.
  const ColorScheme& scheme = Ledger::schemeOf(*_block);
  EXPECT_NE(colourOf(entry("message " + approved.id), "message-answer")
                .find(scheme.primary.name().toStdString()),
            std::string::npos);
  EXPECT_NE(colourOf(entry("message " + refused.id), "message-answer")
                .find(scheme.error.name().toStdString()),
            std::string::npos);
  // An answered question has neither answer controls nor the text for one that nobody answered.
  EXPECT_EQ(in(entry("message " + approved.id), "ask-actions"), nullptr);
  EXPECT_EQ(in(entry("message " + approved.id), "no-longer-waiting"), nullptr);
}

TEST_F(DiscussionTest, MessagesAndRunsMergeOldestFirstWithANoteBeforeARunOfTheSameMicrosecond) {
  const std::int64_t invoice = addInvoice("order");
  // 12:00:00.123456, fine enough to show whether the order is kept below the millisecond.
  const WallTime noon = at("2026-06-01T12:00:00.123Z") + std::chrono::microseconds(456);
  // Puts the first note at 11:00:00.123456, ahead of everything else; the clock then moves on to
  // noon for the second.
  _clock.set(noon - std::chrono::hours(1));
  const Message early = post("Called the customer", "note", store().messaging().me(), invoice);
  _clock.set(noon);
  const Message same = post("Invoice checked", "note", store().messaging().me(), invoice);
  block(invoice);
  // Given newest first. "run-same" starts 300 nanoseconds after the note, which is still
  // microsecond .123456, so the note goes first; "run-before" starts at .123455 and goes ahead of
  // the note.
  publish(invoice,
          {runOf("run-late", WorkflowStatus::running, noon + std::chrono::minutes(5)),
           runOf("run-same", WorkflowStatus::running, noon + std::chrono::nanoseconds(300)),
           runOf("run-before", WorkflowStatus::running, noon - std::chrono::microseconds(1))});
  EXPECT_EQ(entryKeys(),
            (std::vector<std::string>{"message " + early.id, "run run-before", "message " + same.id,
                                      "run run-same", "run run-late"}));
  // The stored stamp keeps the microseconds; if they were cut off, the order above could not be
  // told.
  EXPECT_EQ(messageTime(same.ts), noon);
}

TEST_F(DiscussionTest, ARunLineNamesItsAutomationItsStateAndItsStart) {
  const std::int64_t invoice = addInvoice("runs");
  block(invoice);
  RunSummary done = runOf("run-done", WorkflowStatus::completed, at("2026-06-01T08:00:00Z"));
  // With an end time set, the line shows it, 08:30, and not the start.
  done.completedAt = at("2026-06-01T08:30:00Z");
  // Keeps the failure reason pending, so the line can be seen first without it and then with it.
  _process.holdReasons = true;
  publish(invoice, {done, runOf("run-failed", WorkflowStatus::failed, at("2026-06-01T08:10:00Z"))});
  QWidget* line = entry("run run-done");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(text(line, "run-name"), "Automation Check");
  EXPECT_EQ(text(line, "run-state"), "Done 08:30");
  EXPECT_EQ(text(line, "run-started"), "started 08:00");
  EXPECT_EQ(text(entry("run run-failed"), "run-state"), "Could not finish");
  // Only the failed run is asked for its reason; the completed one is not.
  EXPECT_EQ(_process.asked, (std::vector<std::string>{"run-failed"}));

  _process.releaseReason(std::string("the customer has no address"));
  settle();
  EXPECT_EQ(text(entry("run run-failed"), "run-state"),
            "Could not finish: the customer has no address");
  const ColorScheme& scheme = Ledger::schemeOf(*_block);
  EXPECT_NE(colourOf(entry("run run-failed"), "run-state").find(scheme.error.name().toStdString()),
            std::string::npos);
  // The same failed run arrives in a new list; the reason already received must serve, without a
  // second question.
  publish(invoice, {runOf("run-failed", WorkflowStatus::failed, at("2026-06-01T08:10:00Z"))});
  EXPECT_EQ(_process.asked.size(), 1u) << "asked once per run";
}

// A new run list builds the lines of the runs whose look changed and
// keeps the others, also across a notification of the store; a line that
// changed leaves the block.
TEST_F(DiscussionTest, ARunListThatChangesOneRunRebuildsThatLineAlone) {
  const std::int64_t invoice = addInvoice("three runs");
  const Message said = post("Checked", "note", store().messaging().me(), invoice);
  block(invoice);
  const WallTime eight = at("2026-06-01T08:00:00Z");
  // Newest first, so runs[1] is run-2, the one in the middle.
  Runs runs = {runOf("run-3", WorkflowStatus::running, eight + std::chrono::minutes(3)),
               runOf("run-2", WorkflowStatus::running, eight + std::chrono::minutes(2)),
               runOf("run-1", WorkflowStatus::running, eight + std::chrono::minutes(1))};
  publish(invoice, runs);
  QWidget* first = entry("run run-1");
  // Guarded because this line is expected to be deleted; the other two are only compared by
  // address.
  QPointer<QWidget> second = entry("run run-2");
  QWidget* third = entry("run run-3");
  ASSERT_NE(second, nullptr);

  runs[1].status = WorkflowStatus::completed;
  publish(invoice, runs);
  settle();
  EXPECT_EQ(entry("run run-1"), first);
  EXPECT_EQ(entry("run run-3"), third);
  ASSERT_NE(entry("run run-2"), second.data());
  EXPECT_EQ(text(entry("run run-2"), "run-state"), "Done 08:02");
  EXPECT_EQ(entryKeys(), (std::vector<std::string>{"run run-1", "run run-2", "run run-3",
                                                   "message " + said.id}));
  // The replaced line is deleted a turn later than its successor is drawn, hence the second
  // settle.
  settle();
  EXPECT_TRUE(second.isNull()) << "the line it replaced is gone";

  QWidget* done = entry("run run-2");
  store().changed();
  settle();
  EXPECT_EQ(entry("run run-2"), done) << "a store notification keeps the run lines";
  // Leaves run-1 out of the list, so its line has to go while the other two remain.
  publish(invoice, {runs[0], runs[1]});
  settle();
  EXPECT_EQ(entry("run run-1"), nullptr);
  EXPECT_EQ(entryKeys(),
            (std::vector<std::string>{"run run-2", "run run-3", "message " + said.id}));
}

// Of the run lists and store notices that arrive in one turn of the loop,
// the first is drawn at once and the others together, once, on the next
// turn; every run of them shows.
TEST_F(DiscussionTest, UpdatesThatArriveInOneTurnAreDrawnOnceWithEveryRun) {
  const std::int64_t invoice = addInvoice("chain");
  const Message said = post("Checked", "note", store().messaging().me(), invoice);
  block(invoice);
  // Read after block() has settled, so the turn is quiet and the first news will be drawn at once.
  const std::uint64_t before = _block->drawings();
  const WallTime eight = at("2026-06-01T08:00:00Z");
  Runs runs;
  std::vector<std::string> expected;
  // Forty pieces of news, a run list and a store notice in each round, with no settle between
  // them, so all of them fall into one turn.
  for (int i = 1; i <= 20; ++i) {
    const std::string id = "run-" + std::to_string(i);
    runs.insert(runs.begin(), runOf(id, WorkflowStatus::running, eight + std::chrono::minutes(i)));
    expected.push_back("run " + id);
    publish(invoice, runs);
    store().changed();
  }
  expected.push_back("message " + said.id);
  EXPECT_EQ(_block->drawings(), before + 1) << "the first at once";
  // The drawing at once saw only the first list, which held run-1 alone.
  EXPECT_EQ(entryKeys(), (std::vector<std::string>{"run run-1", "message " + said.id}));
  settle();
  EXPECT_EQ(_block->drawings(), before + 2) << "the others once, on the next turn";
  EXPECT_EQ(entryKeys(), expected);

  settle();
  EXPECT_EQ(_block->drawings(), before + 2) << "no drawing without news";
  // The newest run is at the front, so this is run-20, which started at 08:20.
  runs[0].status = WorkflowStatus::completed;
  publish(invoice, runs);
  EXPECT_EQ(_block->drawings(), before + 3) << "news in a quiet turn is drawn at once";
  EXPECT_EQ(text(entry("run run-20"), "run-state"), "Done 08:20");
}

// A message line is built anew only when what it shows changed: a store
// notice that changed nothing keeps it; a model change rebuilds an open
// question (its answer controls offer the model's fields), and an answer
// rebuilds its question; a note is kept throughout.
TEST_F(DiscussionTest, AMessageLineIsRebuiltOnlyWhenWhatItShowsChanged) {
  const std::int64_t invoice = addInvoice("answers");
  const Message question = ask("Send it?", invoice);
  const Message said = post("Checked", "note", store().messaging().me(), invoice);
  block(invoice);
  // The addresses of the two lines tell later whether a line was kept or built anew.
  QWidget* asked = entry("message " + question.id);
  QWidget* note = entry("message " + said.id);
  ASSERT_NE(in(asked, "ask-actions"), nullptr);
  store().changed();
  settle();
  EXPECT_EQ(entry("message " + question.id), asked);
  EXPECT_EQ(entry("message " + said.id), note);

  const Json field = {{"entity", "invoice"}, {"name", "reference"}, {"type", "text"}};
  // An empty failedAt means that the operation was applied and the model really changed.
  ASSERT_FALSE(store().app().applyAll({{"set_field", field}}, "test").failedAt);
  store().changed();
  settle();
  ASSERT_NE(entry("message " + question.id), asked);
  EXPECT_NE(in(entry("message " + question.id), "ask-actions"), nullptr);
  EXPECT_EQ(entry("message " + said.id), note);

  // The rebuilt line becomes the new point of comparison for the answer that follows.
  asked = entry("message " + question.id);
  post("Approved", "answer", store().messaging().me(), invoice, Json{{"approved", true}},
       question.id);
  // Posting the answer does not close the question by itself here; the test marks it done as a
  // separate step.
  store().messaging().markDone(question.id);
  store().changed();
  settle();
  ASSERT_NE(entry("message " + question.id), asked);
  EXPECT_EQ(text(entry("message " + question.id), "message-answer"), "Approved by You · 09:00");
  EXPECT_EQ(entry("message " + said.id), note);
}

// The senders' names and the mail copies of the thread are read with the
// thread, once per store notice: the drawings a run list brings read none.
TEST_F(DiscussionTest, TheMailCopiesAreReadOncePerNoticeAndNotOnEveryDrawing) {
  const std::int64_t invoice = addInvoice("mail");
  std::vector<Message> copies;
  // Three copies, so that one read for the whole thread can be told from one read for each
  // message.
  for (const char* address : {"ann@x.org", "bob@x.org", "cy@x.org"}) {
    copies.push_back(post(std::string("To ") + address, "out", "agent", invoice));
    store().messaging().queueOut(copies.back().id, address);
  }
  post("Checked", "note", store().messaging().me(), invoice);
  block(invoice);
  const std::uint64_t before = _block->drawings();
  {
    // Counts the statements that name the table. The scope ends the trace before the test touches
    // that table itself.
    const testing::StatementTrace trace(internals::appDatabase(store().app()).handle());
    Runs runs;
    for (int i = 1; i <= 3; ++i) {
      runs.insert(runs.begin(), runOf("run-" + std::to_string(i), WorkflowStatus::running,
                                      at("2026-06-01T08:00:00Z") + std::chrono::minutes(i)));
      publish(invoice, runs);
      // Settling in each round gives each run list a drawing of its own, three in all.
      settle();
    }
    EXPECT_EQ(_block->drawings(), before + 3);
    EXPECT_EQ(trace.count("_cv_outbox"), 0u) << "a drawing read the mail copies";
  }
  store().messaging().retryOut(copies[1].id);
  // Sets the failure by a direct write, so no mail has to be sent; the block learns of it only at
  // the next notice.
  internals::appDatabase(store().app())
      .exec("UPDATE _cv_outbox SET state = 'failed', error = 'refused' WHERE message = '" +
            copies[1].id + "'");
  {
    const testing::StatementTrace trace(internals::appDatabase(store().app()).handle());
    store().changed();
    settle();
    EXPECT_EQ(trace.count("_cv_outbox"), 1u) << "one read for the thread's copies";
  }
  EXPECT_EQ(text(entry("message " + copies[0].id), "out-text"),
            "To ann@x.org: waiting for an email connection");
  EXPECT_EQ(text(entry("message " + copies[1].id), "out-text"),
            "Could not email bob@x.org: refused");
  EXPECT_EQ(text(entry("message " + copies[2].id), "message-sender"), "Agent");
}

TEST_F(DiscussionTest, TheStateTextsOfRuns) {
  const WallTime now = at("2026-06-01T09:00:00Z");
  const WallTime started = at("2026-06-01T08:00:00Z");
  // Has no end time, so its expected text falls back to the start, 08:00.
  RunSummary done = runOf("r", WorkflowStatus::completed, started);
  struct Case {
    RunSummary run;
    std::optional<std::string> reason;
    const char* expected;
  };
  // For a waiting run the kind and the end of the wait decide: an approval waits for an answer, a
  // wait with an end names it, and one without an end just reads "Waiting".
  const std::vector<Case> cases = {
      {done, std::nullopt, "Done 08:00"},
      {runOf("r", WorkflowStatus::failed, started), std::nullopt, "Could not finish"},
      {runOf("r", WorkflowStatus::failed, started), "no stock", "Could not finish: no stock"},
      {runOf("r", WorkflowStatus::cancelled, started), std::nullopt, "Stopped"},
      {runOf("r", WorkflowStatus::waiting, started, {parkedAt("a", "approval")}), std::nullopt,
       "Waiting for an answer"},
      {runOf("r", WorkflowStatus::waiting, started,
             {parkedAt("t", "wait", at("2026-06-02T12:00:00Z"))}),
       std::nullopt, "Waiting until 2 Jun 12:00"},
      {runOf("r", WorkflowStatus::waiting, started, {parkedAt("t", "wait")}), std::nullopt,
       "Waiting"},
      {runOf("r", WorkflowStatus::running, started), std::nullopt, "Running"},
  };
  for (const Case& c : cases) {
    // Called directly, without a block. The system zone is UTC here because the fixture fixes it.
    EXPECT_EQ(runStateText(c.run, c.reason, now, LocalTimeZone::system()), c.expected);
  }
}

TEST_F(DiscussionTest, PostingAddsTheTrimmedNoteAtTheEndWithoutAnUnreadCount) {
  const std::int64_t invoice = addInvoice("notes");
  // An unread notice from before; showing the block marks it read, so the count starts at 0.
  notice("Reminder sent", invoice);
  block(invoice);
  EXPECT_EQ(store().messaging().unreadCount(), 0);

  QTest::keyClicks(note(), "   ");
  EXPECT_FALSE(postButton()->isEnabled());
  // Calls post() past the disabled button, so the method itself has to refuse a note of blanks.
  _block->post();
  EXPECT_EQ(store().messaging().discussion("invoice", invoice).size(), 1u) << "blanks post nothing";

  // Removes the three blanks typed before, so only the blanks of the next note are there to be
  // trimmed.
  note()->clear();
  QTest::keyClicks(note(), "  Called Ann about it ");
  EXPECT_TRUE(postButton()->isEnabled());
  QTest::mouseClick(postButton(), Qt::LeftButton);
  settle();
  const std::vector<Message> thread = store().messaging().discussion("invoice", invoice);
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[1].body, "Called Ann about it");
  EXPECT_EQ(thread[1].kind, "note");
  EXPECT_EQ(thread[1].sender, store().messaging().me());
  // The person's own note does not count as unread.
  EXPECT_EQ(store().messaging().unreadCount(), 0);
  EXPECT_TRUE(note()->toPlainText().isEmpty());
  EXPECT_FALSE(postButton()->isEnabled());
  EXPECT_EQ(entryKeys().back(), "message " + thread[1].id);
  EXPECT_EQ(text(entry("message " + thread[1].id), "message-sender"), "You");

  QTest::keyClicks(note(), "Second");
  QTest::keyClick(note(), Qt::Key_Return);
  settle();
  EXPECT_EQ(store().messaging().discussion("invoice", invoice).back().body, "Second")
      << "Return in the field posts";
}

TEST_F(DiscussionTest, TheThreadIsMarkedReadWhileShownAndNewsToo) {
  const std::int64_t invoice = addInvoice("unread");
  const std::int64_t other = addInvoice("elsewhere");
  notice("First notice", invoice);
  // Belongs to another record and must stay unread throughout, which is why the counts below come
  // down to 1 and not to 0.
  notice("About another invoice", other);
  EXPECT_EQ(store().messaging().unreadCount(), 2);
  int changes = 0;
  // Counts the store's notifications, to show that one marking sends exactly one and does not set
  // off another.
  const AppStore::ListenerId listener = store().listen([&] { ++changes; });
  block(invoice);
  EXPECT_EQ(store().messaging().unreadCount(), 1) << "only this record's thread";
  EXPECT_EQ(changes, 1) << "a marking that changed something tells the store";

  notice("Second notice", invoice);
  store().changed();
  // One turn for the drawing that reads the news, one for the marking it
  // asks for.
  settle();
  settle();
  EXPECT_EQ(store().messaging().unreadCount(), 1);
  // The listener refers to the local `changes`, so it must be gone before the test returns.
  store().unlisten(listener);

  // Hidden, the block leaves news unread.
  _block->hide();
  notice("Third notice", invoice);
  store().changed();
  settle();
  // The other invoice's notice and the third one.
  EXPECT_EQ(store().messaging().unreadCount(), 2);
}

TEST_F(DiscussionTest, RunsAppearOnceAProcessRunsAndAnotherRecordIsFollowedAnew) {
  // No process runs when the block is built, so it can neither follow runs nor take an answer.
  _source->running = nullptr;
  const std::int64_t invoice = addInvoice("later");
  const Message question = ask("Approve?", invoice);
  block(invoice);
  EXPECT_EQ(_process.watching(), 0u);
  EXPECT_FALSE(in<QPushButton>(entry("message " + question.id), "approve")->isEnabled())
      << "no process takes answers";

  _source->running = &_process;
  // The notice makes the block look for a process again; it follows the runs at once, before the
  // loop turns.
  store().changed();
  EXPECT_EQ(_process.watching(), 1u);
  publish(invoice, {runOf("run-1", WorkflowStatus::running, at("2026-06-01T08:00:00Z"))});
  settle();
  EXPECT_EQ(entryKeys(), (std::vector<std::string>{"run run-1", "message " + question.id}));

  const std::int64_t second = addInvoice("second");
  // The same block moves to another record: it drops the old subscription and takes a new one, so
  // the count stays at 1, and the old lines go.
  _block->setRecord("invoice", second);
  settle();
  EXPECT_EQ(_process.watching(), 1u);
  EXPECT_TRUE(entryKeys().empty());
  publish(second, {runOf("run-2", WorkflowStatus::running, at("2026-06-01T08:00:00Z"))});
  // Runs of the record it left; they must not reach the block any more.
  publish(invoice, {runOf("run-1", WorkflowStatus::running, at("2026-06-01T08:00:00Z"))});
  settle();
  EXPECT_EQ(entryKeys(), (std::vector<std::string>{"run run-2"}));
}

TEST_F(DiscussionTest, ABlockClosedWhileSomethingIsOnItsWayIsLeftAlone) {
  const std::int64_t invoice = addInvoice("closing");
  notice("Unread notice", invoice);
  const Message question = ask("Approve?", invoice);
  block(invoice);
  // Taken once the block has done its first marking, so the check below needs only the difference.
  const std::int64_t unread = store().messaging().unreadCount();

  // A failure reason, an answer and a marking pending when the block goes.
  _process.holdReasons = true;
  // Holds back the answer pressed below, so that it is still on its way when the block is deleted.
  _process.hold = true;
  publish(invoice, {runOf("run-1", WorkflowStatus::failed, at("2026-06-01T08:00:00Z"))});
  press(entry("message " + question.id), "approve");
  ASSERT_EQ(_process.held.size(), 1u);
  notice("Arrives as the page closes", invoice);
  store().changed();
  // No settle since the notice, so whatever the block had planned for the next turn is still
  // pending when it goes.
  _block.reset();
  EXPECT_EQ(_process.watching(), 0u) << "the runs subscription ends with the block";
  settle();
  EXPECT_EQ(store().messaging().unreadCount(), unread + 1) << "no marking after the block went";
  // The reason and the result of the answer arrive now, after their receiver is gone; both must
  // come to nothing.
  _process.releaseReason(std::string("late"));
  _process.release(std::optional<std::string>());
  settle();
  EXPECT_TRUE(_messages.empty());
}

// New run lines take their own places: the lines already shown keep their
// layout items (and the heights measured for them), and lines that come
// together while an answer control holds the focus leave it there.
TEST_F(DiscussionTest, NewRunLinesKeepTheOtherLinesInPlaceAndTheFocusWhereItIs) {
  const std::int64_t invoice = addInvoice("growing");
  const Message question = ask("Approve?", invoice);
  block(invoice);
  const WallTime eight = at("2026-06-01T08:00:00Z");
  Runs runs = {runOf("run-1", WorkflowStatus::completed, eight + std::chrono::minutes(1))};
  publish(invoice, runs);
  settle();
  QWidget* first = entry("run run-1");
  ASSERT_NE(first, nullptr);
  // The layout that holds the lines, reached through a line that is already in it.
  QLayout* lines = first->parentWidget()->layout();
  // From here on `at` is this index and hides the function that parses stamps.
  const int at = lines->indexOf(first);
  // Taking a widget out of a layout and adding it again makes a new item, so an unchanged address
  // shows that the line was never moved that way.
  QLayoutItem* item = lines->itemAt(at);
  auto* approve = in<QPushButton>(entry("message " + question.id), "approve");
  ASSERT_NE(approve, nullptr);
  approve->setFocus();

  // Both start after the question, at 10:00 and 11:00, so they belong below it while run-1 of
  // 08:01 stays on top.
  runs.insert(runs.begin(),
              {runOf("run-3", WorkflowStatus::running, eight + std::chrono::hours(3)),
               runOf("run-2", WorkflowStatus::running, eight + std::chrono::hours(2))});
  publish(invoice, runs);
  settle();

  EXPECT_EQ(entry("run run-1"), first);
  EXPECT_EQ(lines->itemAt(lines->indexOf(first)), item) << "the line's layout item stays";
  EXPECT_EQ(entryKeys(), (std::vector<std::string>{"run run-1", "message " + question.id,
                                                   "run run-2", "run run-3"}));
  // Building the new lines must not take the focus from the button the person is about to press.
  EXPECT_EQ(QApplication::focusWidget(), approve);
}

// The block at the foot of the record page in the shell.
class DiscussionPageTest : public testing::RecordScreens<testing::ScreenTest> {
 protected:
  void SetUp() override {
    RecordScreens::SetUp();
    _source->running = &_process;
    RecordPageOptions options;
    options.discussion.process = _source;
    // Builds the record page with the fake process source, so the block in the page takes its runs
    // from `_process`.
    _pages = withRecordPage(_pages, &_platform, options);
  }

  std::shared_ptr<testing::FakeProcessSource> _source =
      std::make_shared<testing::FakeProcessSource>();
  testing::FakeProcessView _process;
};

TEST_F(DiscussionPageTest, AStoredRecordShowsItsDiscussionAndANoteBeingTypedOutlivesAReload) {
  openShop();
  // Opened without an id, the page is for a record not stored yet, and there is nothing a
  // discussion could belong to.
  shell().openRecord("invoice", std::nullopt);
  EXPECT_EQ(element("record-discussion"), nullptr) << "a new record has none";
  typeInto("input note", "Walk-in");
  typeInto("input reference", "W-1");
  click("record-save");
  settle();
  ASSERT_TRUE(page().recordId().has_value());
  QWidget* block = element("record-discussion");
  ASSERT_NE(block, nullptr) << "the saved record has one";
  EXPECT_TRUE(block->isVisible());
  EXPECT_EQ(_process.watching(), 1u);

  auto* note = element<QPlainTextEdit>("note-field");
  ASSERT_NE(note, nullptr);
  note->setFocus();
  QTest::keyClicks(note, "Half a tho");
  ASSERT_TRUE(note->hasFocus());
  // Saved past the page, as if changed somewhere else; the page holds no edits of its own, so the
  // notice makes it load again.
  records().save("invoice", Json{{"note", "Changed elsewhere"}}, *page().recordId());
  store().changed();
  settle();
  EXPECT_EQ(text("input note"), "Changed elsewhere") << "the page loaded again";
  // The same widgets and not copies: a block built anew would lose the half typed note, the focus
  // and the place of the caret.
  EXPECT_EQ(element("record-discussion"), block);
  EXPECT_EQ(element<QPlainTextEdit>("note-field"), note);
  EXPECT_EQ(note->toPlainText().toStdString(), "Half a tho");
  EXPECT_TRUE(block->isVisible());
  EXPECT_TRUE(note->hasFocus()) << "the person types on";
  // Loading again must not leave a second subscription behind.
  EXPECT_EQ(_process.watching(), 1u);

  // Goes on in the same field without setting the focus again; "Half a tho" and "ught" must end up
  // as one note.
  QTest::keyClicks(note, "ught");
  QTest::keyClick(note, Qt::Key_Return);
  settle();
  EXPECT_EQ(store().messaging().discussion("invoice", *page().recordId()).back().body,
            "Half a thought");
}

}  // namespace
}  // namespace corvanta
