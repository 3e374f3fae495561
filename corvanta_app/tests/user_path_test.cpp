// One person's whole path in the real window, under ctest on a virtual X
// display (e2e.user_path): a new app, its first entity typed into the
// outline, a record saved from its list, and then a change asked of the
// agent in the chat panel, which the record page shows at once. The agent is
// the run tree's own kavrik with the companion server corvanta_mcp, against
// a scripted model server (a program of kavrik's tests, so this binary links
// nothing of kavrik). A picture per step lands in VEMILOTA_SHOTS.

#include <QtCore/QProcess>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>

#include <fstream>

#include "corvanta_app/agent_chat.h"
#include "corvanta_app/agent_settings.h"
#include "corvanta_app/list_page.h"
#include "corvanta_app/outline_page.h"
#include "corvanta_app/record_page.h"
#include "outline_view.h"
#include "support/event_wait.h"
#include "support/memory_secret_store.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// The model's turn: one call of the companion server's set_field, then the
// closing word.
const Json kScript = {
    {"model", "m:1b"},
    {"replies",
     {{{"text", "Adding the field. "},
       {"tool", "corvanta.set_field"},
       {"arguments", {{"entity", "customer"}, {"name", "phone"}, {"type", "phone"}}}},
      {{"tool", "finish"}, {"arguments", {{"summary", "Customers now have a phone field."}}}}}}};

class UserPath : public testing::PictureTest {
 protected:
  void SetUp() override {
    testing::PictureTest::SetUp();
    _pages = withOutlinePage(withRecordPage(withListPage(_pages), &_platform), _loop);
    _pages.agentChat = [this](AppStore& store) {
      AgentChatOptions options;
      options.places = places();
      std::map<std::string, std::string> environment = currentEnvironment();
      environment["OLLAMA_HOST"] = _modelUrl;
      options.environment = std::move(environment);
      auto chat = std::make_unique<AgentChat>(store, _loop, _secrets, std::move(options));
      _chat = chat.get();
      return chat;
    };
  }
  void TearDown() override {
    testing::PictureTest::TearDown();
    if (_model.state() != QProcess::NotRunning) {
      _model.terminate();
      _model.waitForFinished();
    }
  }

  // The run tree's places: the programs beside the window's bin/, settings
  // under the test's folder.
  AgentPlaces places() {
    AgentPlaces out;
    out.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    out.executable = std::filesystem::path(VEMILOTA_RUN_TREE) / "bin" / "Vemilota";
    out.root = _temp.path() / "settings";
    return out;
  }
  // Starts the scripted model server and saves settings that name its
  // model, leaving the programs to the run tree.
  void setUpAgent() {
    const std::filesystem::path script = _temp.path() / "model.json";
    std::ofstream(script) << kScript.dump();
    _model.start(KAVRIK_SCRIPTED_MODEL_SERVER, {QString::fromStdString(script.string())});
    ASSERT_TRUE(_model.waitForReadyRead(20'000));
    _modelUrl = _model.readLine().trimmed().toStdString();
    AgentSettings settings = AgentSettings::defaults(places());
    settings.kavrik = "";
    settings.server = "";
    settings.model = "m:1b";
    ASSERT_TRUE(settings.save(places()));
  }
  bool wait(const std::function<bool()>& done) { return testing::waitFor(_loop, done, 40'000); }

  testing::MemorySecretStore _secrets{_loop};
  QProcess _model;
  std::string _modelUrl;
  AgentChat* _chat = nullptr;
};

TEST_P(UserPath, ANewAppIsBuiltThroughItsOutlineAndTheAgentAndShowsItsRecord) {
  setUpAgent();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host()));
  shoot("path-1-start");

  // New app: the empty app opens on its outline.
  _platform.queue((_temp.path() / "Bakery").string());
  click("new-app");
  _loop.runUntilIdle();
  settle();
  ASSERT_NE(host().store(), nullptr);
  EXPECT_EQ(host().store()->folder(), (_temp.path() / "Bakery.vemilota").string());
  EXPECT_EQ(host().store()->problem(), std::nullopt);
  EXPECT_EQ(element<QLabel>("app-label")->text(), "Bakery");
  auto* stack = element<QStackedWidget>("page-stack");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->currentWidget()->objectName(), "page outline");
  EXPECT_TRUE(element("nav-hint")->isVisible());

  // The outline step: customer typed and applied.
  auto* page = element<OutlinePage>("outline-page");
  ASSERT_NE(page, nullptr);
  QWidget& view = page->editor().view();
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  for (const char* line : {"", "customer [master]", "  name*"}) {
    // A suggestion still showing would take the Return.
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, line);
  }
  QTest::keyClick(&view, Qt::Key_Escape);
  settle();
  EXPECT_TRUE(page->problems().empty()) << page->problems().front();
  ASSERT_FALSE(page->pending().empty());
  click("outline-apply");
  settle();
  EXPECT_EQ(page->status().rfind("applied ", 0), 0u) << page->status();
  ASSERT_NE(element("entity customer"), nullptr);
  EXPECT_TRUE(element("entity customer")->isVisible());
  shoot("path-2-outline");

  // The list step: "New customer" on the empty list opens the record page;
  // the customer saved there is the list's row.
  click("entity customer");
  settle();
  EXPECT_EQ(element<QLabel>("list-empty")->text(), "No customers yet");
  click("list-new");
  settle();
  EXPECT_EQ(stack->currentWidget()->objectName(), "record customer new");
  auto* name = element<QLineEdit>("input name");
  ASSERT_NE(name, nullptr);
  QTest::keyClicks(name, "Ada");
  click("record-save");
  settle();
  click("entity customer");
  settle();
  auto* table = element<QTableView>("list-table");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), "Ada");
  shoot("path-3-list");
  // Its row opens the record.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                    table->visualRect(table->model()->index(0, 0)).center());
  settle();
  EXPECT_EQ(stack->currentWidget()->objectName(), "record customer 1");
  ASSERT_NE(element("field name"), nullptr);
  EXPECT_EQ(element("field phone"), nullptr);

  // The agent step: asked in the panel, it adds the field through the
  // companion server, and the open record shows it without a restart.
  click("agent-toggle");
  settle();
  auto* input = element<QPlainTextEdit>("agent-input");
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, "add a field phone to customers");
  shoot("path-4-ask");
  click("agent-send");
  ASSERT_TRUE(wait([&] { return _chat != nullptr && _chat->running(); }))
      << (_chat && _chat->error() ? *_chat->error() : "no chat");
  ASSERT_TRUE(wait([&] { return !_chat->busy(); }));
  settle();
  EXPECT_EQ(_chat->error(), std::nullopt);
  ASSERT_FALSE(_chat->items().empty());
  EXPECT_EQ(_chat->items().back().text, "Customers now have a phone field.");
  ASSERT_NE(element("field phone"), nullptr);
  EXPECT_TRUE(element("field phone")->isVisible());
  shoot("path-5-answered");
  _chat->stop();
}

INSTANTIATE_TEST_SUITE_P(Themes, UserPath, ::testing::Values(ThemeChoice::Light),
                         testing::themeTestName);

}  // namespace
}  // namespace corvanta
