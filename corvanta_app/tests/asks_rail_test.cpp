// The asks rail, the e-mail status line, FollowsProcess and the texts of
// the automation screens.

#include <gtest/gtest.h>

#include <chrono>

#include "corvanta_app/automation_ui.h"
#include "corvanta_app/out_status.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/automation_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using testing::AutomationScreenTest;

// Two hours east of UTC, whatever the machine's zone.
class TwoHoursEast final : public LocalTimeZone {
 public:
  // Reads the local fields as if they were UTC and then takes two hours off, so local 00:30 on 2
  // June gives 22:30 UTC on 1 June. The subtraction is done on whole seconds, so crossing
  // midnight, a month or a year needs no case of its own.
  base::WallTime toUtc(const base::LocalTime& local) const override {
    base::CivilTime civil{local.year, local.month,  local.day,
                          local.hour, local.minute, local.second};
    return *base::wallTimeFromSeconds(base::secondsFromCivil(civil) - 2 * 3600);
  }
};

base::WallTime at(const char* stamp) { return base::parseIsoUtc(stamp).value(); }

// The form follows the local calendar and not the UTC one: the same day shows only the time, the
// same year adds day and month, another year adds the year too. 2025-12-31T23:59Z is 01:59 on 1
// January 2026 here, so it counts as this year and shows no year.
TEST(AutomationTexts, WhenTextIsShortAndLocal) {
  const TwoHoursEast zone;
  // This is 23:00 on 1 June for the person, so 22:30Z, only an hour and a half later, already
  // belongs to the next local day.
  const base::WallTime now = at("2026-06-01T21:00:00Z");
  struct Case {
    const char* time;
    const char* shown;
  } cases[] = {
      {"2026-06-01T07:05:00Z", "09:05"},
      // Already tomorrow where the person is.
      {"2026-06-01T22:30:00Z", "2 Jun 00:30"},
      {"2026-05-31T10:00:00Z", "31 May 12:00"},
      {"2025-12-31T23:59:00Z", "1 Jan 01:59"},
      {"2024-03-03T08:00:00Z", "3 Mar 2024 10:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whenText(at(c.time), now, zone), c.shown) << c.time;
    EXPECT_EQ(whenText(std::string_view(c.time), now, zone), c.shown) << c.time;
  }
  // A text that is no time stamp comes back unchanged instead of failing.
  EXPECT_EQ(whenText(std::string_view("soon"), now, zone), "soon");
}

TEST(AutomationTexts, NamesOfAutomationsAndWaits) {
  EXPECT_EQ(automationName(std::nullopt), "Automation");
  // The part before the dot is dropped, underscores become spaces and each word gets a capital.
  EXPECT_EQ(automationName("invoice.send_reminder"), "Send Reminder");
  EXPECT_EQ(automationName("plain"), "Plain");
  ParkedWait parked{"n", "WAIT_FOR_EVENT", "wait", {}, std::nullopt};
  EXPECT_TRUE(waitsForAnswer(parked));
  parked = {"n", "APPROVAL", "approval", {}, std::nullopt};
  EXPECT_TRUE(waitsForAnswer(parked));
  parked = {"n", "DELAY", "timer", {}, std::nullopt};
  EXPECT_FALSE(waitsForAnswer(parked));
}

// The state picks the sentence; the other fields only fill it in.
TEST(AutomationTexts, OutStatusReadsTheOutboxState) {
  const TwoHoursEast zone;
  const base::WallTime now = at("2026-06-01T09:00:00Z");
  OutboxItem item;
  item.address = "ann@x.org";
  item.state = "sent";
  item.sentAt = at("2026-05-30T08:15:00Z");
  EXPECT_EQ(outStatusText(item, now, zone), "Emailed to ann@x.org \u00b7 30 May 10:15");
  // Without a sending time the text uses now: 09:00Z is 11:00 local, and being today it needs no
  // date.
  item.sentAt.reset();
  EXPECT_EQ(outStatusText(item, now, zone), "Emailed to ann@x.org \u00b7 11:00");
  item.state = "failed";
  item.error = "mailbox full";
  EXPECT_EQ(outStatusText(item, now, zone), "Could not email ann@x.org: mailbox full");
  // The error is still set on the item, but it is shown only for a failed one.
  item.state = "sending";
  EXPECT_EQ(outStatusText(item, now, zone), "To ann@x.org: waiting for an email connection");
}

class AsksRailTest : public AutomationScreenTest {};

// Of the inbox's newest 40 messages, 2 are the asks, 8 the notices of this invoice and 30 come
// from elsewhere. The rail keeps both asks and caps its notices at six, which leaves notices 2 to
// 7.
TEST_F(AsksRailTest, ShowsEveryQuestionAndTheFirstSixNotices) {
  const std::int64_t invoice = addInvoice("first");
  // Older than the newest 40: never counted.
  for (int i = 0; i < 3; ++i) notice("old " + std::to_string(i), invoice);
  // These name no record, so they use up places among the newest 40 without showing up in the
  // invoice rail.
  for (int i = 0; i < 32; ++i) notice("elsewhere " + std::to_string(i));
  std::vector<Message> notices;
  for (int i = 0; i < 8; ++i) notices.push_back(notice("notice " + std::to_string(i), invoice));
  const Message first = ask("Approve?", invoice);
  const Message second = ask("Which terms?", invoice);
  EXPECT_TRUE(AsksRail::has(store(), "invoice"));
  EXPECT_FALSE(AsksRail::has(store(), "customer"));
  std::vector<std::int64_t> opened;
  AsksRail rail(
      store(), "invoice", [&](std::int64_t id) { opened.push_back(id); }, options());
  EXPECT_EQ(rail.width(), AsksRail::kWidth);
  EXPECT_NE(in(&rail, "rail ask " + first.id), nullptr);
  EXPECT_NE(in(&rail, "rail ask " + second.id), nullptr);
  EXPECT_EQ(rail.findChildren<QWidget*>(QRegularExpression("^rail notice ")).size(), 6);
  // Newest first: the two oldest of the eight are left out.
  EXPECT_EQ(in(&rail, "rail notice " + notices[1].id), nullptr);
  QWidget* newest = in(&rail, "rail notice " + notices[7].id);
  ASSERT_NE(newest, nullptr);
  const std::string title = recordTitle(store(), "invoice", invoice);
  // A notice carries sender, record and time on its line; the head of an ask below has no time.
  EXPECT_EQ(text(newest, "rail-from"), "Send Reminder \u00b7 " + title + " \u00b7 09:00");
  EXPECT_EQ(text(in(&rail, "rail ask " + first.id), "rail-head"), "Check \u00b7 " + title);

  QTest::mouseClick(in<QLabel>(newest, "rail-body"), Qt::LeftButton);
  settle();
  EXPECT_EQ(opened, std::vector<std::int64_t>{invoice});
  // The inbox is newest first: the two asks, posted last, take places 0 and 1, so the clicked
  // notice is at 2. The click both opened the record and marked the notice read.
  EXPECT_EQ(store().messaging().inbox(40)[2].state, "read");
}

TEST_F(AsksRailTest, TitlesAndSendersOfGoneRecordsAndMail) {
  const std::int64_t invoice = addInvoice("first");
  store().records().remove("invoice", invoice);
  // With the row gone there is no title to read, so the entity's name and the id stand in. The
  // same holds for an entity the model does not know.
  EXPECT_EQ(recordTitle(store(), "invoice", invoice), "Invoice #" + std::to_string(invoice));
  EXPECT_EQ(recordTitle(store(), "ghost", 4), "Ghost #4");
  PostOptions post;
  post.data = Json{{"from", "ann@x.org"}};
  const Message mail = store().messaging().post("Hello", "in", "system:mail", post);
  // The sender of incoming mail is the same system name for everybody, so the address has to come
  // from the message data.
  EXPECT_EQ(senderText(store(), mail), "ann@x.org, by email");
  const Message reminder = notice("Due");
  EXPECT_EQ(senderText(store(), reminder), "Send Reminder");
  const Message own = store().messaging().post("Note", "note", store().messaging().me());
  EXPECT_EQ(senderText(store(), own), "You");
}

TEST_F(AsksRailTest, OutStatusDrawsNothingWithoutACopy) {
  const Message plain = notice("Plain");
  OutStatus none(store(), plain.id);
  EXPECT_TRUE(none.isHidden());
  EXPECT_EQ(in(&none, "out-text"), nullptr);
  store().messaging().queueOut(plain.id, "ann@x.org");
  // A new widget is built because the first one was made before the copy was queued.
  OutStatus waiting(store(), plain.id);
  EXPECT_EQ(waiting.objectName().toStdString(), "out " + plain.id);
  EXPECT_EQ(text(&waiting, "out-text"), "To ann@x.org: waiting for an email connection");
  // A copy that is still waiting offers no retry; the button belongs to a failed one.
  EXPECT_EQ(in(&waiting, "out-retry"), nullptr);
}

// The first callback must run once per new process, the second at each store change. Doing the
// first on every change would pile up watches on the same process.
TEST_F(AsksRailTest, FollowsProcessFollowsEachNewProcessAndRedrawsOnEveryChange) {
  // Starting without a process shows that the constructor draws once even when there is nothing to
  // follow.
  _source->running = nullptr;
  std::vector<ProcessView*> followed;
  int redraws = 0;
  // Declared outside the block so that it outlives the follower, which makes the test responsible
  // for cancelling it.
  stenza::Subscription runs;
  {
    FollowsProcess follows(
        store(), _source,
        [&](ProcessView& process) {
          followed.push_back(&process);
          runs = process.watchAllRuns([](const Runs&) {});
        },
        [&] { ++redraws; });
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(followed.empty());
    _source->running = &_process;
    store().changed();
    store().changed();
    EXPECT_EQ(followed, std::vector<ProcessView*>{&_process});
    // One drawing from the constructor and one for each of the two changes, while the process was
    // reported only once.
    EXPECT_EQ(redraws, 3);
    // Without a process the last one stays followed.
    _source->running = nullptr;
    store().changed();
    EXPECT_EQ(follows.followed(), &_process);
    EXPECT_EQ(_process.watching(), 1u);
  }
  runs.cancel();
  store().changed();
  // The change inside the block made it four. The follower is destroyed by now, so the last change
  // must not call back into it.
  EXPECT_EQ(redraws, 4);
  EXPECT_EQ(_process.watching(), 0u);
}

}  // namespace
}  // namespace corvanta
