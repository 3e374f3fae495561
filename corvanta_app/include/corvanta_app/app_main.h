#pragma once
// The application's entry: the window with the host, the run loop driven
// from Qt's event loop, the bundled typefaces and the theme.
//
// Threading: the GUI thread; returns when the window closes.

#include <optional>

#include "corvanta_app/theme.h"

class QApplication;

namespace base {
class RunLoop;
}

namespace corvanta {

class Platform;
class SecretStore;
struct ShellPages;

struct AppMainOptions {
  // The theme; nullopt follows the desktop's colour scheme.
  std::optional<ThemeChoice> theme;
  // For tests of the whole program: writes "shown", the window's title and
  // the shown page's key to standard output once the window is on screen;
  // opens the folder of each line "open <folder>" of standard input and
  // writes "painted", the title and the page's key once that page is first
  // painted ("failed <folder>" when it does not open); closes the window
  // when standard input ends or reads "close".
  bool testDriver = false;
};

// Every page and panel of the program's shell. The loop, the platform and
// the secret store must outlive the pages.
ShellPages appPages(base::RunLoop& loop, Platform& platform, SecretStore& secrets);

// Runs the window until it closes; answers the exit code (0 when the window
// was closed).
int runVemilota(QApplication& app, const AppMainOptions& options);

}  // namespace corvanta
