#pragma once
// What the screen benchmarks share: the one QApplication of the benchmark
// program on the offscreen platform, and shell actions that do nothing, for
// pages that take them.

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "corvanta_app/shell.h"

namespace bench {

// Made on first use and kept to the end of the program; offscreen unless a
// QApplication exists already.
inline QApplication& offscreenQt() {
  static int argc = 1;
  static char name[] = "vemilota_bench";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class NoActions final : public corvanta::ShellActions {
 public:
  void select(const std::string&) override {}
  void openRecord(const std::string&, std::optional<std::int64_t>) override {}
  void openAutomation(const std::string&, const std::string&) override {}
  void editInOutline(const std::string&, const std::string&) override {}
  void askAgent(const std::string&) override {}
  std::optional<std::pair<std::string, std::string>> takeReveal() override { return {}; }
  void showMessage(const std::string&, base::Duration) override {}
};

}  // namespace bench
