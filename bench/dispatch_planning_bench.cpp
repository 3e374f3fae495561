// Dispatch planning's own costs. The classifier judges 1,000 plan items
// with the default lists, against lower-casing each item and looking for
// the same 84 words with std::string::find (goal: ratio at most 4, which
// holds while each word is compiled once and a plain search settles most
// words). Reading a 100,000-line audit log and summarising it, against
// reading the file and parsing its lines alone (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <base/json.h>
#include <base/text.h>

#include "kavrik_agent/parallel/grading.h"
#include "kavrik_agent/parallel/trigger.h"
#include "scratch_dir.h"

namespace {

std::vector<kavrik::PlanItem> bench_plan_items() {
  const char* const shapes[] = {
      "Convert notes_{}.txt to a markdown table",
      "[simple] rename the columns of sales_{}.csv",
      "Write the summary of chapter {} into summary_{}.md",
      "Delete the old backups of run {}",
      "Refactor the parser for case {}",
      "Count the words in essay_{}.txt and in essay_{}b.txt",
      "Think about how item {} fits the design",
      "Extract the emails from contacts_{}.json",
  };
  std::vector<kavrik::PlanItem> items;
  for (int i = 0; i < 1000; ++i) {
    std::string text = shapes[i % std::size(shapes)];
    const std::string number = std::to_string(i);
    for (std::size_t at = text.find("{}"); at != std::string::npos;
         at = text.find("{}", at + number.size())) {
      text.replace(at, 2, number);
    }
    items.push_back(kavrik::PlanItem{std::to_string(i + 1), std::move(text), "", false});
  }
  return items;
}

void BM_ClassifyPlanItems(benchmark::State& state) {
  const std::vector<kavrik::PlanItem> items = bench_plan_items();
  const kavrik::DispatchClassifier classifier(kavrik::parallel_defaults());
  for (auto _ : state) {
    int dispatchable = 0;
    for (const kavrik::PlanItem& item : items)
      dispatchable += classifier.classify(item).dispatchable;
    benchmark::DoNotOptimize(dispatchable);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.size()));
}
BENCHMARK(BM_ClassifyPlanItems)->Unit(benchmark::kMicrosecond);

// Baseline: the 84 words of the three lists found in each lower-cased item.
void BM_PlanItemWordsFound(benchmark::State& state) {
  const std::vector<kavrik::PlanItem> items = bench_plan_items();
  const kavrik::ParallelConfig settings = kavrik::parallel_defaults();
  std::vector<std::string> words(settings.veto_patterns);
  words.insert(words.end(), kavrik::kComplexityWords.begin(), kavrik::kComplexityWords.end());
  words.insert(words.end(), settings.simple_patterns.begin(), settings.simple_patterns.end());
  for (auto _ : state) {
    int found = 0;
    for (const kavrik::PlanItem& item : items) {
      const std::string lower = base::toLower(item.text);
      for (const std::string& word : words) found += lower.find(word) != std::string::npos;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items.size()));
}
BENCHMARK(BM_PlanItemWordsFound)->Unit(benchmark::kMicrosecond);

const std::filesystem::path& bench_audit_log() {
  static const bench::ScratchDir scratch("audit-log");
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = scratch / "audit.log";
    std::ofstream out(file, std::ios::binary);
    const char* const verdicts[] = {"allow", "allow", "allow", "deny", "allow", "severe"};
    for (int i = 0; i < 100000; ++i) {
      out << R"({"time":"2026-12-18 04:00:00","mono":)" << i << R"(.125,"kind":"command",)"
          << R"("target":"cat notes_)" << i << R"(.txt | wc -l","verdict":")" << verdicts[i % 6]
          << R"(","severity":")" << verdicts[i % 6]
          << R"(","reason":"","workdir":"/work/_dispatch/p)" << i % 4 << "\"}\n";
    }
    return file;
  }();
  return path;
}

void BM_SummarizeAuditLog(benchmark::State& state) {
  const std::filesystem::path& path = bench_audit_log();
  for (auto _ : state) {
    const kavrik::AuditSummary summary = kavrik::summarize_audit_log(path);
    benchmark::DoNotOptimize(summary.total);
  }
}
BENCHMARK(BM_SummarizeAuditLog)->Unit(benchmark::kMillisecond);

// Baseline: the file read and each line parsed, nothing else.
void BM_AuditLogLinesParsed(benchmark::State& state) {
  const std::filesystem::path& path = bench_audit_log();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::size_t parsed = 0;
    for (std::string line; std::getline(in, line);) {
      parsed += base::parseJson(line).size();
    }
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_AuditLogLinesParsed)->Unit(benchmark::kMillisecond);

}  // namespace
