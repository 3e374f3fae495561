#include "corvanta_app/host.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "corvanta_app/app_store_scope.h"
#include "corvanta_process/corv_process.h"
#include "start_screen.h"

namespace corvanta {
namespace {

// How many turns of the loop a closing store may take before the host opens
// anyway; the close is a task or two away.
constexpr int kClosingTurns = 1000;

}  // namespace

std::string appFolderFor(const std::string& path) {
  std::string folder(base::trim(path));
  const std::size_t slash = folder.find_last_of('/');
  const std::string_view last =
      std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos || last.substr(dot) != kAppFolderSuffix) {
    folder += kAppFolderSuffix;
  }
  return folder;
}

CorvantaHost::CorvantaHost(HostOptions options, QWidget* parent)
    : QWidget(parent),
      _options(std::move(options)),
      _starter(std::make_unique<CorvAutomationStarter>(*_options.loop)) {
  setObjectName("host");
  setWindowTitle("Vemilota");
  _scope = new AppStoreScope(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  showContent();
}

CorvantaHost::~CorvantaHost() {
  if (_shell != nullptr) {
    _shell->detach();
    // Its pages listen to the store: they go while the store still stands.
    delete _shell;
    _shell = nullptr;
  }
  _scope->setStore(nullptr);
  if (_store) _store->dispose();
}

void CorvantaHost::showContent() {
  QWidget* old = _start != nullptr ? static_cast<QWidget*>(_start) : _shell;
  if (old != nullptr) {
    // The button that asked may be inside; the old content goes once its
    // event has ended.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  _start = nullptr;
  _shell = nullptr;
  if (_store) {
    _shell = new Shell(
        *_store, _options.pages, [this] { leave(); }, this, _options.loop);
    layout()->addWidget(_shell);
    return;
  }
  _start = new StartScreen([this] { pick(); }, [this] { create(); }, this);
  _start->setError(_error);
  layout()->addWidget(_start);
}

void CorvantaHost::pick() {
  QPointer<CorvantaHost> alive(this);
  _options.platform->chooseFolder(this, "Open app", [alive](std::optional<std::string> folder) {
    if (!alive || !folder) return;
    alive->open(*folder);
  });
}

void CorvantaHost::create() {
  QPointer<CorvantaHost> alive(this);
  _options.platform->saveLocation(
      this, "My App", "Create", [alive](std::optional<std::string> chosen) {
        // Nothing when cancelled, or when the start screen went meanwhile.
        if (!alive || !chosen || alive->_start == nullptr) return;
        const std::string folder = appFolderFor(*chosen);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!error && !std::filesystem::is_directory(folder)) {
          error = std::make_error_code(std::errc::not_a_directory);
        }
        if (error) {
          alive->_error = "Could not create " + folder + ": " + error.message();
          alive->_start->setError(alive->_error);
          return;
        }
        alive->open(folder);
      });
}

void CorvantaHost::waitForClosingStores() {
  // A store left a moment ago may still be closing its automations, which
  // hold the folder's runtime lock; opening the same folder before that
  // would find it taken. The close runs on this loop.
  for (int turn = 0; turn < kClosingTurns; ++turn) {
    std::erase_if(_leaving, [](const auto& store) { return store->closed(); });
    if (_leaving.empty() || _options.loop->processDue() == 0) break;
  }
  std::erase_if(_leaving, [](const auto& store) { return store->closed(); });
}

bool CorvantaHost::open(const std::string& folder) {
  waitForClosingStores();
  std::unique_ptr<AppStore> opened;
  try {
    AppStoreOptions options;
    options.automations = _starter.get();
    options.engine = _options.engine;
    opened = AppStore::open(folder, *_options.loop, std::move(options));
  } catch (const std::exception& error) {
    _error = "Could not open " + folder + ": " + error.what();
    if (_start != nullptr) _start->setError(_error);
    return false;
  }
  if (_shell != nullptr) _shell->detach();
  if (_store) {
    _store->dispose();
    _leaving.push_back(std::move(_store));
  }
  _store = std::move(opened);
  _error.reset();
  _scope->setStore(_store.get());
  showContent();
  return true;
}

void CorvantaHost::leave() {
  if (!_store) return;
  if (_shell != nullptr) _shell->detach();
  _scope->setStore(nullptr);
  _store->dispose();
  _leaving.push_back(std::move(_store));
  showContent();
}

}  // namespace corvanta
