// `kavrik decide` without a model over 10,000 JSON Lines cases, against the
// floor of reading the same lines, parsing each with the JSON library and
// writing it back, one write and flush per line as decide does, timed in
// the same run (alternating, medians). Goal: ratio at most 3, which holds
// only when the heuristic's patterns are compiled once and each output
// line goes out in one write. "writes_per_line" counts the output
// stream's writes per case line.

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "kavrik_cli/decide_command.h"
#include "paired_timing.h"

namespace {

constexpr int kCaseLines = 10000;

// Discards what it is given and counts the writes that reach it.
class CountingBuffer final : public std::streambuf {
 public:
  std::size_t writes = 0;

 protected:
  std::streamsize xsputn(const char* /*text*/, std::streamsize count) override {
    ++writes;
    return count;
  }
  int_type overflow(int_type c) override {
    ++writes;
    return traits_type::not_eof(c);
  }
};

// Messages of the shapes a comparison set holds: questions, tasks, short
// follow-ups, greetings, long texts without a cue, and odd lines.
std::string case_lines() {
  static const char* const kTexts[] = {
      "Can you please fix the failing test in parser.cpp?",
      "what is the difference between a list and a tuple",
      "hi",
      "Thanks, that looks right",
      "and the other one too",
      "Write a script that renames every photo in this folder by the date it was taken",
      "The report from last week had a few numbers in it that nobody could explain to the "
      "board, and the meeting ran long because of that",
      "why does the build take so long on the laptop?",
      "Bitte die Tabelle nach Datum sortieren",
      "ok",
      "summarise the three PDFs in docs/ into one page",
      "Is it possible to undo the last change?",
  };
  std::string lines;
  for (int i = 0; i < kCaseLines; ++i) {
    const std::size_t pick = static_cast<std::size_t>(i) % std::size(kTexts);
    base::Json line = base::Json::object();
    line["text"] = std::string(kTexts[pick]) + (i % 5 == 0 ? " " + std::to_string(i) : "");
    line["has_progress"] = i % 3 == 0;
    if (i % 11 == 0) line["note"] = "ignored";
    lines += base::dumpCompact(line);
    lines += i % 7 == 0 ? "\r\n" : "\n";
  }
  return lines;
}

void BM_DecideWithoutModel(benchmark::State& state) {
  const std::string input = case_lines();
  std::size_t writes = 0;
  const auto floor = [&] {
    std::istringstream in(input);
    CountingBuffer sink;
    std::ostream out(&sink);
    std::string line;
    std::string written;
    while (std::getline(in, line)) {
      written = base::dumpCompact(base::parseJson(line));
      written += '\n';
      out.write(written.data(), static_cast<std::streamsize>(written.size()));
      out.flush();
    }
    benchmark::DoNotOptimize(sink.writes);
  };
  const auto path = [&] {
    std::istringstream in(input);
    CountingBuffer sink;
    std::ostream out(&sink);
    const auto done = kavrik::cli::run_decide_lines(in, out, nullptr);
    if (!done) state.SkipWithError(done.error().message.c_str());
    writes = sink.writes;
  };
  // The heuristic's first call builds its patterns; that is not per line.
  path();
  bench::pairedRatio(state, floor, path);
  state.counters["writes_per_line"] = static_cast<double>(writes) / kCaseLines;
}
BENCHMARK(BM_DecideWithoutModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
