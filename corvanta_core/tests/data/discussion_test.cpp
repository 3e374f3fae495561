// discussion: a note from the person on a record and the record's messages.

#include <gtest/gtest.h>

#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Two customers in a fresh table, so Acme has id 1 and Bolt id 2; the tests below rely on the
// latter.
class DiscussionTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    insert("customer", "name", "'Acme'");
    insert("customer", "name", "'Bolt'");
  }
};

TEST_F(DiscussionTest, NothingSaidYet) {
  // The record is found by its title whatever the case, and the answer spells it as stored. Merely
  // reading a discussion does not count as a change.
  OpResult result = run("discussion", Json{{"entity", "customer"}, {"record", "acme"}});
  EXPECT_EQ(result.text, "nothing said on customer Acme yet");
  EXPECT_FALSE(result.changed);
}

TEST_F(DiscussionTest, ANoteIsPostedFromThePersonAndShown) {
  OpResult result =
      run("discussion", Json{{"entity", "customer"}, {"title", "Acme"}, {"note", " call back "}});
  // The note loses its outer spaces before it is stored, and a message from the person does not
  // add to the unread count.
  EXPECT_EQ(result.text, "noted. 1 on customer Acme:\n2026-01-01 00:00 You: call back");
  EXPECT_EQ(internals::appMessaging(*_app).unreadCount(), 0);
}

TEST_F(DiscussionTest, OnlyTheLastTwentyAreShownInClockOrder) {
  Messaging& messaging = internals::appMessaging(*_app);
  PostOptions about;
  about.entity = "customer";
  // Bolt, the second customer inserted in SetUp.
  about.record = 2;
  for (int i = 1; i <= 25; ++i) {
    // One of the messages is a notice, to show that it counts towards the 25 like the notes.
    messaging.post("m" + std::to_string(i), i == 3 ? "notice" : "note", "automation:customer.x",
                   about);
  }
  OpResult result = run("discussion", Json{{"entity", "customer"}, {"id", 2}});
  const std::string& text = result.text;
  EXPECT_TRUE(text.starts_with("25 on customer Bolt, the last 20:\n2026-01-01 00:00 ")) << text;
  EXPECT_TRUE(text.ends_with(": m25")) << text;
  // A heading and 20 messages make 21 lines, with 20 line breaks between them and none at the end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  // 25 messages less the last 20 leaves m1 to m5 out, so m6 is the oldest shown. The colon before
  // and the line break after make the search match the whole message.
  EXPECT_EQ(text.find(": m5\n"), std::string::npos);
  EXPECT_NE(text.find(": m6\n"), std::string::npos);
}

TEST_F(DiscussionTest, AnUnknownRecordIsRefused) {
  // Refusals come back as the text of the result and are not thrown. A title that matches nothing
  // and a call naming no record get different errors.
  EXPECT_EQ(run("discussion", Json{{"entity", "customer"}, {"record", "Zed"}}).text,
            "error no_such_record: no customer \"Zed\"");
  EXPECT_EQ(run("discussion", Json{{"entity", "customer"}}).text,
            "error missing_argument: say which customer, e.g. its title");
}

}  // namespace
}  // namespace corvanta::testing
