#include "corvanta_app/app_main.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStackedWidget>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/run_loop.h"
#include "corvanta_app/agent_chat.h"
#include "corvanta_app/archive_page.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/automations_page.h"
#include "corvanta_app/credentials.h"
#include "corvanta_app/fill.h"
#include "corvanta_app/history_page.h"
#include "corvanta_app/home_page.h"
#include "corvanta_app/host.h"
#include "corvanta_app/import_dialog.h"
#include "corvanta_app/list_page.h"
#include "corvanta_app/outline_page.h"
#include "corvanta_app/platform.h"
#include "corvanta_app/record_page.h"
#include "corvanta_app/run_loop_driver.h"
#include "window_keys.h"

namespace corvanta {
namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;

// The desktop's scheme as Qt found it before the theme replaced the palette.
ThemeChoice desktopScheme(const QApplication& app) {
  return app.palette().color(QPalette::Window).lightness() < 128 ? ThemeChoice::Dark
                                                                 : ThemeChoice::Light;
}

// The key of what the window shows: the start screen, or the shell's page.
std::string shownKey(const CorvantaHost& host) {
  if (host.shell() == nullptr) return "start-screen";
  auto* stack = host.shell()->findChild<QStackedWidget*>("page-stack");
  if (stack == nullptr || stack->currentWidget() == nullptr) return "shell";
  return stack->currentWidget()->objectName().toStdString();
}

// Reports once that the window is on screen, opens the folders standard
// input names ("open <folder>") and reports when the page shown then is
// first painted, and closes the window when standard input ends or says
// "close".
class TestDriver final : public QObject {
 public:
  explicit TestDriver(CorvantaHost& host) : QObject(&host), _host(host) {
    host.windowHandle()->installEventFilter(this);
    _input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    QObject::connect(_input, &QSocketNotifier::activated, this, [this] { readInput(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _host.windowHandle() && event->type() == QEvent::Expose && !_shown &&
        _host.windowHandle()->isExposed()) {
      _shown = true;
      // Once the first frame is painted.
      QTimer::singleShot(0, this, [this] { report("shown"); });
    }
    if (watched == _awaited && event->type() == QEvent::Paint) {
      _awaited->removeEventFilter(this);
      _awaited = nullptr;
      // Once the page's paint has returned.
      QTimer::singleShot(0, this, [this] { report("painted"); });
    }
    return false;
  }

 private:
  void report(const char* what) {
    std::cout << what << " " << _host.windowTitle().toStdString() << " " << shownKey(_host)
              << std::endl;
  }

  void readInput() {
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) return closeWindow();
    _pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = _pending.find('\n'); end != std::string::npos;
         end = _pending.find('\n')) {
      const std::string line = _pending.substr(0, end);
      _pending.erase(0, end + 1);
      if (line.rfind("open ", 0) == 0) {
        openFolder(line.substr(5));
      } else if (line.find("close") != std::string::npos) {
        return closeWindow();
      }
    }
  }

  void openFolder(const std::string& folder) {
    if (!_host.open(folder)) {
      std::cout << "failed " << folder << std::endl;
      return;
    }
    QWidget* page = nullptr;
    if (_host.shell() != nullptr) {
      auto* stack = _host.shell()->findChild<QStackedWidget*>("page-stack");
      if (stack != nullptr) page = stack->currentWidget();
    }
    _awaited = page != nullptr ? page : &_host;
    _awaited->installEventFilter(this);
  }

  void closeWindow() {
    _input->setEnabled(false);
    _host.close();
  }

  CorvantaHost& _host;
  QSocketNotifier* _input = nullptr;
  bool _shown = false;
  // Input read but not yet ended by a new line.
  std::string _pending;
  // The page whose first paint is to be reported, or null.
  QWidget* _awaited = nullptr;
};

}  // namespace

// One line per page: each fills its own slots of ShellPages, so the order
// does not matter.
ShellPages appPages(base::RunLoop& loop, Platform& platform, SecretStore& secrets) {
  RecordPageOptions recordOptions;
  recordOptions.documents.readDocument = throughAgent(loop, secrets);
  ShellPages pages;
  pages = withHomePage(std::move(pages), withAutomationInbox());
  pages = withListPage(std::move(pages), withAsksRail());
  pages = withRecordPage(std::move(pages), &platform, std::move(recordOptions));
  pages = withImportDialog(std::move(pages), platform);
  pages = withHistoryPage(std::move(pages), platform);
  pages = withArchivePage(std::move(pages));
  pages = withOutlinePage(std::move(pages), loop);
  pages = withAutomationsPage(std::move(pages));
  pages.agentChat = [&loop, &secrets](AppStore& store) {
    return std::make_unique<AgentChat>(store, loop, secrets);
  };
  return pages;
}

int runVemilota(QApplication& app, const AppMainOptions& options) {
  if (!Ledger::loadFonts()) {
    base::logger("corvanta.app")->warn("the bundled typefaces did not load");
  }
  Ledger::apply(app, Ledger::of(options.theme.value_or(desktopScheme(app))));
  installWindowKeys(app);
  base::SystemClock clock;
  base::RunLoop loop(clock);
  std::unique_ptr<Platform> platform = makeDesktopPlatform();
  // The one store of API keys, for every chat and setup dialog.
  KeychainCredentials keychain;
  int code = 0;
  {
    RunLoopDriver driver(loop);
    HostOptions hostOptions;
    hostOptions.pages = appPages(loop, *platform, keychain);
    hostOptions.loop = &loop;
    hostOptions.platform = platform.get();
    CorvantaHost host(std::move(hostOptions));
    host.resize(kWindowWidth, kWindowHeight);
    host.show();
    if (options.testDriver) new TestDriver(host);
    code = app.exec();
  }
  // What the closed stores left on the loop (closing the automations).
  loop.runUntilIdle();
  return code;
}

}  // namespace corvanta
