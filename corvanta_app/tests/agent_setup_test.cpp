/*
 * Tests the probing of a model server over real loopback HTTP, and the setup dialog with a probe
 * whose answers the test supplies. A probe test queues raw HTTP text, starts the probe on the
 * fixture's loop, waits for its callback and compares both the result and the request that
 * arrived. A dialog test first saves settings and secrets, because open() loads the settings and
 * hands both on, and then drives widgets by object name. The dialog's probe calls are parked in
 * _asked until answer() completes them, so a test chooses when and in which order they finish.
 */
#include "corvanta_app/agent_setup.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <deque>

#include "base/files.h"
#include "support/agent_fixture.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// A model server on the loopback: answers each request with the next
// queued answer (the raw HTTP text), or holds it without an answer when
// none is queued; keeps the requests' heads.
class FakeModelServer {
 public:
  FakeModelServer() {
    // Port 0 lets the system pick a free port, so the server can't collide with one already in
    // use; address() reads the port back.
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    // One newConnection signal may stand for several waiting connections, so the loop drains them
    // until nextPendingConnection() returns null.
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          _buffer[socket] += socket->readAll().toStdString();
          // TCP may deliver a request in pieces, so the text is gathered per socket until the
          // blank line that ends the head. Nothing is recorded or answered before that.
          if (_buffer[socket].find("\r\n\r\n") == std::string::npos) return;
          requests.push_back(_buffer[socket]);
          _buffer[socket].clear();
          // The request is already recorded here, and the socket stays open. A test can thus wait
          // for a request to arrive and still have a server that says nothing.
          if (answers.empty()) return;
          socket->write(QByteArray::fromStdString(answers.front()));
          answers.pop_front();
          // Qt sends the pending bytes before it closes, so the answer isn't cut off, and the
          // close matches the "Connection: close" header.
          socket->disconnectFromHost();
        });
      }
    });
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(_server.serverPort()); }
  // `extra` goes in directly before Content-Length, so it must be whole header lines, each ending
  // in "\r\n". The length counts the bytes of `body`: answer(401, "{}") announces 2.
  static std::string answer(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  std::deque<std::string> answers;
  std::vector<std::string> requests;

 private:
  QTcpServer _server;
  std::map<QTcpSocket*, std::string> _buffer;
};

class ServerProbeTest : public testing::AgentFixture {
 protected:
  // Runs one probe to its end and returns what it reported. A probe that never answers fails the
  // test and yields an empty ServerProbe, so the caller's own checks still run.
  ServerProbe run(ModelBackend backend, const std::string& url, const std::string& key) {
    _env["OLLAMA_HOST"] = "127.0.0.1:" + _server.address().substr(17);
    ModelServerProbe probe = httpProbe(_loop, places().env);
    std::optional<ServerProbe> out;
    probe(backend, url, key, [&](ServerProbe got) { out = std::move(got); });
    // The callback has to come later from the loop, even where no request is needed, so callers
    // never get it while still inside their own call.
    EXPECT_FALSE(out) << "answered inside the call";
    EXPECT_TRUE(wait([&] { return out.has_value(); }));
    return out.value_or(ServerProbe{});
  }
  FakeModelServer _server;
};

