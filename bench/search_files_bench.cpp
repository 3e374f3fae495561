// search_files over a tree of 10,000 small text files with a pattern that
// matches nothing, against a baseline that only reads every file of the
// same tree, in the same run. Goal: at most 2x the plain read.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <base/files.h>

#include "kavrik_tools/tools/search_files.h"
#include "scratch_dir.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

struct SearchTree {
  bench::ScratchDir dir{"search_files"};
  std::filesystem::path root = dir / "tree";

  SearchTree() {
    std::string text;
    for (int line = 0; line < 40; ++line) {
      text += "    let value_" + std::to_string(line) + " = compute(input, " +
              std::to_string(line * 7) + "); // some ordinary source text\n";
    }
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::filesystem::path sub = root / ("dir" + std::to_string(folder));
      std::filesystem::create_directories(sub);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        std::ofstream(sub / ("file" + std::to_string(file) + ".rs")) << text;
      }
    }
  }
};

SearchTree& tree() {
  static SearchTree shared;
  return shared;
}

void BM_ReadEveryFileOfTheTree(benchmark::State& state) {
  const SearchTree& search_tree = tree();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(search_tree.root)) {
      if (entry.is_regular_file()) {
        bytes += base::readFile(entry.path())->size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_SearchFilesNoMatch(benchmark::State& state) {
  const SearchTree& search_tree = tree();
  for (auto _ : state) {
    std::string answer = kavrik::search_files_text(search_tree.root, "frobnicate\\(\\w+\\)");
    if (answer != "(no matches)") {
      state.SkipWithError("unexpected match");
    }
    benchmark::DoNotOptimize(answer);
  }
}

BENCHMARK(BM_ReadEveryFileOfTheTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFilesNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace
