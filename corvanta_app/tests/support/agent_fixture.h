#pragma once
// What the agent chat's tests share: an application folder with a store on
// a manual clock, the settings root with saved settings naming fake_kavrik
// as the agent program, an in-memory secret store, and a chat over them
// whose agent writes what it was started with and read to a record file.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "corvanta_app/agent_chat.h"
#include "corvanta_core/store/app_store.h"
#include "support/memory_secret_store.h"

namespace corvanta::testing {

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings root's places; nothing of the real environment is read.
  AgentPlaces places();
  // Saves settings naming fake_kavrik, changed by `edit` first.
  void saveSettings(const std::function<void(AgentSettings&)>& edit = {});
  // Opens the store of the application folder (the shop when `shop`).
  void openStore(bool shop = false);
  // A chat over the store; the agent's environment gets `env` on top.
  std::unique_ptr<AgentChat> makeChat(std::map<std::string, std::string> env = {});
  // Writes a fake_kavrik script and returns its path.
  std::string script(const std::vector<std::string>& steps);
  // Starts the chat and waits until the start completed.
  void startChat(AgentChat& chat);
  // Waits until the condition holds (fails the test after a cap).
  bool wait(const std::function<bool()>& done);
  // Lets queued Qt events (deferred deletions, queued calls) run.
  static void settle();
  // Moves the manual clock and runs what fell due.
  void advance(base::Duration span);
  // The record file's lines as JSON (the first: how it was started).
  std::vector<base::Json> recorded();

  base::testing::TempDir _temp{"agent-chat"};
  base::ManualClock _clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop _loop{_clock};
  MemorySecretStore _secrets{_loop};
  std::map<std::string, std::string> _env;
  std::filesystem::path _folder;
  std::filesystem::path _recordFile;
  std::unique_ptr<AppStore> _store;
};

}  // namespace corvanta::testing
