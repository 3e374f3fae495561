/*
 * Sets up what an agent chat test runs on. A test saves settings, opens the store, then makes and
 * starts a chat; makeChat() uses the store, so openStore() has to come first. The agent program is
 * told the record file's path through its environment, and recorded() reads that file back. Store
 * and chat share one run loop on the manual clock.
 */
#include "support/agent_fixture.h"

#include <QtCore/QCoreApplication>

#include <fstream>

#include "corvanta_app/agent_process.h"
#include "support/event_wait.h"
#include "support/screen_fixture.h"

namespace corvanta::testing {

void AgentFixture::SetUp() {
  ensureQtApp();
  _env = {{"HOME", (_temp.path() / "home").string()}, {"PATH", ""}};
  _folder = _temp.path() / "shop.vemilota";
  _recordFile = _temp.path() / "record.jsonl";
}

void AgentFixture::TearDown() {
  // Disposing comes first, so that what is still queued on the loop runs while the store object
  // exists.
  if (_store) _store->dispose();
  _loop.runUntilIdle();
}

AgentPlaces AgentFixture::places() {
  AgentPlaces out;
  // The lookup reads _env at each call, so a change a test makes after places() still counts.
  out.env = [this](std::string_view name) -> std::optional<std::string> {
    auto at = _env.find(std::string(name));
    if (at == _env.end()) return std::nullopt;
    return at->second;
  };
  out.executable = _temp.write("run/bin/Vemilota", "");
  out.root = _temp.path() / "data" / "Vemilota";
  return out;
}

void AgentFixture::saveSettings(const std::function<void(AgentSettings&)>& edit) {
  const AgentPlaces where = places();
  AgentSettings settings = AgentSettings::defaults(where);
  settings.kavrik = FAKE_KAVRIK_PROGRAM;
  settings.server = "/opt/corvanta_mcp --quiet";
  settings.groups = "core,data";
  // The edit runs last and can replace the values set above.
  if (edit) edit(settings);
  ASSERT_TRUE(settings.save(where));
}

void AgentFixture::openStore(bool shop) {
  if (shop) {
    buildApp(_folder, shopOps());
  } else {
    buildApp(_folder, {});
  }
  AppStoreOptions options;
  options.engine.clock = &_clock;
  _store = AppStore::open(_folder.string(), _loop, std::move(options));
}

std::unique_ptr<AgentChat> AgentFixture::makeChat(std::map<std::string, std::string> env) {
  AgentChatOptions options;
  options.places = places();
  // Unlike places(), this starts from the real environment. The test's own entries go in last and
  // win, even over the record path.
  std::map<std::string, std::string> full = currentEnvironment();
  full["FAKE_KAVRIK_RECORD"] = _recordFile.string();
  for (auto& [name, value] : env) full[name] = value;
  options.environment = std::move(full);
  return std::make_unique<AgentChat>(*_store, _loop, _secrets, std::move(options));
}

std::string AgentFixture::script(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) text += step + "\n";
  return _temp.write("script.txt", text).string();
}

void AgentFixture::startChat(AgentChat& chat) {
  bool started = false;
  chat.start([&] { started = true; });
  ASSERT_TRUE(wait([&] { return started; }));
}

bool AgentFixture::wait(const std::function<bool()>& done) { return waitFor(_loop, done, 20'000); }

void AgentFixture::settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void AgentFixture::advance(base::Duration span) {
  _clock.advance(span);
  _loop.runUntilIdle();
}

// Without a record file the loop reads nothing and the answer is empty.
std::vector<base::Json> AgentFixture::recorded() {
  std::vector<base::Json> out;
  std::ifstream file(_recordFile);
  std::string line;
  while (std::getline(file, line)) out.push_back(base::Json::parse(line));
  return out;
}

}  // namespace corvanta::testing
