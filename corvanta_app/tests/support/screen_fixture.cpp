/*
 * Puts the real host window under a test's control, with a fake platform, a manual clock and
 * application folders written beforehand. A folder is filled through an application that is
 * opened, changed and closed again; then its path is queued and the window is clicked through to
 * it. Chooser requests meet in one place, which replies from the queue or holds the callback for
 * later. Since screens read off the GUI thread, settle() has to run before a test looks at a
 * result; it finds the host through a static pointer to the running test.
 */
#include "support/screen_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <cstdlib>

#include "corvanta_app/theme.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "window_keys.h"

namespace corvanta::testing {

void ensureQtApp() {
  if (QApplication::instance() != nullptr) return;
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "corvanta_app_tests";
  static char* argv[] = {name, nullptr};
  // Lives as long as the program; tests share it.
  static QApplication* app = new QApplication(argc, argv);
  ASSERT_TRUE(Ledger::loadFonts());
  Ledger::apply(*app, Ledger::light());
  installWindowKeys(*app);
}

// With an answer queued, done runs before the chooser call returns. A queued nullopt is an answer
// too; only an empty queue holds the callback.
void FakePlatform::answer(ChosenPath done) {
  if (_answers.empty()) {
    _held.push_back(std::move(done));
    return;
  }
  // The answer leaves the queue before done runs, so a chooser opened from inside done gets the
  // next one.
  std::optional<std::string> next = std::move(_answers.front());
  _answers.pop_front();
  done(std::move(next));
}

void FakePlatform::chooseFolder(QWidget*, const std::string& confirm, ChosenPath done) {
  asked.push_back("folder: " + confirm);
  answer(std::move(done));
}

void FakePlatform::saveLocation(QWidget*, const std::string& suggested, const std::string& confirm,
                                ChosenPath done) {
  asked.push_back("save: " + suggested + " / " + confirm);
  answer(std::move(done));
}

void FakePlatform::chooseFile(QWidget*, const FileTypes& types, ChosenPath done) {
  std::string extensions;
  for (const std::string& extension : types.extensions) {
    // The space goes before each extension but the first; no extensions give "[]".
    extensions += (extensions.empty() ? "" : " ") + extension;
  }
  asked.push_back("file: " + types.label + " [" + extensions + "]");
  answer(std::move(done));
}

void FakePlatform::answerHeld(std::optional<std::string> answer) {
  // With none or several held it would be unclear which chooser is meant, so the test fails and no
  // callback runs.
  ASSERT_EQ(_held.size(), 1u);
  ChosenPath done = std::move(_held.front());
  // Emptied before done runs: a chooser that done opens may be held in turn and must not be wiped
  // here.
  _held.clear();
  done(std::move(answer));
}

std::unique_ptr<CorvantaApp> openFixtureApp(const std::filesystem::path& folder) {
  // Never advanced: fixture folders are written an hour before the screens'
  // own clock starts, so the turns and records they hold carry the same times
  // on every run.
  static base::ManualClock clock{base::parseIsoUtc("2026-06-01T08:00:00Z").value()};
  EngineOptions options;
  // Only the clock's address is handed over; being static, the clock outlives the returned
  // application.
  options.clock = &clock;
  return CorvantaApp::open(folder.string(), std::move(options));
}

void buildApp(const std::filesystem::path& folder, const std::vector<OpCall>& ops) {
  std::unique_ptr<CorvantaApp> app = openFixtureApp(folder);
  const BatchResult batch = app->applyAll(ops, "fixture");
  if (batch.failedAt) {
    // FAIL leaves this function only, so the caller runs on. The text is that of the batch's last
    // result.
    FAIL() << "fixture op " << *batch.failedAt << " failed: " << batch.results.back().text;
  }
  app->close();
}

std::int64_t addRecord(const std::filesystem::path& folder, const std::string& entity,
                       const base::Json& values) {
  std::unique_ptr<CorvantaApp> app = openFixtureApp(folder);
  Records records(*app, RecordsOptions{"human", false, nullptr});
  const std::int64_t id = records.save(entity, values);
  app->close();
  return id;
}

std::vector<OpCall> shopOps() {
  using base::Json;
  // Order matters: an entity comes before its fields, view and automation, and the step names its
  // automation as entity.name, here customer.welcome.
  return {
      {"set_entity", Json{{"name", "customer"}}},
      {"set_field", Json{{"entity", "customer"}, {"name", "note"}, {"type", "text"}}},
      {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
      {"set_entity", Json{{"name", "visit"}, {"kind", "log"}}},
      {"set_field", Json{{"entity", "visit"}, {"name", "note"}, {"type", "text"}}},
      {"set_entity", Json{{"name", "invoice_item"}, {"kind", "lines"}}},
      {"set_view", Json{{"entity", "customer"}, {"name", "vip"}, {"filter", "note = 'vip'"}}},
      {"set_automation", Json{{"entity", "customer"}, {"name", "welcome"}, {"on", "created"}}},
      {"set_step", Json{{"automation", "customer.welcome"},
                        {"action", "update"},
                        {"values", "note = 'welcomed'"}}},
  };
}

ScreenTest* ScreenTest::_current = nullptr;

void ScreenTest::SetUp() {
  ensureQtApp();
  _current = this;
}

// The host goes first, while loop, clock and platform still exist. With _current null, settle()
// then looks for no store and just runs Qt's pending events and deletions.
void ScreenTest::TearDown() {
  _host.reset();
  _current = nullptr;
  settle();
  // What the disposed stores left on the loop (closing the automations).
  _loop.runUntilIdle();
}

// Built on first use, also when element() or click() is what asks for it. _pages is copied at that
// moment, so derived fixtures must change it earlier.
CorvantaHost& ScreenTest::host() {
  if (!_host) {
    HostOptions options;
    options.loop = &_loop;
    options.platform = &_platform;
    options.engine.clock = &_clock;
    options.pages = _pages;
    _host = std::make_unique<CorvantaHost>(std::move(options));
    _host->resize(1280, 800);
    _host->show();
  }
  return *_host;
}

void ScreenTest::openThroughStart(const std::filesystem::path& folder) {
  // Queued before the click, because the fake platform answers inside the chooser call.
  _platform.queue(folder.string());
  click("open-app");
  _loop.runUntilIdle();
  settle();
}

void ScreenTest::click(const std::string& key) {
  QWidget* target = element(key);
  ASSERT_NE(target, nullptr) << "no element " << key;
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
}

void ScreenTest::windowClick(QPoint global, int& at, int step) {
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // With at = 1000 and step = 50 the press carries 1050 and the release 1100, where at stays for
    // the next click. Settling in between lets the press close or open a window, and the release
    // then looks up its window afresh.
    windowMouse(global, type, at += step);
    settle();
  }
}

void windowMouse(QPoint global, QEvent::Type pressOrRelease, int milliseconds) {
  QWindow* window = QGuiApplication::topLevelAt(global);
  ASSERT_NE(window, nullptr) << "no window at " << global.x() << "," << global.y();
  // The button state is the one after the event: left held on a press, none on a release. The
  // button that changed is the left one in both cases.
  const bool down = pressOrRelease == QEvent::MouseButtonPress;
  qt_handleMouseEvent(window, window->mapFromGlobal(global), global,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, pressOrRelease,
                      Qt::NoModifier, milliseconds);
}

Ink inkOf(const QImage& icon, const QColor& color) {
  Ink ink;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const QColor pixel = icon.pixelColor(x, y);
      // Blended edge pixels are left out, as their colour would say little about the ink.
      if (pixel.alpha() < 200) continue;
      ++ink.inked;
      const int off = std::abs(pixel.red() - color.red()) +
                      std::abs(pixel.green() - color.green()) +
                      std::abs(pixel.blue() - color.blue());
      // The three channel differences are summed: 4 + 3 + 5 = 12 still counts as the colour, 13
      // does not.
      if (off > 12) ++ink.offColour;
    }
  }
  return ink;
}

