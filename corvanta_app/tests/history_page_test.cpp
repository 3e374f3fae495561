// The history page, offscreen, on an application with turns of the person
// and of the agent and changes outside any turn; and its texts: short
// times, one-line operation summaries and the agent log's path.

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <fstream>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Works on the shop of the shared fixture, whose own setup is turn t1 with 10 changes. The helpers
// find cards by object name: "turn " and the turn's id, or "turn outside" for changes made without
// a turn.
class HistoryPageTest : public testing::DataScreenTest {
 protected:
  // Three edits of the person after the fixture's own turn.
  void openWithEdits() {
    openShop();
    CorvantaApp& app = store().app();
    for (const char* name : {"colour", "size", "weight"}) {
      // Each batch becomes a turn of its own, t2 to t4, titled with the text passed along. They
      // are applied before the page opens, so it is first built with all four turns.
      const BatchResult batch = app.applyAll(
          {{"set_field", Json{{"entity", "customer"}, {"name", name}, {"type", "text"}}}},
          std::string("add ") + name);
      // A failed assertion leaves only this helper, not the test that called it.
      ASSERT_FALSE(batch.failedAt) << batch.results.back().text;
    }
    click("nav-history");
    settle();
  }
  QPushButton* button(const std::string& key) { return element<QPushButton>(key); }
  std::string cardTitle(const std::string& id) {
    auto* card = element("turn " + id);
    // A missing card comes back as a text instead of a null pointer, so the comparison fails with
    // the id in its message and the test does not crash.
    if (card == nullptr) return "<no card " + id + ">";
    return card->findChild<QLabel*>("turn-title")->text().toStdString();
  }
  std::string cardFacts(const std::string& id) {
    auto* card = element("turn " + id);
    if (card == nullptr) return "<no card " + id + ">";
    return card->findChild<QLabel*>("turn-facts")->text().toStdString();
  }
  std::vector<std::string> cardOrder() {
    std::vector<std::string> keys;
    for (QWidget* card : element("history-page")->findChildren<QWidget*>()) {
      const std::string key = card->objectName().toStdString();
      // The space in the prefix matters: it keeps the cards and leaves out their inner parts, such
      // as turn-title and turn-body.
      if (key.starts_with("turn ")) keys.push_back(key);
    }
    return keys;
  }
};

TEST_F(HistoryPageTest, OnlyTheNewestTurnUndoesAndAnUndoBecomesATurnOfItsOwn) {
  const testing::ZoneFixed zone("UTC");
  openWithEdits();
  // The fixture's 10 changes and the three edits make 13, and the newest turn comes first.
  EXPECT_EQ(text("history-count"), "4 turns · 13 changes");
  EXPECT_EQ(cardOrder(), (std::vector<std::string>{"turn t4", "turn t3", "turn t2", "turn t1"}));
  EXPECT_EQ(cardTitle("t4"), "add weight");
  EXPECT_EQ(cardFacts("t4"), "t4 · 09:00 · 1 change");
  EXPECT_TRUE(cardFacts("t1").ends_with(" · 10 changes")) << cardFacts("t1");
  EXPECT_TRUE(button("undo t4")->isEnabled());
  // Undo works from the newest turn backwards. Older turns keep their button, but it is disabled
  // and its tooltip gives the reason.
  for (const char* older : {"undo t3", "undo t2", "undo t1"}) {
    SCOPED_TRACE(older);
    EXPECT_FALSE(button(older)->isEnabled());
    EXPECT_EQ(button(older)->toolTip(), "newer changes build on it: undo those first");
  }
  EXPECT_FALSE(element("turn t4")->findChild<QWidget*>("turn-body")->isVisible());

  click("turn t4");
  settle();
  QWidget* body = element("turn t4")->findChild<QWidget*>("turn-body");
  EXPECT_TRUE(body->isVisible());
  // Entries are numbered over the whole history, not within a turn: the weight field is the last
  // of the 13 changes, so its entry is 13.
  EXPECT_EQ(text("entry 13"), "set_field customer.weight  type: text");
  // The person declines first. The question must have been asked once, and neither the model nor
  // the message may change.
  _answer = false;
  click("undo t4");
  EXPECT_EQ(_asked.size(), 1u);
  EXPECT_EQ(_asked[0].substr(0, 41), "Undo t4? / The app goes back to how it wa");
  EXPECT_NE(store().model().entity("customer")->field("weight"), nullptr);
  EXPECT_EQ(shell().message(), "");

  _answer = true;
  click("undo t4");
  settle();
  EXPECT_EQ(store().model().entity("customer")->field("weight"), nullptr);
  EXPECT_EQ(shell().message().substr(0, 3), "ok ");
  settle();
  // The undo is recorded as a change in a new turn, t5. That makes t5 the newest and takes the
  // undo button away from t4, even though t4 is what was undone.
  EXPECT_EQ(cardOrder().front(), "turn t5");
  EXPECT_EQ(cardTitle("t5"), "undo t4");
  EXPECT_TRUE(button("undo t5")->isEnabled());
  EXPECT_FALSE(button("undo t4")->isEnabled());
  EXPECT_TRUE(element("turn t4")->findChild<QWidget*>("turn-body")->isVisible())
      << "an opened card stays open across rebuilds";
}

