// One chat with the real `kavrik acp` of this tree, against the kernel's
// scripted model server (a model "m:1b" that answers with a closing word).
#include <QtCore/QProcess>

#include <algorithm>
#include <string>

#include "corvanta_app/agent_chat.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "support/agent_fixture.h"

namespace corvanta {
namespace {

class AgentChatKavrikTest : public testing::AgentFixture {
 protected:
  void TearDown() override {
    _server.terminate();
    _server.waitForFinished();
    AgentFixture::TearDown();
  }
  // Starts the model server; its base URL.
  std::string startModelServer() {
    _server.start(KAVRIK_ACP_MODEL_SERVER, {"answer"});
    if (!_server.waitForReadyRead(20'000)) return {};
    return _server.readLine().trimmed().toStdString();
  }
  QProcess _server;
};

TEST_F(AgentChatKavrikTest, AChatWithTheRealAgentEndsWithItsAnswer) {
  const std::string url = startModelServer();
  ASSERT_FALSE(url.empty());
  saveSettings([](AgentSettings& settings) {
    settings.kavrik = KAVRIK_PROGRAM;
    settings.model = "m:1b";
    settings.server = "/bin/true";
  });
  openStore();
  auto chat = makeChat({{"OLLAMA_HOST", url}});
  startChat(*chat);
  bool ended = false;
  chat->send("say hello", [&] { ended = true; });
  ASSERT_TRUE(wait([&] { return ended; }));
  const auto answered =
      std::any_of(chat->items().begin(), chat->items().end(), [](const ChatItem& item) {
        return item.kind == ChatItemKind::agent && item.text == "Hello from the model.";
      });
  EXPECT_TRUE(answered);
  const std::vector<Turn> turns = _store->app().turns();
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.back().stop, "end_turn");
  chat->stop();
}

}  // namespace
}  // namespace corvanta
