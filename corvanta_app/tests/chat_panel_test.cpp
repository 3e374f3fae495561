#include "corvanta_app/chat_panel.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include "support/agent_fixture.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

// Owns one chat and one panel at a time. The panel refers to the chat, so the panel has to go
// first wherever the two are replaced or torn down.
class ChatPanelTest : public testing::AgentFixture {
 protected:
  void TearDown() override {
    _panel.reset();
    _chat.reset();
    settle();
    AgentFixture::TearDown();
  }
  // Call it again only after resetting _panel and then _chat: the first assignment destroys the
  // old chat, which an old panel would still refer to. Settings must be saved before this call if
  // the panel is to start configured; otherwise it asks for the setup at once.
  void makePanel(std::map<std::string, std::string> env = {}) {
    _chat = makeChat(std::move(env));
    _panel = std::make_unique<ChatPanel>(
        *_chat, _loop, [this] { ++_hidden; },
        [this](QWidget*, AgentSettings& settings, bool first, std::function<void(bool)> done) {
          ++_opened;
          _first = first;
          _settingsSeen = &settings;
          _held = std::move(done);
        });
    _panel->resize(380, 700);
    _panel->show();
    settle();
  }
  // Closes the held setup: with Save (the settings saved) or "Not now".
  void closeSetUp(bool save) {
    // An assertion here ends just this helper, not the test that called it.
    ASSERT_TRUE(_held);
    if (save) {
      _settingsSeen->kavrik = FAKE_KAVRIK_PROGRAM;
      _settingsSeen->server = "/opt/corvanta_mcp";
      ASSERT_TRUE(_settingsSeen->save(places()));
    }
    // The callback is moved out and the member cleared before the call, so that a setup opened
    // again from inside done is held and not wiped afterwards.
    auto done = std::move(_held);
    _held = nullptr;
    done(save);
    settle();
  }
  // Widgets are found by object name below the panel. The result is null when the name is absent
  // or the widget is not of type W.
  template <typename W = QWidget>
  W* element(const std::string& key) {
    return _panel->findChild<W*>(QString::fromStdString(key));
  }
  void click(const std::string& key) {
    QWidget* target = element(key);
    ASSERT_NE(target, nullptr) << key;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    settle();
  }
  QPlainTextEdit* input() { return element<QPlainTextEdit>("agent-input"); }
  // Replaces whatever the input holds, then presses Return, which is the panel's way to send.
  void type(const std::string& text) {
    input()->setPlainText(QString::fromStdString(text));
    QTest::keyClick(input(), Qt::Key_Return);
    settle();
  }
  // Looks the widget up again on each try, as it may not exist yet when the wait begins. Being
  // visible also requires its parents to be shown.
  bool waitShown(const std::string& key) {
    return wait([&] {
      settle();
      QWidget* w = element(key);
      return w != nullptr && w->isVisible();
    });
  }
  std::string text(const std::string& key) {
    auto* label = element<QLabel>(key);
    return label != nullptr ? label->text().toStdString() : "<none>";
  }

  std::unique_ptr<AgentChat> _chat;
  std::unique_ptr<ChatPanel> _panel;
  int _hidden = 0;
  int _opened = 0;
  bool _first = false;
  // Points at the settings the panel handed over and is no copy: closeSetUp changes them in place
  // before it reports the save.
  AgentSettings* _settingsSeen = nullptr;
  // Non-empty while a setup counts as open.
  std::function<void(bool)> _held;
};

TEST_F(ChatPanelTest, AFirstOpeningAsksForTheSetUpAndNotNowSendsNothing) {
  openStore();
  makePanel();
  EXPECT_EQ(_opened, 1);
  EXPECT_TRUE(_first);
  EXPECT_EQ(text("agent-state"), "not set up");
  EXPECT_TRUE(element("agent-not-set-up")->isVisible());
  EXPECT_EQ(input()->placeholderText().toStdString(),
            "Describe the app, or a change; Send sets the agent up first");
  // Never two dialogs at once.
  click("agent-settings");
  click("agent-set-up");
  EXPECT_EQ(_opened, 1);
  closeSetUp(false);
  EXPECT_FALSE(_panel->settingUp());

  // Sending without a setup opens it again instead of starting the agent. Declined, the text stays
  // in the input and no chat item appears, so nothing the person wrote is lost.
  type("a shop");
  EXPECT_EQ(_opened, 2);
  closeSetUp(false);
  EXPECT_EQ(input()->toPlainText(), "a shop");
  EXPECT_TRUE(_chat->items().empty());
  EXPECT_EQ(_chat->stateLabel(), "not started");
}

