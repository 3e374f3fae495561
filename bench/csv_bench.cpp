// Reading and planning a large spreadsheet: 1,000,000 rows of 10 columns
// (about 95 MB) of the shapes planning has to tell apart, beside the least a
// database import of the same file costs: its rows split and inserted by hand
// with one prepared statement in one transaction, as the sqlite3 shell's
// .import does. Planning aims at no more than 1.5 times that baseline and a
// peak resident size of no more than three times the file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/csv/parse_csv.h"
#include "peak_memory.h"
#include "scratch_dir.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kColumns = 10;

const std::string& bigCsv() {
  static const std::string text = [] {
    constexpr const char* kStates[] = {"Open", "In progress", "Done", "Cancelled"};
    constexpr const char* kCities[] = {"Cape Town", "Durban", "Pretoria"};
    std::string out =
        "Code,Customer Name,Email,Qty,Unit Price,Discount,Invoice Date,Paid At,Status,City\n";
    for (int i = 0; i < kRows; ++i) {
      out += fmt::format(
          "C{:07},\"Customer {}, Ltd\",customer{}@example.com,{},{}.{:02},{}%,2024-{:02}-{:02},"
          "2024-{:02}-{:02} {:02}:{:02},{},{}\n",
          i, i, i, i % 50 + 1, i % 900 + 10, i % 100, i % 30, i % 12 + 1, i % 28 + 1, i % 12 + 1,
          i % 28 + 1, i % 24, i % 60, kStates[i % 4], kCities[i % 3]);
    }
    return out;
  }();
  return text;
}

// Peak resident size of the process in MB since the last reset
// (bench::resetPeak); where Linux cannot reset it, the peak is the whole
// run's.
double peakResidentMegabytes() {
  if (const double peak = bench::statusMiB("VmHWM:"); peak > 0) return peak;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void reportRows(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void CsvParse(benchmark::State& state) {
  const std::string& text = bigCsv();
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::parseCsv(text));
  reportRows(state, text.size());
}
BENCHMARK(CsvParse)->Unit(benchmark::kMillisecond)->Iterations(1);

void CsvPlan(benchmark::State& state) {
  const std::string& text = bigCsv();
  const corvanta::AppModel model("shop");
  bench::resetPeak();
  const double before = bench::statusMiB("VmRSS:");
  for (auto _ : state) {
    // The plan takes over the text, as the import hands it the file it read.
    state.PauseTiming();
    std::string file = text;
    state.ResumeTiming();
    benchmark::DoNotOptimize(corvanta::planCsv(model, std::move(file), "invoice", "document"));
  }
  reportRows(state, text.size());
  const double peak = peakResidentMegabytes();
  state.counters["peak_rss_MB"] = peak;
  const double fileMegabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["peak_per_file"] = peak / fileMegabytes;
  // The plan's own peak, the file it took over included: the bench keeps its
  // text beside it, where an import hands its only copy over.
  state.counters["plan_peak_per_file"] = (peak - before) / fileMegabytes;
}
BENCHMARK(CsvPlan)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the planned rows one after another, as carrying the plan out does.
void CsvPlanReadRows(benchmark::State& state) {
  const std::string& text = bigCsv();
  const corvanta::AppModel model("shop");
  const corvanta::CsvPlan plan = corvanta::planCsv(model, text, "invoice", "document");
  for (auto _ : state) {
    for (std::size_t i = 0; i < plan.rows.size(); ++i) benchmark::DoNotOptimize(plan.rows[i]);
  }
  reportRows(state, text.size());
}
BENCHMARK(CsvPlanReadRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cells of one line: separators outside quotes end a cell, quotes go.
void splitLine(std::string_view line, std::vector<std::string>& cells) {
  cells.clear();
  std::string cell;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.push_back(std::move(cell));
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  cells.push_back(std::move(cell));
}

// The baseline: every row split and inserted as text with one prepared
// statement in one transaction into a new database file.
void CsvInsertBaseline(benchmark::State& state) {
  const std::string& text = bigCsv();
  for (auto _ : state) {
    const bench::ScratchDir dir("vemilota-csv-bench");
    sqlite3* db = nullptr;
    sqlite3_open((dir / "import.db").c_str(), &db);
    std::string columns;
    std::string marks;
    for (int c = 0; c < kColumns; ++c) {
      columns += fmt::format("{}c{} TEXT", c == 0 ? "" : ",", c);
      marks += c == 0 ? "?" : ",?";
    }
    sqlite3_exec(db, fmt::format("CREATE TABLE t ({})", columns).c_str(), nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, fmt::format("INSERT INTO t VALUES ({})", marks).c_str(), -1, &insert,
                       nullptr);
    std::vector<std::string> cells;
    std::string_view rest = std::string_view(text).substr(text.find('\n') + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      splitLine(rest.substr(0, end), cells);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      for (int c = 0; c < kColumns; ++c) {
        const std::string& cell = cells[static_cast<std::size_t>(c)];
        sqlite3_bind_text(insert, c + 1, cell.data(), static_cast<int>(cell.size()), SQLITE_STATIC);
      }
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  reportRows(state, text.size());
}
BENCHMARK(CsvInsertBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