TEST_F(ServerProbeTest, AnswersOfTheServerBecomeModelsOrProblems) {
  const std::string v1 = _server.address() + "/v1";
  struct Case {
    ModelBackend backend;
    std::string url, key, answer;
    std::vector<std::string> models;
    std::string problem;
  };
  // The first case shows that names come back sorted and that an entry whose name is not a string
  // is skipped: b:1, a:2 and 3 become a:2, b:1. An empty list is a problem of its own. A 401 to a
  // request with a key reads as a refused key, a 403 to one without a key as a missing key. A 200
  // whose body isn't JSON counts as no answer.
  const std::vector<Case> cases = {
      {ModelBackend::Ollama,
       "ignored",
       "k",
       FakeModelServer::answer(200, R"({"models":[{"name":"b:1"},{"name":"a:2"},{"name":3}]})"),
       {"a:2", "b:1"},
       ""},
      {ModelBackend::LmStudio,
       v1,
       "",
       FakeModelServer::answer(200, R"({"data":[{"id":"qwen"}]})"),
       {"qwen"},
       ""},
      {ModelBackend::OpenAi,
       v1,
       "",
       FakeModelServer::answer(200, R"({"data":[]})"),
       {},
       "OpenAI-compatible is running at " + v1 + ", but has no models yet."},
      {ModelBackend::OpenAi,
       v1,
       " sk-1 ",
       FakeModelServer::answer(401, "{}"),
       {},
       "OpenAI-compatible at " + v1 + " refused the API key."},
      {ModelBackend::LmStudio,
       v1,
       "",
       FakeModelServer::answer(403, "{}"),
       {},
       "LM Studio at " + v1 + " wants an API key."},
      {ModelBackend::LmStudio,
       v1,
       "",
       FakeModelServer::answer(500, "{}"),
       {},
       "LM Studio at " + v1 + " answered 500."},
      {ModelBackend::LmStudio,
       v1,
       "",
       FakeModelServer::answer(200, "<html>"),
       {},
       "No answer from LM Studio at " + v1 + ". Start it, then check again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(backendWord(c.backend)) + " " + c.answer);
    _server.answers.push_back(c.answer);
    // All cases share one server, so old requests must go before the count of 1 below can speak
    // for this case.
    _server.requests.clear();
    const ServerProbe probe = run(c.backend, c.url, c.key);
    EXPECT_EQ(probe.models, c.models);
    EXPECT_EQ(probe.problem.value_or(""), c.problem);
    ASSERT_EQ(_server.requests.size(), 1u);
    const std::string& head = _server.requests[0];
    // Ollama is asked at its own path and gets no Authorization header, although this case passes
    // the key "k".
    if (c.backend == ModelBackend::Ollama) {
      EXPECT_EQ(probe.url, _server.address());
      EXPECT_EQ(head.rfind("GET /api/tags HTTP/1.1", 0), 0u) << head;
      EXPECT_EQ(head.find("Authorization"), std::string::npos);
    } else {
      EXPECT_EQ(head.rfind("GET /v1/models HTTP/1.1", 0), 0u) << head;
      // The key " sk-1 " has to arrive without its spaces; the cases with an empty key must send
      // no such header.
      const bool keyed = head.find("Authorization: Bearer sk-1\r\n") != std::string::npos;
      EXPECT_EQ(keyed, c.key == " sk-1 ");
    }
  }
}

// A blank address is reported as "", a malformed one as it was typed. Both answers still come
// through the loop, as run() checks, but the server hears nothing.
TEST_F(ServerProbeTest, NoRequestForAMissingOrBrokenAddress) {
  EXPECT_EQ(run(ModelBackend::OpenAi, "  ", "k"),
            (ServerProbe{"", {}, "Enter the server's /v1 URL."}));
  EXPECT_EQ(run(ModelBackend::OpenAi, "not a url", "k"),
            (ServerProbe{"not a url", {}, "not a url is not a URL."}));
  EXPECT_TRUE(_server.requests.empty());
}

TEST_F(ServerProbeTest, ARedirectIsNotFollowedWithTheKey) {
  const std::string v1 = _server.address() + "/v1";
  _server.answers.push_back(
      FakeModelServer::answer(302, "", "Location: " + _server.address() + "/elsewhere/models\r\n"));
  // This answer is bait: if the redirect were followed, the probe would report model "x". The 302
  // problem and the single request show that the key went to the first address alone.
  _server.answers.push_back(FakeModelServer::answer(200, R"({"data":[{"id":"x"}]})"));
  const ServerProbe probe = run(ModelBackend::OpenAi, v1, "secret");
  EXPECT_EQ(probe.problem, "OpenAI-compatible at " + v1 + " answered 302.");
  EXPECT_EQ(_server.requests.size(), 1u);
}

// No answer is queued, so the probe can end only by its time limit. The test puts that limit above
// 2 s and at most at 2 + 7 = 9 s of the test clock.
TEST_F(ServerProbeTest, AServerThatNeverAnswersRunsOutItsTimeOnTheClock) {
  const std::string v1 = _server.address() + "/v1";
  ModelServerProbe probe = httpProbe(_loop, places().env);
  std::optional<ServerProbe> out;
  probe(ModelBackend::LmStudio, v1, "", [&](ServerProbe got) { out = std::move(got); });
  // The request must have arrived before the clock moves; otherwise the probe could run out of
  // time before the server was ever asked.
  ASSERT_TRUE(wait([&] { return !_server.requests.empty(); }));
  advance(2s);
  EXPECT_FALSE(out);
  advance(7s);
  ASSERT_TRUE(wait([&] { return out.has_value(); }));
  EXPECT_EQ(out->problem, "No answer from LM Studio at " + v1 + ". Start it, then check again.");
}

// The dialog with a probe the test answers.
class AgentSetupTest : public testing::AgentFixture {
 protected:
  // One parked probe call: what the dialog asked for, and the callback that completes it.
  struct Asked {
    ModelBackend backend;
    std::string url, key;
    ProbeDone done;
  };
  // The dialog holds pointers to the loop and the secrets, so it goes first, while both still
  // exist. Deleting null is harmless for a test that has already closed its dialog.
  void TearDown() override {
    delete _dialog;
    settle();
    AgentFixture::TearDown();
  }
  // Settings are read from disk here, so saveSettings() must come before it to have an effect. The
  // loop runs before the return, so the first check is already in _asked. A test that opens a
  // second dialog must delete the first one itself and reset _result.
  void open(bool first) {
    _settings = AgentSettings::load(places());
    AgentSetupOptions options;
    options.loop = &_loop;
    options.secrets = &_secrets;
    options.places = places();
    options.probe = [this](ModelBackend backend, const std::string& url, const std::string& key,
                           ProbeDone done) {
      _asked.push_back({backend, url, key, std::move(done)});
    };
    options.openUrl = [this](const std::string& url) { _opened.push_back(url); };
    _dialog = new AgentSetupDialog(_settings, first, std::move(options));
    // _result stays empty until the dialog finishes, so an empty value means that it is still
    // open.
    QObject::connect(_dialog, &QDialog::finished, [this](int result) { _result = result; });
    _dialog->show();
    _loop.runUntilIdle();
    settle();
  }
  template <typename W = QWidget>
  W* element(const std::string& key) {
    return _dialog->findChild<W*>(QString::fromStdString(key));
  }
  // A failed ASSERT leaves only this helper, not the test that called it. After the click the loop
  // runs, so a check it starts is in _asked on return.
  void click(const std::string& key) {
    QWidget* target = element(key);
    ASSERT_NE(target, nullptr) << key;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    _loop.runUntilIdle();
    settle();
  }
  // `index` counts the checks in the order they were asked, starting at 0; they may be answered in
  // any order.
  void answer(std::size_t index, ServerProbe probe) {
    ASSERT_LT(index, _asked.size());
    _asked[index].done(std::move(probe));
    settle();
  }
  std::string text(const std::string& key) {
    if (auto* label = element<QLabel>(key)) return label->text().toStdString();
    if (auto* edit = element<QLineEdit>(key)) return edit->text().toStdString();
    return "<none>";
  }

  AgentSettings _settings;
  AgentSetupDialog* _dialog = nullptr;
  std::vector<Asked> _asked;
  std::vector<std::string> _opened;
  std::optional<int> _result;
};

// The stored key is loaded and trimmed before the first check. Save stays disabled while no model
// is set; the server's single model then fills the empty field and enables it.
TEST_F(AgentSetupTest, AFirstSetUpLoadsTheKeyChecksAndTakesTheOnlyModel) {
  saveSettings([](AgentSettings& s) {
    s.backend = ModelBackend::LmStudio;
    s.baseUrl = "http://127.0.0.1:9/v1";
  });
  _secrets.items["model_server.lmstudio.api_key"] = " stored ";
  open(true);
  EXPECT_EQ(element<QPushButton>("setup-cancel")->text(), "Not now");
  EXPECT_EQ(text("setup-model"), "");
  EXPECT_FALSE(element<QPushButton>("setup-save")->isEnabled());
  EXPECT_EQ(text("setup-status"), "Asking LM Studio for its models…");
  ASSERT_EQ(_asked.size(), 1u);
  EXPECT_EQ(_asked[0].url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(_asked[0].key, "stored");
  answer(0, ServerProbe{"http://127.0.0.1:9/v1", {"qwen"}, std::nullopt});
  EXPECT_EQ(text("setup-model"), "qwen");
  EXPECT_EQ(text("setup-status"), "✓ LM Studio is running at http://127.0.0.1:9/v1: 1 model.");
  EXPECT_TRUE(element<QPushButton>("setup-save")->isEnabled());
  EXPECT_TRUE(element("setup-model-list")->isVisible());
}

// The saved model gets a row of its own above the server's two, hence 3 rows, while the status
// counts only the 2 the server has.
TEST_F(AgentSetupTest, ASavedModelMissingOnTheServerIsListedFirst) {
  saveSettings([](AgentSettings& s) { s.model = "mine:7b"; });
  open(false);
  answer(0, ServerProbe{"http://h", {"a", "b"}, std::nullopt});
  auto* list = element<QComboBox>("setup-model-list");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0).toStdString(), "mine:7b (not on this server)");
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(text("setup-model"), "mine:7b");
  EXPECT_EQ(text("setup-status"), "✓ Ollama is running at http://h: 2 models.");
}

