#pragma once
// What the screen tests share: the Qt application (offscreen unless the test
// runs under X), a fake Platform that answers the choosers as the test
// says, fixture applications built through the engine's operations, and a
// host over a run loop on a manual clock that the test drives.

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "corvanta_app/host.h"
#include "corvanta_app/platform.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/store/app_store.h"

namespace corvanta::testing {

// Creates the one QApplication of the test program (light theme, bundled
// fonts) the first time it is called.
void ensureQtApp();

// Answers each chooser with the next answer the test queued; records what
// was asked. Without a queued answer the chooser is left open until
// answerHeld().
class FakePlatform final : public Platform {
 public:
  void chooseFolder(QWidget* parent, const std::string& confirm, ChosenPath done) override;
  void saveLocation(QWidget* parent, const std::string& suggested, const std::string& confirm,
                    ChosenPath done) override;
  void chooseFile(QWidget* parent, const FileTypes& types, ChosenPath done) override;
  void openFile(const std::string& path) override { opened.push_back(path); }
  // nullopt answers as a cancel.
  void queue(std::optional<std::string> answer) { _answers.push_back(std::move(answer)); }
  void answerHeld(std::optional<std::string> answer);

  // "folder: Open app", "save: My App / Create",
  // "file: Spreadsheet (CSV) [csv tsv txt]".
  std::vector<std::string> asked;
  // The files opened with the default application.
  std::vector<std::string> opened;

 private:
  void answer(ChosenPath done);

  std::deque<std::optional<std::string>> _answers;
  std::vector<ChosenPath> _held;
};

// Opens a fixture folder outside the screens, on a fixed clock of its own.
std::unique_ptr<CorvantaApp> openFixtureApp(const std::filesystem::path& folder);

// Applies the operations to the folder's application (creating it) as one
// batch and closes it again; fails the test when one is refused.
void buildApp(const std::filesystem::path& folder, const std::vector<OpCall>& ops);
// Saves a record into the folder's application as the person.
std::int64_t addRecord(const std::filesystem::path& folder, const std::string& entity,
                       const base::Json& values);

// The shop: invoice (document, with a note), customer (master, with a note,
// and the automation "welcome" that notes "welcomed" on each new customer;
// the saved view "vip"), visit (log, with a note) and invoice_item (lines of
// invoice).
std::vector<OpCall> shopOps();

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host over the test's loop and platform, shown.
  CorvantaHost& host();
  // Opens the folder through "Open app" and runs the loop once.
  void openThroughStart(const std::filesystem::path& folder);
  // The element of the host's window with that key, or null.
  template <typename W = QWidget>
  W* element(const std::string& key) {
    return host().findChild<W*>(QString::fromStdString(key));
  }
  // Clicks the element with that key (fails the test when there is none).
  void click(const std::string& key);
  // Lets queued Qt events (deferred deletions, queued calls) run, and the
  // reads of the host's store finish and hand their answers over.
  static void settle();
  // A left click at a point of the screen as the window system sends it
  // (see windowMouse): its press `step` milliseconds after `at`, its release
  // `step` after that, where `at` is left; the events settle after each.
  static void windowClick(QPoint global, int& at, int step);

  base::testing::TempDir _temp{"corvanta-app"};
  base::ManualClock _clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop _loop{_clock};
  FakePlatform _platform;
  ShellPages _pages;
  std::unique_ptr<CorvantaHost> _host;

 private:
  // The test running now, whose host settle() waits for; null between tests.
  static ScreenTest* _current;
};

// A screen test run once per theme that can keep pictures of the window.
class PictureTest : public ScreenTest, public ::testing::WithParamInterface<ThemeChoice> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The window as drawn; kept as <name>-<theme>.png in VEMILOTA_SHOTS when
  // that is set (the xvfb runs), otherwise only returned.
  QImage shoot(const std::string& name);
  // The same of another window (a dialog).
  QImage shoot(QWidget& window, const std::string& name);
  const ColorScheme& scheme() const;
};

// Presses or releases the left button at a point of the screen as the
// window system does: into the top-level window lying there then, with the
// time in milliseconds the event carries, so that two clicks close in time
// and place make a double-click whatever window each lands in.
void windowMouse(QPoint global, QEvent::Type pressOrRelease, int milliseconds);

// The opaque pixels of an icon, and how many of them are off the colour.
struct Ink {
  int inked = 0;
  int offColour = 0;
};
Ink inkOf(const QImage& icon, const QColor& color);

// The test-name suffix of a theme: "Light" or "Dark".
std::string themeTestName(const ::testing::TestParamInfo<ThemeChoice>& info);

}  // namespace corvanta::testing

// Runs every test of a PictureTest subclass in both themes.
#define VEMILOTA_BOTH_THEMES(Suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(                                                             \
      Themes, Suite,                                                                    \
      ::testing::Values(::corvanta::ThemeChoice::Light, ::corvanta::ThemeChoice::Dark), \
      ::corvanta::testing::themeTestName)
