// One redraw of the home page's automation inbox (offscreen) with 40 items
// listed out of 200 open questions and 40 notices about invoices, against
// the Messaging::inbox read of the same 40 items in the same run: the
// redraw on a change of the store that leaves the inbox as it was (the
// store notifies on every change of the application) should stay within
// 1.5 times the read alone. Beside it, the redraw when the inbox did change
// and is drawn anew (its process reports another problem each time).
#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/testing/fake_process.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "offscreen_qt.h"
#include "paired_timing.h"
#include "scratch_dir.h"

namespace automation_inbox_bench {

using base::Json;
using namespace corvanta;
using bench::ScratchDir;

constexpr int kAsks = 200;
constexpr int kNotices = 40;
constexpr std::int64_t kListed = 40;

// Invoices, each with questions of its automation (a choice, values, an
// approval) and notices.
std::string makeShop(const ScratchDir& scratch) {
  const std::string folder = (scratch / "Bench.vemilota").string();
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
  const std::vector<OpCall> ops = {
      {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
      {"set_field", Json{{"entity", "invoice"},
                         {"name", "terms"},
                         {"type", "choice"},
                         {"options", Json::array({"net_30", "cash"})}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "discount"}, {"type", "percent"}}},
  };
  if (app->applyAll(ops, "bench").failedAt) std::abort();
  const Entity& invoice = *app->model().entity("invoice");
  Records records(*app, RecordsOptions{"human", false, nullptr});
  Messaging messaging(*app);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(records.save("invoice", Json{{"note", "Invoice " + std::to_string(i)}}));
  }
  for (int i = 0; i < kAsks + kNotices; ++i) {
    PostOptions post;
    post.entity = "invoice";
    post.record = ids[static_cast<std::size_t>(i) % ids.size()];
    post.data = Json{{"instance", "run-" + std::to_string(i)}, {"node", "ask_1"}};
    if (i % 3 == 0) post.data["choose"] = invoice.field("terms")->id;
    if (i % 3 == 1) post.data["expects"] = Json::array({invoice.field("discount")->id});
    const bool notice = i % 7 == 0 && i / 7 < kNotices;
    messaging.post(notice ? "Reminder sent" : "Which terms for this invoice?",
                   notice ? "notice" : "ask", "automation:invoice.check", post);
  }
  app->close();
  return folder;
}

// Times the inbox's redraw against the read of its items; `flip` makes the
// inbox change at every look.
void redrawAgainstRead(benchmark::State& state, bool flip) {
  bench::offscreenQt();
  ScratchDir scratch("automation-inbox-bench");
  const std::string folder = makeShop(scratch);
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  {
    AppStoreOptions storeOptions;
    storeOptions.engine.clock = &clock;
    std::unique_ptr<AppStore> store = AppStore::open(folder, loop, storeOptions);
    corvanta::testing::FakeProcessView process;
    AutomationUiOptions options;
    if (flip) {
      auto source = std::make_shared<corvanta::testing::FakeProcessSource>();
      source->running = &process;
      options.process = source;
    }
    AutomationInbox inbox(
        *store, [](const std::string&, std::int64_t) {}, options);
    inbox.resize(900, 3000);
    int looks = 0;
    bench::pairedRatio(
        state, [&] { benchmark::DoNotOptimize(store->messaging().inbox(kListed)); },
        [&] {
          // Another problem at each look, so the inbox is drawn anew.
          process.problemList = {"step " + std::to_string(looks++) + " failed"};
          inbox.redraw();
          // The widgets drawn before go as the event loop would take them.
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    store->dispose();
  }
  loop.runUntilIdle();
}

void BM_AutomationInboxRedraw(benchmark::State& state) { redrawAgainstRead(state, false); }
BENCHMARK(BM_AutomationInboxRedraw)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AutomationInboxRedrawChanged(benchmark::State& state) { redrawAgainstRead(state, true); }
BENCHMARK(BM_AutomationInboxRedrawChanged)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace automation_inbox_bench