// Opening asks check 0 and the two clicks ask 1 and 2. Check 2 is answered first, and the late
// answers to 1 and 0 must not replace its status, although they carry models.
TEST_F(AgentSetupTest, OnlyTheLastCheckCounts) {
  saveSettings();
  open(false);
  click("setup-backend lmstudio");
  click("setup-backend openai");
  ASSERT_EQ(_asked.size(), 3u);
  EXPECT_EQ(_asked[2].backend, ModelBackend::OpenAi);
  answer(2, ServerProbe{"", {}, "Enter the server's /v1 URL."});
  answer(1, ServerProbe{"http://x", {"late"}, std::nullopt});
  answer(0, ServerProbe{"http://y", {"later"}, std::nullopt});
  EXPECT_EQ(text("setup-status"), "✕ Enter the server's /v1 URL.");
  // The download button belongs to a failed Ollama check; a problem with another backend doesn't
  // show it.
  EXPECT_FALSE(element("setup-get-ollama")->isVisible());
  click("setup-backend ollama");
  answer(3, ServerProbe{"http://127.0.0.1:11434", {}, "No answer from Ollama"});
  EXPECT_TRUE(element("setup-get-ollama")->isVisible());
  click("setup-get-ollama");
  EXPECT_EQ(_opened, std::vector<std::string>{kOllamaDownload});
}

