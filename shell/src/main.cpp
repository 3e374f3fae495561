// Vemilota: the window that hosts the screens. Everything from the start
// screen on is the application library; this only reads the program's
// settings from its environment and hands over.
//
//   VEMILOTA_THEME=light|dark     the theme (default: the desktop's scheme)
//   VEMILOTA_TEST_DRIVER=1        for tests of the whole program (see
//                                 corvanta_app/app_main.h)

#include <QtWidgets/QApplication>

#include <cstdlib>
#include <string_view>

#include "corvanta_app/app_main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vemilota");
  corvanta::AppMainOptions options;
  if (const char* theme = std::getenv("VEMILOTA_THEME")) {
    if (std::string_view(theme) == "dark") options.theme = corvanta::ThemeChoice::Dark;
    if (std::string_view(theme) == "light") options.theme = corvanta::ThemeChoice::Light;
  }
  if (const char* driver = std::getenv("VEMILOTA_TEST_DRIVER")) {
    options.testDriver = std::string_view(driver) == "1";
  }
  return corvanta::runVemilota(app, options);
}