TEST_F(HistoryPageTest, AgentTurnsShowTheirReplyChipsAndLogAndLooseChangesGatherLast) {
  const testing::ZoneFixed zone("Europe/Berlin");
  openShop();
  CorvantaApp& app = store().app();
  std::filesystem::create_directories(_agentHome / "sessions");
  std::ofstream(_agentHome / "sessions" / "acp_0601_090000.log") << "log\n";
  // The second turn's session id, ../../secret, climbs out of the sessions folder. A log button
  // must not appear for it.
  std::ofstream(_temp.path() / "secret.log") << "not the agent's\n";
  // A turn that changes nothing. Its title is the prompt without the spaces around it, and its
  // chip shows max_tokens, the reason given to endTurn, not the end_turn passed with the reply.
  const std::string quiet = app.beginTurn("gemma", "  what is here?  ", "acp_0601_090000");
  store().messaging().chatReplied(quiet, "Customers and invoices.", Json::array(), "end_turn");
  app.endTurn(quiet, "max_tokens");
  // With no agent name and an empty prompt, the card falls back to the title "agent turn". Its one
  // change is number 11, after the fixture's 10.
  const std::string odd = app.beginTurn(std::nullopt, "", "../../secret");
  ASSERT_TRUE(app.applyOne("set_field",
                           Json{{"entity", "visit"}, {"name", "place"}, {"type", "text"}}, "agent",
                           odd)
                  .ok);
  app.endTurn(odd);
  // Change 12 belongs to no turn. It lands on the card at the end of the page, and being newer
  // than change 11 it also blocks the undo of the turn before.
  ASSERT_TRUE(app.applyOne("set_field",
                           Json{{"entity", "visit"}, {"name", "mood"}, {"type", "text"}}, "mcp",
                           std::nullopt)
                  .ok);
  // This turn is never ended, so it counts as running for the rest of the test. At first it has no
  // changes and therefore no undo button.
  const std::string running = app.beginTurn("gemma", "still thinking", std::nullopt);
  store().changed();
  click("nav-history");
  settle();

  EXPECT_EQ(cardOrder(), (std::vector<std::string>{"turn " + running, "turn " + odd,
                                                   "turn " + quiet, "turn t1", "turn outside"}));
  EXPECT_EQ(cardTitle(quiet), "what is here?");
  // The clock stands at 09:00 UTC, which is 11:00 in Berlin's summer time.
  EXPECT_EQ(cardFacts(quiet), quiet + " · 11:00 · gemma · no changes");
  EXPECT_EQ(cardTitle(odd), "agent turn");
  EXPECT_EQ(cardTitle("outside"), "Changes outside a turn");
  EXPECT_EQ(cardFacts("outside"), "1 change");
  EXPECT_EQ(element("undo outside"), nullptr);
  EXPECT_EQ(element("undo " + quiet), nullptr) << "a turn without changes has no undo";
  EXPECT_FALSE(button("undo " + odd)->isEnabled()) << "the newest change was made outside a turn";
  EXPECT_EQ(element("undo " + running), nullptr);
  // The running turn changes something: it is the newest, and still running.
  ASSERT_TRUE(app.applyOne("set_field",
                           Json{{"entity", "visit"}, {"name", "weather"}, {"type", "text"}},
                           "agent", running)
                  .ok);
  store().changed();
  settle();
  // Its first change gives the running turn an undo button, but being the newest is not enough: it
  // stays disabled until the turn ends, with a tooltip of its own.
  ASSERT_NE(button("undo " + running), nullptr);
  EXPECT_FALSE(button("undo " + running)->isEnabled());
  EXPECT_EQ(button("undo " + running)->toolTip().toStdString(), running + " is still running");
  EXPECT_EQ(button("undo " + odd)->toolTip(), "newer changes build on it: undo those first");

  // Gathers the chip texts of one card and marks the highlighted ones with a star, so text and
  // emphasis are compared together. Only the running chip has one.
  auto chips = [&](const std::string& id) {
    std::vector<std::string> out;
    for (QLabel* label : element("turn " + id)->findChildren<QLabel*>()) {
      if (label->property("role").toString() == "chip") {
        out.push_back(label->text().toStdString() +
                      (label->property("highlight").toBool() ? "*" : ""));
      }
    }
    return out;
  };
  EXPECT_EQ(chips(running), (std::vector<std::string>{"running*"}));
  EXPECT_EQ(chips(quiet), (std::vector<std::string>{"max_tokens"}));
  EXPECT_EQ(chips(odd), (std::vector<std::string>{}));

  click("turn " + quiet);
  settle();
  QWidget* card = element("turn " + quiet);
  EXPECT_EQ(card->findChild<QLabel*>("turn-reply")->text(), "Customers and invoices.");
  click("agent-log " + quiet);
  EXPECT_EQ(_platform.opened,
            (std::vector<std::string>{(_agentHome / "sessions" / "acp_0601_090000.log").string()}));
  EXPECT_EQ(element("agent-log " + odd), nullptr) << "a session id that leaves the folder";

  click("turn outside");
  settle();
  // The loose change keeps its number in the whole history, so it is entry 12 here although it is
  // the only one on its card.
  auto* entry = element("turn outside")->findChild<QLabel*>("entry 12");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), "set_field visit.mood  type: text");
}