// The settings saved where this chat did not see it (the setup done in
// another window) are taken once the panel shows again or its input is
// entered: the hint and the banner no longer ask for a setup.
TEST_F(ChatPanelTest, SettingsSavedElsewhereAreTakenWhenThePanelShowsOrIsEntered) {
  openStore();
  for (const bool byFocus : {false, true}) {
    SCOPED_TRACE(byFocus ? "entered" : "shown");
    // Both passes share one fixture, so the saved file and the counter are put back first;
    // otherwise the second pass would start configured.
    std::filesystem::remove(AgentSettings::path(places()));
    _opened = 0;
    makePanel();
    closeSetUp(false);
    ASSERT_EQ(input()->placeholderText().toStdString(),
              "Describe the app, or a change; Send sets the agent up first");
    if (!byFocus) _panel->hide();
    saveSettings();
    // Makes sure the chat has not picked the file up by itself, so that the change checked below
    // must come from showing the panel or entering the input.
    ASSERT_FALSE(_chat->settings().configured);
    if (byFocus) {
      // The focus event is sent directly because real focus depends on the window system
      // activating the window.
      QFocusEvent entered(QEvent::FocusIn, Qt::TabFocusReason);
      QApplication::sendEvent(input(), &entered);
    } else {
      _panel->show();
    }
    settle();
    EXPECT_EQ(input()->placeholderText().toStdString(),
              "Describe the app, or a change; Send starts the agent");
    EXPECT_FALSE(element("agent-not-set-up")->isVisible());
    EXPECT_NE(text("agent-state"), "not set up");
    // Still the one opening from makePanel: taking over the saved settings asks nothing.
    EXPECT_EQ(_opened, 1);
    _panel.reset();
    _chat.reset();
    settle();
  }
}

TEST_F(ChatPanelTest, TheInputGrowsToShowItsWholeHintAndWhatIsTyped) {
  openStore();
  makePanel();
  closeSetUp(false);
  QPlainTextEdit* box = input();
  // The room the hint is drawn in, and the lines it needs there, as the
  // input draws it.
  const auto room = [box] {
    const int margin = static_cast<int>(box->document()->documentMargin());
    return box->viewport()->rect().adjusted(margin, margin, 0, 0);
  };
  const auto needed = [box, &room](const QString& text) {
    return box->fontMetrics().boundingRect(room(), Qt::AlignTop | Qt::TextWordWrap, text);
  };
  const int line = box->fontMetrics().lineSpacing();
  ASSERT_EQ(box->placeholderText().toStdString(),
            "Describe the app, or a change; Send sets the agent up first");
  // Without a hint that wraps, the check after it would pass for an input that never grows.
  ASSERT_GT(needed(box->placeholderText()).height(), line) << "the hint takes two lines here";
  EXPECT_LE(needed(box->placeholderText()).bottom(), room().bottom());

  // Narrower, the hint takes more lines, and the input grows with them.
  _panel->resize(300, 700);
  settle();
  EXPECT_LE(needed(box->placeholderText()).bottom(), room().bottom());

  // A word typed: one line.
  box->setPlainText("a shop");
  settle();
  // Below two lines means that the input also shrinks again after the taller hint.
  EXPECT_LT(room().height(), 2 * line);
  // A long paragraph wraps, and the input shows every line of it.
  const QString paragraph = "a shop that sells bicycles, with customers, orders and repairs";
  box->setPlainText(paragraph);
  settle();
  EXPECT_LE(needed(paragraph).bottom(), room().bottom());
  _panel->resize(380, 700);
  settle();
}

