// Typing in the global search and in the record picker over two entities of
// 1,000,000 records each (clients and orders, each with a filtered view whose
// count the navigation shows), as a person types: one key every 120 ms, the
// event loop running in between. Counters: "longest_wait_ms", the longest
// the GUI thread went without running a 5 ms timer (goal: at most 100), and
// "listed_ms", from the last key to the answer for the whole text being
// shown. The global search also reports "first_ms", the first search of a
// window just opened (the whole text at once) to its results shown,
// "again_ms" the same search once more, and "two_letters_ms" a search of two
// letters, which no text index helps, made after them.
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app_with_model.h"
#include "base/clock.h"
#include "base/run_loop.h"
#include "base/sqlite.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_app/run_loop_driver.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_core/testing/app_internals.h"
#include "offscreen_qt.h"
#include "scratch_dir.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 1'000'000;
constexpr const char* kNames[] = {"Raven",  "Heron",  "Osprey", "Kestrel",
                                  "Plover", "Curlew", "Dunlin", "Merlin"};

AppModel clientModel() {
  AppModel model("bench");
  Entity client("e1", "client", "master", "name");
  client.fields.emplace_back("f2", "name", "text");
  client.fields.emplace_back("f3", "code", "text");
  client.fields.back().unique = true;
  client.fields.emplace_back("f4", "city", "text");
  Entity order("e5", "order", "document", "note");
  order.fields.emplace_back("f6", "note", "text");
  Field link("f7", "client", "ref");
  link.target = "client";
  order.fields.push_back(link);
  model.entities = {client, order};
  model.nextId = 8;
  // The navigation counts each view's records when the window opens.
  for (Entity& entity : model.entities) {
    SavedView some("some");
    some.filterText = entity.fields[0].name + " != \"Raven 7\"";
    some.filter = parseFormula(model, entity, *some.filterText);
    entity.views = {some};
  }
  return model;
}

// The application with its clients, written once, its text indexes built;
// its folder goes when the program ends.
struct Clients {
  Clients();
  bench::ScratchDir dir{"cv-search-typing-bench"};
  std::string folder = (dir / "bench.vemilota").string();
};

Clients::Clients() {
  std::unique_ptr<CorvantaApp> app = bench::appWithModel(folder, clientModel());
  base::Database& db = internals::appDatabase(*app);
  base::Transaction transaction(db);
  base::Statement insert =
      db.prepare("INSERT INTO client (id, name, code, city) VALUES (?, ?, ?, ?)");
  for (int i = 1; i <= kClients; ++i) {
    insert.bind(1, i)
        .bind(2, std::string(kNames[i % 8]) + " " + std::to_string(i % 997))
        .bind(3, "C" + std::to_string(i))
        .bind(4, "city " + std::to_string(i % 101))
        .exec();
  }
  base::Statement order = db.prepare("INSERT INTO \"order\" (id, note) VALUES (?, ?)");
  for (int i = 1; i <= kClients; ++i) {
    order.bind(1, i)
        .bind(2, std::string(kNames[(i + 3) % 8]) + " visit " + std::to_string(i % 991))
        .exec();
  }
  transaction.commit();
  app->close();
  // Opened once before, as a person's app has been: the text indexes the
  // first opening starts are built on its idle turns, here all at once.
  app = CorvantaApp::open(folder);
  while (app->idleTurn()) {
  }
  app->close();
}

const Clients& clients() {
  static Clients made;
  return made;
}

// Counts the longest stretch the GUI thread went without running its 5 ms
// timer, from start() on.
class WaitProbe {
 public:
  WaitProbe() {
    _timer.setInterval(5);
    QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    _last = Clock::now();
    _longest = {};
    _timer.start();
  }
  double longestMs() {
    tick();
    return std::chrono::duration<double, std::milli>(_longest).count();
  }

 private:
  void tick() {
    const Clock::time_point now = Clock::now();
    _longest = std::max(_longest, now - _last);
    _last = now;
  }
  QTimer _timer;
  Clock::time_point _last;
  Clock::duration _longest{};
};

