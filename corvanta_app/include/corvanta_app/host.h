#pragma once
// CorvantaHost: the root of the window's content. It holds at most one open
// application folder as an AppStore: with none it shows the start screen
// (open an existing folder, or create a new one), otherwise the Shell of
// that folder. Every store is opened with an automation starter on the
// host's run loop, so an opened application runs its automations; the
// host's AppStoreScope carries the open store to every screen below it.
//
// Threading: the GUI thread, which drives the run loop.

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "corvanta_app/platform.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/store/app_store.h"

namespace corvanta {

class AppStoreScope;
class AutomationStarter;
class StartScreen;

inline constexpr const char* kAppFolderSuffix = ".vemilota";

// The path trimmed of surrounding white space, with ".vemilota" appended
// unless the extension of its last segment already is exactly ".vemilota".
std::string appFolderFor(const std::string& path);

struct HostOptions {
  // Both must outlive the host.
  base::RunLoop* loop = nullptr;
  Platform* platform = nullptr;
  // The engine's options (its clock); the automations are the host's own.
  EngineOptions engine;
  ShellPages pages;
};

class CorvantaHost final : public QWidget {
 public:
  explicit CorvantaHost(HostOptions options, QWidget* parent = nullptr);
  ~CorvantaHost() override;

  // The open store, or null.
  AppStore* store() const { return _store.get(); }
  // The shell while a store is open, else null.
  Shell* shell() const { return _shell; }
  const std::optional<std::string>& errorText() const { return _error; }

  // "Open app": asks for a folder, then opens it.
  void pick();
  // "New app": asks for a save location, makes the folder, then opens it.
  void create();
  // Opens the folder as the current application; on failure keeps the
  // current one and sets the error text. Returns whether it opened.
  bool open(const std::string& folder);
  // "Open another app": disposes the open store and shows the start screen.
  void leave();

 private:
  void showContent();
  void waitForClosingStores();

  HostOptions _options;
  std::unique_ptr<AutomationStarter> _starter;
  std::unique_ptr<AppStore> _store;
  // Stores that were left and whose automations may still be closing.
  std::vector<std::unique_ptr<AppStore>> _leaving;
  std::optional<std::string> _error;
  AppStoreScope* _scope = nullptr;
  StartScreen* _start = nullptr;
  Shell* _shell = nullptr;
};

}  // namespace corvanta