TEST_F(HistoryPageTest, AnEmptyHistorySaysWhatWillShow) {
  testing::buildApp(folder(), {});
  openThroughStart(folder());
  click("nav-history");
  settle();
  EXPECT_EQ(text("history-count"), "0 turns · 0 changes");
  EXPECT_EQ(text("history-empty"),
            "Nothing yet. Each prompt to the agent and each outline edit shows here with what it "
            "changed.");
}

TEST(HistoryTexts, WhenIsShortForTodayAndNamesTheYearOnlyWhenItDiffers) {
  const testing::ZoneFixed zone("Europe/Berlin");
  // This moment is 23:30 on 1 June in Berlin, half an hour before midnight. Today and the current
  // year are judged by the local date: 22:30 UTC is already 2 June, and 23:30 UTC on 31 December
  // 2025 is already 2026, so no year is shown.
  const base::WallTime now = base::parseIsoUtc("2026-06-01T21:30:00Z").value();
  struct Case {
    const char* stamp;
    const char* shown;
  } cases[] = {
      {"2026-06-01T07:05:00.000Z", "09:05"},
      // Past midnight in Berlin: the next day there.
      {"2026-06-01T22:30:00Z", "2 Jun 00:30"},
      {"2026-01-03T09:05:00Z", "3 Jan 10:05"},
      {"2025-12-31T23:30:00Z", "1 Jan 00:30"},
      {"2025-12-31T22:00:00Z", "31 Dec 2025 23:00"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  // A stamp that cannot be read as a time is shown as it stands, and an empty one stays empty.
  for (const Case& c : cases) EXPECT_EQ(when(c.stamp, now), c.shown) << c.stamp;
}

// The target is the entity, or from when there is no entity, joined by a dot to the name. When
// both are given, from is listed with the other arguments. False, empty texts and empty lists are
// left out, and texts with spaces are put in quotes.
TEST(HistoryTexts, OpSummaryNamesTheTargetThenTheOtherArguments) {
  struct Case {
    const char* op;
    Json args;
    const char* summary;
  } cases[] = {
      {"set_field", Json{{"entity", "customer"}, {"name", "email"}, {"type", "email"}},
       "set_field customer.email  type: email"},
      {"set_ref", Json{{"from", "invoice"}, {"to", "customer"}, {"name", "buyer"}},
       "set_ref invoice.buyer  to: customer"},
      {"set_ref", Json{{"entity", "invoice"}, {"from", "x"}, {"name", "buyer"}},
       "set_ref invoice.buyer  from: x"},
      {"set_entity", Json{{"name", "order"}, {"kind", "document"}},
       "set_entity order  kind: document"},
      {"set_view",
       Json{{"entity", "customer"},
            {"filter", "note = 'vip'"},
            {"required", false},
            {"columns", Json::array()},
            {"note", ""},
            {"sort", Json::array({"name", "two words"})},
            {"limit", 5}},
       "set_view customer  filter: \"note = 'vip'\", sort: [name, \"two words\"], limit: 5"},
      {"revert", Json{{"to_version", 3}, {"undoes", "t4"}}, "revert  to_version: 3, undoes: t4"},
      {"outline", Json::object(), "outline"},
  };
  for (const Case& c : cases) EXPECT_EQ(opSummary(c.op, c.args), c.summary) << c.op;
}

TEST(HistoryTexts, AgentLogsAreOnlyEverPlainFileNamesInTheSessionsFolder) {
  const std::filesystem::path home = "/home/ann/kavrik_home";
  EXPECT_EQ(agentLogPath(home, "acp_1218_070000_2"),
            std::filesystem::path("/home/ann/kavrik_home/sessions/acp_1218_070000_2.log"));
  EXPECT_EQ(agentLogPath(home, "v1.2-x"),
            std::filesystem::path("/home/ann/kavrik_home/sessions/v1.2-x.log"));
  // None of these may give a path: empty or dots alone, anything with a slash, and any space, line
  // break, shell sign or letter outside ASCII. Dots inside a name, as in v1.2-x, are allowed.
  for (const char* session :
       {"", ".", "..", "../x", "a/b", "/etc/passwd", "a b", "x;rm -rf ~", "$(id)", "a\nb", "é"}) {
    EXPECT_EQ(agentLogPath(home, session), std::nullopt) << session;
  }
  // The path has to arrive as one argument, unsplit and unquoted, though it holds a space, quotes
  // and shell signs.
  const std::string odd = "/tmp/a b;$(id) 'c'.log";
  const OpenCommand command = openCommandFor(odd);
  EXPECT_FALSE(command.program.empty());
  EXPECT_EQ(command.arguments, std::vector<std::string>{odd});
}

}  // namespace
}  // namespace corvanta