// Runs the event loop for that long.
void runFor(std::chrono::milliseconds span) {
  const Clock::time_point until = Clock::now() + span;
  while (Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until the store's reader has nothing queued or
// running and its answers were taken; answers how long that took.
double runUntilAnswered(AppStore& store, std::int64_t postedBefore) {
  const Clock::time_point from = Clock::now();
  for (;;) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    const RecordReader::Counts counts = store.reader()->counts();
    const std::int64_t ended = counts.answered + counts.dropped + counts.stopped + counts.failed;
    if (counts.posted > postedBefore && ended == counts.posted) {
      // The last answer's hand-over is queued to this thread.
      QApplication::processEvents();
      return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    }
  }
}

void typeKey(QWidget* into, QChar key) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
  QApplication::sendEvent(into, &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(key));
  QApplication::sendEvent(into, &release);
}

// Types the text into the field one key at a time, 120 ms apart; answers
// the time from the last key to its answer shown.
double typeSlowly(AppStore& store, QLineEdit* field, const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    typeKey(field, text[i]);
    runFor(std::chrono::milliseconds(120));
  }
  const std::int64_t posted = store.reader()->counts().posted;
  typeKey(field, text.back());
  return runUntilAnswered(store, posted);
}

struct Opened {
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop{clock};
  RunLoopDriver driver{loop};
  std::unique_ptr<AppStore> store = AppStore::open(clients().folder, loop);
};

void BM_GlobalSearchTyping(benchmark::State& state) {
  bench::offscreenQt();
  Opened opened;
  Shell shell(
      *opened.store, ShellPages{}, [] {}, nullptr, &opened.loop);
  shell.resize(1280, 800);
  shell.show();
  auto* field = shell.findChild<QLineEdit*>("global-search");
  auto* results = shell.findChild<QListWidget*>("global-search-results");
  // The keys of the text typed at once (they are taken together), after
  // the field was emptied.
  const auto pasted = [&](const QString& text) {
    field->setFocus();
    field->end(false);
    while (!field->text().isEmpty()) {
      QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
      QApplication::sendEvent(field, &back);
    }
    while (results->isVisible()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    runFor(std::chrono::milliseconds(120));
    const Clock::time_point from = Clock::now();
    for (QChar key : text) typeKey(field, key);
    while (!results->isVisible() || results->count() == 0) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  state.counters["first_ms"] = pasted("Raven 7");
  state.counters["again_ms"] = pasted("Raven 7");
  state.counters["two_letters_ms"] = pasted("Ra");
  WaitProbe probe;
  double longest = 0;
  double listed = 0;
  for (auto _ : state) {
    field->clear();
    field->setFocus();
    QApplication::processEvents();
    probe.start();
    listed = std::max(listed, typeSlowly(*opened.store, field, "Raven 7"));
    // Clearing it, key by key.
    for (int i = 0; i < 7; ++i) {
      QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
      QApplication::sendEvent(field, &back);
      runFor(std::chrono::milliseconds(120));
    }
    longest = std::max(longest, probe.longestMs());
  }
  state.counters["longest_wait_ms"] = longest;
  state.counters["listed_ms"] = listed;
}
BENCHMARK(BM_GlobalSearchTyping)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PickerTyping(benchmark::State& state) {
  bench::offscreenQt();
  Opened opened;
  QWidget parent;
  parent.resize(800, 600);
  parent.show();
  FieldContext context;
  context.store = opened.store.get();
  WaitProbe probe;
  double longest = 0;
  double listed = 0;
  for (auto _ : state) {
    const std::int64_t posted = opened.store->reader()->counts().posted;
    pickRecord(&parent, context, "client", [](std::optional<std::int64_t>) {});
    runUntilAnswered(*opened.store, posted);
    auto* dialog = parent.findChild<QDialog*>("pick-dialog");
    auto* search = dialog->findChild<QLineEdit*>("pick-search");
    probe.start();
    listed = std::max(listed, typeSlowly(*opened.store, search, "Heron 4"));
    longest = std::max(longest, probe.longestMs());
    dialog->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  state.counters["longest_wait_ms"] = longest;
  state.counters["listed_ms"] = listed;
}
BENCHMARK(BM_PickerTyping)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