TEST_F(ChatPanelTest, SendStartsTheAgentAsksPermissionOnTheCardAndShowsTheReply) {
  openStore();
  makePanel();
  closeSetUp(true);
  EXPECT_FALSE(element("agent-not-set-up")->isVisible());
  EXPECT_EQ(input()->placeholderText().toStdString(),
            "Describe the app, or a change; Send starts the agent");
  EXPECT_EQ(element("agent-send")->toolTip().toStdString(), "Start the agent and send");
  type("a shop");
  // The agent answers from its own process, so the card can appear only after some rounds of
  // events.
  ASSERT_TRUE(waitShown("permission-card"));
  EXPECT_EQ(input()->toPlainText(), "");
  EXPECT_EQ(text("permission-title"), "set_entity customer");
  EXPECT_TRUE(element("agent-cancel-turn")->isVisible());
  EXPECT_FALSE(element("agent-send")->isVisible());
  EXPECT_EQ(input()->placeholderText().toStdString(),
            "Working… the next message can be typed here");
  EXPECT_EQ(text("agent-state"), "gemma4:e4b · thinking");
  // Enter while the turn runs keeps the text and sends nothing.
  type("next one");
  EXPECT_EQ(input()->toPlainText(), "next one");
  click("permission allow");
  // Busy ends in the chat first; settling afterwards lets the panel catch up before its widgets
  // are read.
  ASSERT_TRUE(wait([&] { return !_chat->busy(); }));
  settle();
  EXPECT_FALSE(element("permission-card")->isVisible());
  EXPECT_EQ(text("agent-state"), "gemma4:e4b · ready");
  EXPECT_EQ(element("agent-send")->toolTip().toStdString(), "Send");
  EXPECT_TRUE(element("agent-stop")->isVisible());
  // Rows are named by the index of their chat item, so the last index finds the newest row. It
  // holds the permission with the choice that was made.
  const std::size_t last = _chat->items().size() - 1;
  QWidget* row = element("chat-item " + std::to_string(last));
  ASSERT_NE(row, nullptr);
  auto* label = row->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().endsWith("chose: allow")) << label->text().toStdString();

  click("agent-stop");
  ASSERT_TRUE(wait([&] { return _chat->stateLabel() == "not started"; }));
  settle();
  EXPECT_TRUE(element("agent-start")->isVisible());
}

TEST_F(ChatPanelTest, AFailedStartKeepsTheTextAndShowsTheError) {
  // Saved before the panel exists, so no setup opens and the failure comes from starting the
  // program, not from missing settings.
  saveSettings([](AgentSettings& s) { s.kavrik = "/nonexistent/kavrik"; });
  openStore();
  makePanel();
  EXPECT_EQ(_opened, 0);
  type("a shop");
  ASSERT_TRUE(waitShown("agent-error"));
  // Compares the beginning only, as the rest of the message gives the reason of the failure.
  EXPECT_EQ(text("agent-error").rfind("Could not start the agent: ", 0), 0u);
  EXPECT_EQ(input()->toPlainText(), "a shop");
}

TEST_F(ChatPanelTest, ADraftReplacesTheInputAndTheLogCanBeShown) {
  saveSettings();
  openStore();
  makePanel();
  input()->setPlainText("typed");
  _chat->prefill("Add a phone field");
  settle();
  EXPECT_EQ(input()->toPlainText(), "Add a phone field");
  // The panel takes the draft once and clears it; a draft left behind could overwrite what is
  // typed later.
  EXPECT_FALSE(_chat->draft());
  EXPECT_EQ(input()->textCursor().position(), input()->toPlainText().size());

  _chat->addLog("2026-06-01 09:00:00 hello");
  auto* toggle = element<QToolButton>("agent-log-toggle");
  // The tooltip names what the next click will show, not what is shown now.
  EXPECT_EQ(toggle->toolTip().toStdString(), "Show the agent's log");
  click("agent-log-toggle");
  EXPECT_EQ(toggle->toolTip().toStdString(), "Show the chat");
  EXPECT_EQ(text("agent-log-lines"), "2026-06-01 09:00:00 hello");
  click("agent-hide");
  EXPECT_EQ(_hidden, 1);
}

}  // namespace
}  // namespace corvanta
