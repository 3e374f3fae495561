// The record discussion at the foot of a stored invoice, in the real window
// and both themes: notes, a notice, e-mails out and in with their delivery
// lines, questions open, answered and no longer waiting, and runs in each
// state. Under ctest these run on a virtual X display (shots.discussion)
// and the pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QPlainTextEdit>

#include "corvanta_app/discussion.h"
#include "corvanta_app/testing/fake_process.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/record_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using base::WallTime;
using stenza::WorkflowStatus;

// Stages the discussion of one invoice at fixed times, photographs it, then types and posts a note
// and checks the stored thread. say() moves the test clock before it posts, so order and printed
// times come from the stamps here, which must be valid for shotTime(). Messages go into the store
// before the page opens; the runs come from a fake process view and are published once the page is
// on show. Questions and runs meet through the instance and node ids in the message data, so these
// must agree.
WallTime shotTime(const char* stamp) { return base::parseIsoUtc(stamp).value(); }

class DiscussionPictures : public testing::RecordScreens<testing::PictureTest> {
 protected:
  void SetUp() override {
    RecordScreens::SetUp();
    _source->running = &_process;
    // A run shows only if its workflow id is listed here, so the ids must match the second field
    // of each RunSummary below.
    _process.automations = {{"wf-remind", "invoice.send_reminder"},
                            {"wf-discount", "invoice.approve_discount"},
                            {"wf-mail", "invoice.mail_invoice"}};
    // Keyed by run id; the text follows "Could not finish" on the line of that run.
    _process.reasons = {{"run-failed", "the customer has no e-mail address"}};
    RecordPageOptions options;
    options.discussion.process = _source;
    _pages = withRecordPage(_pages, &_platform, options);
  }

  Message say(const char* when, const std::string& body, const std::string& kind,
              const std::string& sender, std::int64_t invoice, Json data = Json::object(),
              std::optional<std::string> replyTo = std::nullopt) {
    // Set before posting, because the message is stamped with the clock's time.
    _clock.set(shotTime(when));
    return testing::postOnInvoice(store(), body, kind, sender, invoice, std::move(data),
                                  std::move(replyTo));
  }

  std::shared_ptr<testing::FakeProcessSource> _source =
      std::make_shared<testing::FakeProcessSource>();
  testing::FakeProcessView _process;
};

