// The tolerant edit matcher when nothing matches: locate_edit of a 40-line
// passage that occurs nowhere in a 20,000-line, 1 MB file walks the whole
// ladder and ends in the closest-window search. Baseline: one ICU NFKC pass
// over the same lines. Goal: ratio at most 4.

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavrik_tools/edit_match/edit_match.h"

namespace {

constexpr int kFileLines = 20000;
constexpr int kOldLines = 40;

// Builds one file-like line: four spaces of indent, four to nine words each followed by a space,
// then "# " and a number below 100000. It carries no newline, so callers add their own.
std::string random_line(std::mt19937& random) {
  static constexpr std::string_view kWords[] = {
      "value", "index", "return", "result", "buffer", "count", "name", "total", "item",
      "self",  "data",  "line",   "if",     "for",    "in",    "else", "=",     "+="};
  std::uniform_int_distribution<int> words(4, 9);
  // Both ends of uniform_int_distribution are inclusive, hence the minus one: 18 words give
  // indexes 0 to 17.
  std::uniform_int_distribution<int> pick(0, std::size(kWords) - 1);
  std::string line = "    ";
  for (int i = words(random); i > 0; --i) {
    line += kWords[pick(random)];
    line += ' ';
  }
  line += "# " + std::to_string(random() % 100000);
  return line;
}

struct MatcherInput {
  MatcherInput() {
    // The fixed seed makes each run measure the same text.
    std::mt19937 random(7);
    for (int i = 0; i < kFileLines; ++i) {
      lines.push_back(random_line(random));
      text += lines.back();
      text += '\n';
    }
    for (int i = 0; i < kOldLines; ++i) {
      // The marks guarantee the miss: no word in kWords has a z or a q, so "zq" can't occur in the
      // file text. The rest of the line looks like file lines, so the two sides still share words.
      old_text += "zq" + random_line(random) + " qz\n";
    }
  }
  std::vector<std::string> lines;
  std::string text;
  std::string old_text;
};

const MatcherInput& input() {
  // Built on the first call and then shared, so both benchmarks work on identical lines. Each
  // calls input() before its loop, which keeps the building out of the timing.
  static const MatcherInput made;
  return made;
}

void BM_LocateEditNoMatch(benchmark::State& state) {
  const MatcherInput& in = input();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavrik::locate_edit(in.text, in.old_text, "not there either"));
  }
  state.counters["file_mb"] = static_cast<double>(in.text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LocateEditNoMatch)->Unit(benchmark::kMillisecond);

void BM_IcuNfkcOfTheLines(benchmark::State& state) {
  const MatcherInput& in = input();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  for (auto _ : state) {
    for (const std::string& line : in.lines) {
      // The sink appends, so each line needs an empty string of its own; the allocation counts
      // towards the baseline.
      std::string out;
      icu::StringByteSink<std::string> sink(&out);
      // ICU calls return at once when handed a failed status, so a fresh one per line keeps one
      // bad line from turning the rest into no-ops.
      UErrorCode line_status = U_ZERO_ERROR;
      nfkc->normalizeUTF8(0, icu::StringPiece(line.data(), static_cast<int32_t>(line.size())), sink,
                          nullptr, line_status);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_IcuNfkcOfTheLines)->Unit(benchmark::kMillisecond);

}  // namespace
