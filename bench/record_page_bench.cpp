// A keystroke in the quantity field of the first line of a stored invoice
// with 50 lines and two formula fields, on the record page (offscreen): the
// trial save with all its lines, the blocked transitions and the update of
// what changed (the grid's editors and totals, the formula fields, the
// transition buttons), against one Records::preview of the same draft in the
// same run. The page should stay within 1.5 times the preview alone.
#include <QtWidgets/QLineEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/record_page.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "offscreen_qt.h"
#include "scratch_dir.h"

namespace record_page_bench {

using base::Json;
using namespace corvanta;
using bench::ScratchDir;

constexpr int kLines = 50;

// The invoice's folder: 50 lines, a lines total and a grand total.
struct Shop {
  explicit Shop(const ScratchDir& scratch) : folder((scratch / "Bench.vemilota").string()) {
    std::unique_ptr<CorvantaApp> app = CorvantaApp::open(folder);
    const std::vector<OpCall> ops = {
        {"set_entity", Json{{"name", "invoice"}, {"kind", "document"}}},
        {"set_field", Json{{"entity", "invoice"}, {"name", "note"}, {"type", "text"}}},
        {"set_field", Json{{"entity", "invoice"}, {"name", "qty"}, {"type", "integer"}}},
        {"set_entity", Json{{"name", "invoice_item"}, {"kind", "lines"}}},
        {"set_field", Json{{"entity", "invoice_item"}, {"name", "qty"}, {"type", "integer"}}},
        {"set_field", Json{{"entity", "invoice_item"}, {"name", "price"}, {"type", "money"}}},
        {"set_formula", Json{{"entity", "invoice_item"}, {"name", "amount = qty * price"}}},
        {"set_formula", Json{{"entity", "invoice"}, {"name", "total = sum(lines.amount)"}}},
        {"set_formula", Json{{"entity", "invoice"}, {"name", "grand = total * qty"}}},
        {"set_states", Json{{"entity", "invoice"}, {"states", "draft, sent"}}},
        {"set_transition", Json{{"entity", "invoice"},
                                {"name", "send"},
                                {"from", "draft"},
                                {"to", "sent"},
                                {"guard", "grand > 0"}}},
    };
    const BatchResult batch = app->applyAll(ops, "bench");
    if (batch.failedAt) std::abort();
    Records records(*app, RecordsOptions{"human", false, nullptr});
    Json rows = Json::array();
    for (int i = 0; i < kLines; ++i) rows.push_back(Json{{"qty", i + 1}, {"price", "2.50"}});
    id = records.save("invoice", Json{{"note", "bench"}, {"qty", 1}}, std::nullopt,
                      Json{{"invoice_item", rows}});
    app->close();
  }
  std::string folder;
  std::int64_t id = 0;
};

void BM_RecordPageKeystroke(benchmark::State& state) {
  bench::offscreenQt();
  ScratchDir scratch("record-page-bench");
  Shop shop(scratch);
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop(clock);
  {
    std::unique_ptr<AppStore> store = AppStore::open(shop.folder, loop);
    bench::NoActions actions;
    RecordPage page(*store, actions, "invoice", shop.id);
    page.resize(1000, 700);
    QWidget* firstLine = page.findChild<QWidget*>("line invoice_item 0");
    auto* qty = firstLine != nullptr ? firstLine->findChild<QLineEdit*>("input qty") : nullptr;
    if (qty == nullptr) std::abort();
    int n = 0;
    for (auto _ : state) {
      // One typed digit: the editor tells the grid, the grid the page, which
      // recomputes and updates the editors, totals and buttons in place.
      qty->setText(QString::number(2 + n++ % 7));
      emit qty->textEdited(qty->text());
      benchmark::DoNotOptimize(page.draft());
    }
    store->dispose();
  }
  loop.runUntilIdle();
}
BENCHMARK(BM_RecordPageKeystroke)->Unit(benchmark::kMicrosecond);

void BM_RecordPagePreviewAlone(benchmark::State& state) {
  ScratchDir scratch("record-page-bench");
  Shop shop(scratch);
  std::unique_ptr<CorvantaApp> app = CorvantaApp::open(shop.folder);
  Records records(*app, RecordsOptions{"human", false, nullptr});
  // The draft as the page sends it: every line with its id and its values.
  const std::optional<RowData> stored = records.get("invoice", shop.id);
  if (!stored) std::abort();
  Json rows = Json::array();
  for (const RowData& line : stored->lines.at("invoice_item")) {
    rows.push_back(Json{{"id", line.id}, {"qty", textForm(line["qty"])}, {"price", "2.50"}});
  }
  int n = 0;
  for (auto _ : state) {
    rows[0]["qty"] = std::to_string(2 + n++ % 7);
    const Json values{{"note", "bench"}, {"qty", "1"}};
    benchmark::DoNotOptimize(
        records.preview("invoice", values, shop.id, Json{{"invoice_item", rows}}));
  }
  app->close();
}
BENCHMARK(BM_RecordPagePreviewAlone)->Unit(benchmark::kMicrosecond);

}  // namespace record_page_bench