void ScreenTest::settle() {
  // processEvents() alone leaves deferred deletions waiting when no event loop runs, so they are
  // sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  // The screens read off the GUI thread: their answers are taken, and the
  // reads those answers (or the paints after them) start, until two rounds
  // in a row post no new read.
  int quiet = 0;
  while (quiet < 2) {
    // Looked up anew each round, since the events just run may have replaced or disposed the
    // store. Without a started reader there is nothing to wait for.
    AppStore* store = _current && _current->_host ? _current->_host->store() : nullptr;
    RecordReader* reader = store && !store->disposed() ? store->startedReader() : nullptr;
    if (reader == nullptr) return;
    const std::int64_t posted = reader->counts().posted;
    reader->waitIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // If 5 reads were posted before the wait and the answers post 2 more, 7 differs from 5 and
    // quiet returns to 0; two further rounds that stay at 7 end the loop.
    quiet = reader->counts().posted == posted ? quiet + 1 : 0;
  }
}

void PictureTest::SetUp() {
  ScreenTest::SetUp();
  // Comes after the base SetUp, which makes the application, and before the first host() call, so
  // the window is built in this theme.
  Ledger::apply(*qApp, Ledger::of(GetParam()));
}

void PictureTest::TearDown() {
  ScreenTest::TearDown();
  // ensureQtApp() applies the light theme just once per program, so it is put back here for later
  // tests, after the window is gone.
  Ledger::apply(*qApp, Ledger::light());
}

QImage PictureTest::shoot(const std::string& name) { return shoot(host(), name); }

QImage PictureTest::shoot(QWidget& window, const std::string& name) {
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Reads still under way would otherwise be absent from the picture.
  settle();
  const QImage image = window.grab().toImage();
  if (const char* dir = std::getenv("VEMILOTA_SHOTS")) {
    std::filesystem::create_directories(dir);
    const std::string theme = GetParam() == ThemeChoice::Dark ? "dark" : "light";
    const std::string path = std::string(dir) + "/" + name + "-" + theme + ".png";
    EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
  }
  return image;
}

const ColorScheme& PictureTest::scheme() const {
  return GetParam() == ThemeChoice::Dark ? Ledger::darkScheme() : Ledger::lightScheme();
}

std::string themeTestName(const ::testing::TestParamInfo<ThemeChoice>& info) {
  // googletest accepts only letters, digits and underscores here, and the names must be unique
  // within the suite.
  return info.param == ThemeChoice::Dark ? "Dark" : "Light";
}

}  // namespace corvanta::testing
