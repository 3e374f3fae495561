// One Save on an open record page (offscreen) that sets off a chain of
// automations up to its budget of 100 runs: three automations on updated
// (a = a + 1, b = b + 1, c = c + 1) set one another off. The application's
// loop is driven as the screens drive it, one processDue and one turn of
// Qt's events at a time on the system clock, waiting in between for what is
// due next; the longest of those turns is
// the longest the GUI thread keeps the person waiting (goal: 100 ms at
// most), and the resident memory the chain adds is reported beside it
// (goal: 50 MB at most).
#include <QtCore/QCoreApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/record_page.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_process/corv_process.h"
#include "corvanta_process/executors.h"
#include "offscreen_qt.h"
#include "peak_memory.h"
#include "scratch_dir.h"
#include "stenza/instance_summaries.h"

namespace discussion_chain_bench {

using base::Json;
using namespace corvanta;
using bench::ScratchDir;

// The invoice with a, b and c, each bumped by an automation on updated.
struct BumpingShop {
  explicit BumpingShop(const ScratchDir& scratch) : folder((scratch / "Chain.vemilota").string()) {
    std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
    std::vector<OpCall> ops = {
        {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
        {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
    };
    for (const std::string name : {"a", "b", "c"}) {
      ops.push_back(
          {"set_field", Json{{"entity", "invoice"}, {"name", name}, {"type", "integer"}}});
      ops.push_back({"set_automation",
                     Json{{"entity", "invoice"}, {"name", "bump_" + name}, {"on", "updated"}}});
      ops.push_back({"set_step", Json{{"automation", "invoice.bump_" + name},
                                      {"action", "update"},
                                      {"values", name + " = " + name + " + 1"}}});
    }
    if (app->applyAll(ops, "bench").failedAt) std::abort();
    Records records(*app, RecordsOptions{"human", false, nullptr});
    id = records.save("invoice", Json{{"note", "bench"}, {"a", 0}, {"b", 0}, {"c", 0}});
    app->close();
  }
  std::string folder;
  std::int64_t id = 0;
};

using Millis = std::chrono::duration<double, std::milli>;

// Runs the loop's due work once and then Qt's events once, as the screens'
// driver does; answers the longer of the two.
Millis oneTurn(base::RunLoop& loop) {
  const auto start = std::chrono::steady_clock::now();
  loop.processDue();
  const auto between = std::chrono::steady_clock::now();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  const auto end = std::chrono::steady_clock::now();
  return std::max(Millis(between - start), Millis(end - between));
}

// Whether the record's runs are all there and ended: the budget's, and one
// refused run of each automation.
bool chainEnded(AppStore& store, std::int64_t id) {
  auto* process = dynamic_cast<CorvProcess*>(store.process());
  stenza::InstanceFilter filter;
  filter.correlationKey = "invoice/" + std::to_string(id);
  filter.limit = 1000;
  const auto runs = stenza::readInstanceSummaries(process->runtime().database(), filter);
  return runs.size() == static_cast<std::size_t>(kMaxChainRuns + 3) &&
         std::all_of(runs.begin(), runs.end(),
                     [](const auto& run) { return stenza::isTerminal(run.status); });
}

// The run lines the page shows.
int runLines(QWidget& page) {
  int lines = 0;
  for (QFrame* frame : page.findChildren<QFrame*>()) {
    if (frame->objectName().startsWith("run ") && !frame->isHidden()) ++lines;
  }
  return lines;
}

// Turns until `done` holds and a second more, waiting between turns for
// what is due next as the screens' driver does; answers the longest turn.
Millis turnsUntil(base::RunLoop& loop, const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
  std::optional<Clock::time_point> settled;
  Millis longest{0};
  while (Clock::now() < give_up && (!settled || Clock::now() < *settled)) {
    longest = std::max(longest, oneTurn(loop));
    if (!settled && done()) settled = Clock::now() + std::chrono::seconds(1);
    const base::Duration due = loop.nextDueIn().value_or(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::min<base::Duration>(due, std::chrono::milliseconds(10)));
  }
  return longest;
}

void BM_RecordPageThroughAChainOfAutomations(benchmark::State& state) {
  bench::offscreenQt();
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir scratch("discussion-chain-bench");
    BumpingShop shop(scratch);
    base::SystemClock clock;
    base::RunLoop loop(clock);
    CorvAutomationStarter starter(loop);
    AppStoreOptions options;
    options.automations = &starter;
    options.engine.clock = &clock;
    std::unique_ptr<AppStore> store = AppStore::open(shop.folder, loop, options);
    turnsUntil(loop, [&] { return store->process() != nullptr; });
    if (store->process() == nullptr) std::abort();
    bench::NoActions actions;
    auto page = std::make_unique<RecordPage>(*store, actions, "invoice", shop.id);
    page->resize(1000, 700);
    page->show();
    oneTurn(loop);
    page->set("note", Json("again"));
    auto* save = page->findChild<QPushButton*>("record-save");
    if (save == nullptr) std::abort();
    const double before = bench::statusMiB("VmRSS:");
    bench::resetPeak();
    state.ResumeTiming();

    save->click();
    const Millis longest = turnsUntil(loop, [&] { return chainEnded(*store, shop.id); });

    state.PauseTiming();
    state.counters["longest_wait_ms"] = longest.count();
    state.counters["rss_growth_mb"] = bench::statusMiB("VmRSS:") - before;
    state.counters["peak_growth_mb"] = bench::statusMiB("VmHWM:") - before;
    state.counters["runs_shown"] = runLines(*page);
    page.reset();
    store->dispose();
    loop.runUntilIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecordPageThroughAChainOfAutomations)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace discussion_chain_bench
