// Reading and planning a large spreadsheet: 100,000 rows of 10 columns (about
// 10 MB) of the shapes planning has to tell apart.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include <fmt/format.h>

#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/csv/parse_csv.h"

namespace {

constexpr int kRows = 100'000;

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
          i, i, i, i % 50 + 1, i % 900 + 10, i % 100, i % 30, i % 12 + 1, i % 28 + 1,
          i % 12 + 1, i % 28 + 1, i % 24, i % 60, kStates[i % 4], kCities[i % 3]);
    }
    return out;
  }();
  return text;
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void CsvParse(benchmark::State& state) {
  const std::string& text = bigCsv();
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::parseCsv(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = peakRssMegabytes();
}
BENCHMARK(CsvParse)->Unit(benchmark::kMillisecond);

void CsvPlan(benchmark::State& state) {
  const std::string& text = bigCsv();
  const corvanta::AppModel model("shop");
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::planCsv(model, text, "invoice", "document"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = peakRssMegabytes();
}
BENCHMARK(CsvPlan)->Unit(benchmark::kMillisecond);

}  // namespace
