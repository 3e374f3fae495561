// The agent's screens inside the shell: the consent banner over the page
// and the chat panel the shell owns; and, on a virtual X display in both
// themes (shots.agent), pictures of the panel, the setup dialog and the
// banner.

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <QtCore/QRegularExpression>

#include <cstdlib>

#include "corvanta_app/agent_chat.h"
#include "corvanta_app/agent_process.h"
#include "corvanta_app/agent_setup.h"
#include "corvanta_app/chat_panel.h"
#include "corvanta_app/consent.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "support/event_wait.h"
#include "support/memory_secret_store.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Saves agent settings naming fake_kavrik under the root and has the
// shell's pages make chats over them.
void agentPages(ShellPages& pages, base::RunLoop& loop, SecretStore& secrets,
                const std::filesystem::path& root) {
  // The empty lookup keeps the tester's own variables out of the settings, and the root keeps the
  // saved file inside the test's folder.
  AgentPlaces places;
  places.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  places.root = root;
  AgentSettings settings = AgentSettings::defaults(places);
  settings.kavrik = FAKE_KAVRIK_PROGRAM;
  settings.server = "/opt/corvanta_mcp";
  // On failure this returns from the helper only, before the factory is set, and the calling test
  // goes on.
  ASSERT_TRUE(settings.save(places));
  // The places are copied into the factory, but the loop and the secret store are held by
  // reference and must outlive the pages. Callers set this up before they open the app, so that
  // the shell finds the factory when it needs a chat.
  pages.agentChat = [&loop, &secrets, places](AppStore& store) {
    AgentChatOptions options;
    options.places = places;
    return std::make_unique<AgentChat>(store, loop, secrets, options);
  };
}

// Two consent asks of the agent, the first older.
void askTwice(AppStore& store) {
  // The asks go straight to the app below the store, so nothing that watches the store hears of
  // them until changed() is called once at the end.
  const OpError consent("needs_consent", "3 values of customer.note are not numbers");
  store.app().ask("set_field", Json{{"entity", "customer"}, {"name", "note"}, {"type", "number"}},
                  "agent", std::nullopt, consent);
  store.app().ask("set_field", Json{{"entity", "visit"}, {"name", "note"}, {"type", "date"}},
                  "agent", std::nullopt,
                  OpError("needs_consent", "1 value of visit.note is not a date"));
  store.changed();
}

// Adds a sample app on disk and a secret store kept in memory to the screen fixture.
class AgentScreensTest : public testing::ScreenTest {
 protected:
  // The app has to be built on disk before the start screen can open it. The assertion ends only
  // this helper, so a test that uses the shell after a failed opening would still run on.
  void openShop() {
    testing::buildApp(folder(), testing::shopOps());
    openThroughStart(folder());
    ASSERT_NE(host().shell(), nullptr);
  }
  std::filesystem::path folder() const { return _temp.path() / "Shop.vemilota"; }
  testing::MemorySecretStore _secrets{_loop};
};

// Follows two asks from arrival to answer. The second is answered through a separate banner and
// the first through the shell's own, which shows that the open questions live in the store's app
// and not in a banner.
TEST_F(AgentScreensTest, TheConsentBannerShowsOpenAsksOldestFirstAndAnswersThem) {
  openShop();
  auto* banner = element<ConsentBanner>("consent-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isHidden());
  AppStore& store = *host().store();
  askTwice(store);
  settle();
  EXPECT_FALSE(banner->isHidden());
  // The space in the pattern limits the match to the rows, whose names end in the number of the
  // ask. The order of the rows is checked as well as their count.
  const auto rows = banner->findChildren<QWidget*>(QRegularExpression("^consent-ask "));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->objectName(), "consent-ask 1");
  EXPECT_EQ(rows[0]->findChildren<QLabel*>()[1]->text().toStdString(),
            "The agent wants to change this: 3 values of customer.note are not numbers.");

  std::vector<std::string> said;
  // A second banner over the same store, with a callback that collects what it says. Declining ask
  // 2 gives the plain message; answering it again finds no open question and gives an error, so an
  // ask can be answered once only.
  ConsentBanner own(store, [&](const std::string& text) { said.push_back(text); });
  own.answer(2, false);
  own.answer(2, true);
  EXPECT_EQ(said,
            (std::vector<std::string>{"Left as it was.", "error no_ask: no open question 2"}));
  // Read before the click, so that the comparison shows that allowing the ask really changed the
  // store.
  const std::int64_t changes = store.changes();
  click("consent-allow 1");
  settle();
  EXPECT_GT(store.changes(), changes);
  // The allowed change breaks the saved view's filter: the window says so.
  EXPECT_EQ(host().shell()->message().rfind("error breaks_formula: view customer.vip", 0), 0u)
      << host().shell()->message();
  // Ask 2 was declined above and ask 1 is now allowed, so nothing is open and the banner hides
  // itself, even though the allowed change led to an error message.
  EXPECT_TRUE(banner->isHidden());
  EXPECT_TRUE(store.app().asks().empty());
}

// Hiding the panel must not end the chat: the same pointer comes back after hiding and asking
// again. The draft is put into the input and stays there as text.
TEST_F(AgentScreensTest, TheShellOwnsOneChatAndHandsItTheDraft) {
  agentPages(_pages, _loop, _secrets, _temp.path() / "data");
  openShop();
  click("agent-toggle");
  settle();
  ASSERT_NE(element("chat-panel"), nullptr);
  AgentChat* chat = host().shell()->agentChat();
  ASSERT_NE(chat, nullptr);
  click("agent-hide");
  settle();
  EXPECT_FALSE(host().shell()->agentShown());
  host().shell()->askAgent("Add a phone field");
  settle();
  EXPECT_EQ(host().shell()->agentChat(), chat);
  EXPECT_EQ(element<QPlainTextEdit>("agent-input")->toPlainText(), "Add a phone field");
}