TEST_F(AgentSetupTest, SaveFillsTheSettingsAndOllamaKeepsNoBaseUrl) {
  saveSettings([](AgentSettings& s) {
    s.backend = ModelBackend::LmStudio;
    s.baseUrl = "http://127.0.0.1:1234/v1";
    s.ctx = 8192;
    s.groups = "core,logic,views";
  });
  _secrets.items["model_server.lmstudio.api_key"] = "kept";
  open(false);
  click("setup-backend ollama");
  element<QLineEdit>("setup-model")->setText("  llama3  ");
  // Text that isn't a number leaves the context size at the saved 8192.
  element<QLineEdit>("setup-ctx")->setText("lots");
  // Groups are saved as one comma-separated text: "core,logic,views" without logic and views
  // becomes "core".
  element<QCheckBox>("setup-group logic")->setChecked(false);
  element<QCheckBox>("setup-group views")->setChecked(false);
  click("setup-save");
  EXPECT_EQ(_result, QDialog::Accepted);
  const AgentSettings saved = AgentSettings::load(places());
  EXPECT_TRUE(saved.configured);
  EXPECT_EQ(saved.model, "llama3");
  EXPECT_EQ(saved.ctx, 8192);
  EXPECT_EQ(saved.groups, "core");
  EXPECT_EQ(saved.backend, ModelBackend::Ollama);
  EXPECT_EQ(saved.baseUrl, "");
  // Keys are stored per backend, so switching to Ollama leaves the LM Studio key in place.
  EXPECT_EQ(_secrets.items["model_server.lmstudio.api_key"], "kept");
}