TEST_P(DiscussionPictures, ThreadRunsAndTheNoteRow) {
  // Fixes the zone so that the hours in the pictures are the same on every machine.
  const testing::ZoneFixed zone("UTC");
  openShop();
  const std::int64_t invoice =
      records().save("invoice", Json{{"note", "March order"}, {"reference", "M-3"}});
  const std::string me = store().messaging().me();
  // Ties the discount question to the run that asked it and to the node where it waits.
  const Json run{{"instance", "run-discount"}, {"node", "ask_1"}};

  say("2026-06-01T08:02:00Z", "Called Ann at Acme: the order is confirmed, delivery on Friday.",
      "note", me, invoice);
  const Message mailed = say("2026-06-01T08:05:00Z", "Invoice M-3 for the March order", "out",
                             "automation:invoice.mail_invoice", invoice);
  store().messaging().queueOut(mailed.id, "ann@acme.test");
  say("2026-06-01T08:20:00Z", "Thanks, we will pay on Friday.", "in", "system:mail", invoice,
      Json{{"from", "ann@acme.test"}});
  const Message discount = say("2026-06-01T08:30:00Z", "Approve the 5% discount for Acme?", "ask",
                               "automation:invoice.approve_discount", invoice, run);
  // Refers to the question by its id, so it shows under the question and not as a line of its own.
  say("2026-06-01T08:41:00Z", "Approved", "answer", me, invoice, Json{{"approved", true}},
      discount.id);
  store().messaging().markDone(discount.id);
  const Message stale = say("2026-06-01T08:45:00Z", "Send the reminder by post as well?", "ask",
                            "automation:invoice.send_reminder", invoice,
                            Json{{"instance", "run-old"}, {"node", "ask_2"}});
  // Marked done with no answer posted, and its run "run-old" is not among the runs published
  // below, so the question shows as no longer waiting.
  store().messaging().markDone(stale.id);
  const Message reminded = say("2026-06-01T08:50:00Z", "Reminder sent to ann@acme.test", "notice",
                               "automation:invoice.send_reminder", invoice);
  store().messaging().queueOut(reminded.id, "ann@acme.test");
  // The failure is written straight into the outbox table. It must come after queueOut(), which
  // makes the row, and before the page reads the thread.
  internals::appDatabase(store().app())
      .exec(
          "UPDATE _cv_outbox SET state = 'failed', error = 'no mail connection' WHERE "
          "message = '" +
          reminded.id + "'");
  // Stays open: it is not marked done, and "run-mail" below waits at the same node, ask_1.
  const Message open = say("2026-06-01T08:55:00Z", "Approve sending the invoice to Acme?", "ask",
                           "automation:invoice.mail_invoice", invoice,
                           Json{{"instance", "run-mail"}, {"node", "ask_1"}});
  // After the last message and run, so that everything in the picture lies in the past, except the
  // timer's end.
  _clock.set(shotTime("2026-06-01T09:30:00Z"));
  store().changed();

  shell().openRecord("invoice", invoice);
  settle();
  // Starts one second before its question of 08:30:00, so the run's line stands above the
  // question.
  RunSummary done{"run-discount",
                  "wf-discount",
                  WorkflowStatus::completed,
                  {},
                  std::nullopt,
                  shotTime("2026-06-01T08:29:59Z"),
                  shotTime("2026-06-01T08:41:01Z"),
                  std::nullopt};
  RunSummary failed{"run-failed", "wf-remind",  WorkflowStatus::failed,
                    {},           std::nullopt, shotTime("2026-06-01T08:49:00Z"),
                    std::nullopt, std::nullopt};
  RunSummary waiting{
      "run-mail",
      "wf-mail",
      WorkflowStatus::waiting,
      {{"ask_1", "WAIT_FOR_EVENT", "approval", shotTime("2026-06-01T08:55:00Z"), std::nullopt}},
      std::nullopt,
      shotTime("2026-06-01T08:54:00Z"),
      std::nullopt,
      std::nullopt};
  // The timer ends on the next day, so the line has to name the date as well as the hour.
  RunSummary later{"run-later",
                   "wf-remind",
                   WorkflowStatus::waiting,
                   {{"pause", "TIMER", "wait", shotTime("2026-06-01T09:00:00Z"),
                     shotTime("2026-06-02T09:00:00Z")}},
                   std::nullopt,
                   shotTime("2026-06-01T09:00:00Z"),
                   std::nullopt,
                   std::nullopt};
  // The list is given newest first, from 09:00 back to 08:29:59; the block itself sorts its lines
  // oldest first.
  _process.publish("invoice/" + std::to_string(invoice), {later, waiting, failed, done});
  settle();

  QWidget* block = element("record-discussion");
  ASSERT_NE(block, nullptr);
  EXPECT_NE(element("message " + open.id)->findChild<QWidget*>("approve"), nullptr);
  EXPECT_NE(element("message " + stale.id)->findChild<QWidget*>("no-longer-waiting"), nullptr);
  EXPECT_NE(element("run run-failed"), nullptr);
  scrollTo("record-discussion");
  EXPECT_EQ(shoot("discussion").size(), QSize(1280, 800));

  auto* note = element<QPlainTextEdit>("note-field");
  ASSERT_NE(note, nullptr);
  note->setFocus();
  QTest::keyClicks(note, "Ann asked for the invoice as a PDF.");
  // Shift+Return breaks the line within the note; Return alone would post it.
  QTest::keyClick(note, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(note, "Sent it by hand.");
  // The grown field asks its way up the layouts, one event each, before
  // the scroll area makes room.
  for (int i = 0; i < 4; ++i) settle();
  scrollTo("note-field", true);
  shoot("discussion-note");
  EXPECT_TRUE(element("note-post")->isEnabled());
  click("note-post");
  settle();
  EXPECT_EQ(store().messaging().discussion("invoice", invoice).back().body,
            "Ann asked for the invoice as a PDF.\nSent it by hand.");
  EXPECT_TRUE(note->toPlainText().isEmpty());
  EXPECT_EQ(store().messaging().unreadCount(), 0) << "the shown thread is read";
}

VEMILOTA_BOTH_THEMES(DiscussionPictures);

}  // namespace
}  // namespace corvanta