// Pictures of the agent's screens (shots.agent).
class AgentPictures : public testing::PictureTest {
 protected:
  std::filesystem::path folder() const { return _temp.path() / "Corner Shop.vemilota"; }
  // The dialog as drawn, kept beside the window's pictures.
  void shootDialog(QWidget& dialog, const std::string& name) {
    // Pending layout and paint work has to finish first, or the picture could show an earlier
    // state.
    settle();
    const QImage image = dialog.grab().toImage();
    EXPECT_FALSE(image.isNull());
    // Without the variable no file is written, and the test only checks that the dialog could be
    // drawn. The theme is part of the file name, as in "setup-models-dark.png", so the two runs
    // don't overwrite each other.
    if (const char* dir = std::getenv("VEMILOTA_SHOTS")) {
      std::filesystem::create_directories(dir);
      const std::string theme = GetParam() == ThemeChoice::Dark ? "dark" : "light";
      EXPECT_TRUE(
          image.save(QString::fromStdString(std::string(dir) + "/" + name + "-" + theme + ".png")));
    }
  }
  // Settles the widgets before each look, since a condition about what is visible depends on Qt's
  // events as well as on the loop.
  bool waitFor(const std::function<bool()>& done) {
    return testing::waitFor(_loop, [&] {
      settle();
      return done();
    });
  }
  testing::MemorySecretStore _secrets{_loop};
};

TEST_P(AgentPictures, PanelWithChatPermissionAndLogUnderTheBanner) {
  agentPages(_pages, _loop, _secrets, _temp.path() / "data");
  testing::buildApp(folder(), testing::shopOps());
  openThroughStart(folder());
  ASSERT_NE(host().shell(), nullptr);
  // Asked before the panel opens and never answered, so the banner is present in each picture and
  // still visible at the end.
  askTwice(*host().store());
  click("agent-toggle");
  settle();
  auto* input = element<QPlainTextEdit>("agent-input");
  ASSERT_NE(input, nullptr);
  input->setPlainText("Add a phone field to customer");
  QTest::keyClick(input, Qt::Key_Return);
  // The card doesn't exist until the agent asks for permission, so it is looked up again on each
  // try and null simply means not yet.
  ASSERT_TRUE(waitFor([&] {
    QWidget* card = element("permission-card");
    return card != nullptr && card->isVisible();
  }));
  shoot("agent-permission");
  click("permission allow");
  AgentChat* chat = host().shell()->agentChat();
  // The turn resumes once permission is given. Taking the picture before it ends would make the
  // contents depend on timing.
  ASSERT_TRUE(waitFor([&] { return !chat->busy(); }));
  chat->addLog("2026-06-01 09:00:01 turn 1: set_entity customer");
  shoot("agent-chat");
  click("agent-log-toggle");
  shoot("agent-log");
  EXPECT_TRUE(element("consent-banner")->isVisible());
  // Stopping isn't finished when the call returns; the state label tells when it is, and the last
  // picture waits for that.
  chat->stop();
  ASSERT_TRUE(waitFor([&] { return chat->stateLabel() == "not started"; }));
  // Stopped, with nothing typed: the input shows its whole hint.
  click("agent-log-toggle");
  input->clear();
  shoot("agent-stopped");
}

TEST_P(AgentPictures, SetupDialogFirstRunProblemAndModels) {
  // Collects the callbacks of the probes instead of answering them, so the test decides when each
  // result arrives and can picture the dialog while it is still waiting.
  std::vector<ProbeDone> held;
  AgentPlaces places;
  places.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  places.root = _temp.path() / "data";
  AgentSettings settings = AgentSettings::defaults(places);
  AgentSetupOptions options;
  options.loop = &_loop;
  options.secrets = &_secrets;
  options.places = places;
  options.probe = [&](ModelBackend, const std::string&, const std::string&, ProbeDone done) {
    held.push_back(std::move(done));
  };
  // Does nothing, so no browser can open during the test.
  options.openUrl = [](const std::string&) {};
  AgentSetupDialog dialog(settings, true, options);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  _loop.runUntilIdle();
  shootDialog(dialog, "setup-first-run");
  // Showing the dialog starts one probe without a click. The result given to it has no models but
  // a problem text, which brings up the button for getting Ollama.
  ASSERT_EQ(held.size(), 1u);
  held[0](ServerProbe{"http://127.0.0.1:11434",
                      {},
                      "No answer from Ollama at http://127.0.0.1:11434. Start it, then check "
                      "again."});
  shootDialog(dialog, "setup-problem");
  EXPECT_TRUE(dialog.findChild<QWidget*>("setup-get-ollama")->isVisible());
  // Choosing another backend starts a second probe, which the loop must run to reach. Its result
  // carries two models and no problem, so the model list appears.
  QTest::mouseClick(dialog.findChild<QWidget*>("setup-backend lmstudio"), Qt::LeftButton);
  _loop.runUntilIdle();
  settle();
  ASSERT_EQ(held.size(), 2u);
  held[1](ServerProbe{"http://127.0.0.1:1234/v1", {"gemma-3-12b", "qwen3-8b"}, std::nullopt});
  dialog.findChild<QComboBox*>("setup-model-list")->setCurrentIndex(1);
  shootDialog(dialog, "setup-models");
  EXPECT_TRUE(dialog.findChild<QWidget*>("setup-model-list")->isVisible());
}

// Runs each picture test once in the light and once in the dark theme.
VEMILOTA_BOTH_THEMES(AgentPictures);

}  // namespace
}  // namespace corvanta