TEST_F(AgentSetupTest, TheStoredKeyChangesOnlyWhenEditedHere) {
  saveSettings([](AgentSettings& s) { s.backend = ModelBackend::OpenAi; });
  _secrets.items["model_server.openai.api_key"] = "old";
  open(false);
  click("setup-save");
  EXPECT_EQ(_result, QDialog::Accepted);
  EXPECT_EQ(_secrets.items["model_server.openai.api_key"], "old");
  // The pointer is cleared so that TearDown can't delete the dialog twice, and the result so that
  // the next Accepted must come from the second dialog.
  delete _dialog;
  _dialog = nullptr;
  _result.reset();

  open(false);
  // Ctrl+A selects the loaded key, so the typing replaces "old" instead of adding to it. The
  // spaces around "new" are dropped on saving.
  QTest::keyClick(element<QLineEdit>("setup-key"), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(element<QLineEdit>("setup-key"), " new ");
  click("setup-save");
  _loop.runUntilIdle();
  EXPECT_EQ(_result, QDialog::Accepted);
  EXPECT_EQ(_secrets.items["model_server.openai.api_key"], "new");
}

// A key that can't be read must not be overwritten by the empty field. The store still fails
// during the save, and a failed write would keep the dialog open, so Accepted means that no write
// was tried.
TEST_F(AgentSetupTest, AnUnreadableKeySaysSoAndSaveLeavesIt) {
  saveSettings([](AgentSettings& s) { s.backend = ModelBackend::OpenAi; });
  _secrets.items["model_server.openai.api_key"] = "old";
  _secrets.failure = "locked";
  open(false);
  EXPECT_EQ(element<QLineEdit>("setup-key")->placeholderText().toStdString(),
            "The stored key could not be read; type a new one");
  click("setup-save");
  EXPECT_EQ(_result, QDialog::Accepted);
  EXPECT_EQ(_secrets.items["model_server.openai.api_key"], "old");
}

TEST_F(AgentSetupTest, AKeychainFailureOnSaveKeepsTheDialogAndTheSettings) {
  saveSettings([](AgentSettings& s) {
    s.backend = ModelBackend::OpenAi;
    s.model = "before";
  });
  open(false);
  QTest::keyClicks(element<QLineEdit>("setup-key"), "sk");
  element<QLineEdit>("setup-model")->setText("after");
  // Set only after open(), so that loading works and just the write fails. The dialog then stays
  // open with the reason, and the settings on disk keep the old model.
  _secrets.failure = "no keyring";
  click("setup-save");
  _loop.runUntilIdle();
  settle();
  EXPECT_FALSE(_result);
  EXPECT_EQ(text("setup-key-error"),
            "The API key could not be saved in the system keyring: no keyring");
  EXPECT_EQ(AgentSettings::load(places()).model, "before");
}

}  // namespace
}  // namespace corvanta
