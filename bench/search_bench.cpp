// Searching 1,000,000 contacts (name, e-mail, city, a note and a link to one
// of 1,000 regions) as the list page and the picker do: the first 50 rows in
// the default order. A search of three or more characters takes its
// candidates from the text index (goal: at most about 20 ms for a word that
// few records hold); a shorter one scans the table with LIKE, as every
// search did before the index. The store is filled by hand and opened again,
// so the index is built the way an app from before it gets it, in one pass
// at open ("build_s" reports that open).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "app_with_model.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using namespace corvanta;

constexpr int kContacts = 1'000'000;
constexpr int kRegions = 1'000;

AppModel contactModel() {
  AppModel model("bench");
  Entity region("e1", "region", "master", "name");
  region.fields.emplace_back("f2", "name", "text");
  Entity contact("e3", "contact", "master", "name");
  contact.fields.emplace_back("f4", "name", "text");
  contact.fields.emplace_back("f5", "email", "email");
  contact.fields.emplace_back("f6", "city", "text");
  contact.fields.emplace_back("f7", "notes", "long_text");
  Field home("f8", "region", "ref");
  home.target = "region";
  contact.fields.push_back(home);
  model.entities = {region, contact};
  model.nextId = 9;
  return model;
}

struct Contacts {
  Contacts();

  bench::ScratchDir dir{"cv-search-bench"};
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
  double buildSeconds = 0;
};

Contacts::Contacts() {
  const std::string folder = (dir / "bench.vemilota").string();
  app = bench::appWithModel(folder, contactModel());
  base::Database& db = corvanta::internals::appDatabase(*app);
  base::Transaction transaction(db);
  base::Statement region = db.prepare("INSERT INTO region (id, name) VALUES (?, ?)");
  for (int i = 1; i <= kRegions; ++i)
    region.bind(1, i).bind(2, "Region " + std::to_string(i)).exec();
  base::Statement contact = db.prepare(
      "INSERT INTO contact (id, name, email, city, notes, region_id) VALUES (?, ?, ?, ?, ?, ?)");
  for (int i = 1; i <= kContacts; ++i) {
    const std::string n = std::to_string(i);
    contact.bind(1, i)
        .bind(2, "Ann " + n)
        .bind(3, "a" + n + "@ex.org")
        .bind(4, "City " + std::to_string(i % 97))
        .bind(5, "note " + std::to_string(i % 1000))
        .bind(6, 1 + i % kRegions)
        .exec();
  }
  transaction.commit();
  app.reset();
  const auto start = std::chrono::steady_clock::now();
  app = CorvantaApp::open(folder);
  buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  records = std::make_unique<Records>(*app);
}

Contacts& contacts() {
  static Contacts made;
  return made;
}

void searchFirst50(benchmark::State& state, const char* text) {
  Contacts& store = contacts();
  ListOptions options;
  options.search = text;
  options.limit = 50;
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = store.records->list("contact", options).size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["build_s"] = store.buildSeconds;
}

// A few records hold the word.
void BM_SearchIndexedRare(benchmark::State& state) { searchFirst50(state, "a424242@"); }
// No record holds it.
void BM_SearchIndexedNone(benchmark::State& state) { searchFirst50(state, "zqx"); }
// A thousand contacts through their region's title.
void BM_SearchIndexedLinkTitle(benchmark::State& state) { searchFirst50(state, "Region 977"); }
// A word a ninth of the records hold: the index answers 111,112 candidates.
void BM_SearchIndexedCommon(benchmark::State& state) { searchFirst50(state, "Ann 1"); }
// Too short for the index: the LIKE scan of the whole table.
void BM_SearchShortScan(benchmark::State& state) { searchFirst50(state, "q7"); }

BENCHMARK(BM_SearchIndexedRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchIndexedNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchIndexedLinkTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchIndexedCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchShortScan)->Unit(benchmark::kMillisecond);

}  // namespace
