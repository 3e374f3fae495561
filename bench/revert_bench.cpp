// Cost of revert taking back ten operations on five tables of 100,000 rows
// each (fields added, renamed and removed, an entity renamed, a unique
// index), beside the statements the revert runs on the record tables, run by
// themselves in one transaction. Every round starts from a copy of the same
// file, made untimed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"
#include "sql_recorder.h"

namespace {

using base::Json;
using corvanta::CorvantaApp;

// Measures a schema revert through the app and the same SQL replayed without it. revertFile
// prepares one folder, notes the version before the ten operations, and records on a copy what a
// revert executes. Both benchmarks call it before their loops, then open a new copy in each round
// through revertBenchCopy, because a reverted file has nothing left to take back. The prepared
// folder itself is only copied from once it is built.
constexpr const char* kRevertTables[] = {"alpha", "beta", "gamma", "delta", "epsilon"};

// A refused operation prints its message first, so the reason is on stderr before the caller
// aborts.
bool revertBenchApplied(CorvantaApp& app, const char* op, const Json& args) {
  const corvanta::OpResult result = app.applyOne(op, args, "human", std::nullopt);
  if (!result.ok) std::fprintf(stderr, "%s: %s\n", op, result.text.c_str());
  return result.ok;
}

struct RevertFile {
  bench::ScratchDir dir{"cv-revert-bench"};
  std::filesystem::path pristine;
  // The app's version after the fill and before the ten operations; the reverts pass it as
  // to_version.
  std::int64_t before = 0;
  // The SQL of one recorded revert, in the order it ran.
  std::vector<std::string> statements;
};

// Builds the file once: five masters with a text, a money and an integer
// field, 100,000 rows each, then the ten operations the revert takes back.
const RevertFile& revertFile() {
  static const RevertFile* made = [] {
    auto* file = new RevertFile;
    file->pristine = file->dir / "pristine";
    {
      // The enclosing block destroys this app before the folder is copied, so the copy is not
      // taken from a file still in use.
      auto app = CorvantaApp::open(file->pristine.string());
      for (const char* table : kRevertTables) {
        const bool ok =
            revertBenchApplied(*app, "set_entity", Json{{"name", table}, {"kind", "master"}}) &&
            revertBenchApplied(*app, "set_field",
                               Json{{"entity", table}, {"name", "code"}, {"type", "text"}}) &&
            revertBenchApplied(*app, "set_field",
                               Json{{"entity", table}, {"name", "amount"}, {"type", "money"}}) &&
            revertBenchApplied(*app, "set_field",
                               Json{{"entity", table}, {"name", "rank"}, {"type", "integer"}});
        if (!ok) std::abort();
        corvanta::internals::appDatabase(*app).exec("BEGIN");
        // The column name comes with the master entity; the other three were added above. Row 100
        // becomes 'name 100', 'C100', 1000, 3. Codes differ from row to row, which the unique
        // setting on delta.code below depends on.
        corvanta::internals::appDatabase(*app).exec(
            std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                        "n WHERE i < 100000) INSERT INTO \"") +
            table +
            "\" (id, name, code, amount, rank) "
            "SELECT i, 'name ' || i, 'C' || i, i * 10, i % 97 FROM n");
        corvanta::internals::appDatabase(*app).exec("COMMIT");
      }
      file->before = app->version();
      // Each table gets two operations, and their order matters: the last one addresses gamma by
      // its new name, gadget. The two removals hit columns that hold 100,000 values, so the revert
      // has data to bring back.
      const std::pair<const char*, Json> ops[] = {
          {"set_field", Json{{"entity", "alpha"}, {"name", "note"}, {"type", "text"}}},
          {"rename", Json{{"name", "alpha.code"}, {"new_name", "ref_code"}}},
          {"set_field", Json{{"entity", "beta"}, {"name", "qty"}, {"type", "integer"}}},
          {"remove", Json{{"name", "beta.code"}}},
          {"rename", Json{{"name", "gamma"}, {"new_name", "gadget"}}},
          {"tune", Json{{"prop", "unique"}, {"name", "delta.code"}, {"value", "yes"}}},
          {"set_field", Json{{"entity", "epsilon"}, {"name", "due"}, {"type", "date"}}},
          {"rename", Json{{"name", "epsilon.amount"}, {"new_name", "price"}}},
          {"remove", Json{{"name", "delta.amount"}}},
          {"set_field", Json{{"entity", "gadget"}, {"name", "flag"}, {"type", "boolean"}}},
      };
      for (const auto& [op, args] : ops) {
        if (!revertBenchApplied(*app, op, args)) std::abort();
      }
    }
    // One revert on a copy, recorded, gives the baseline's statements.
    const std::filesystem::path probe = file->dir / "probe";
    std::filesystem::copy(file->pristine, probe, std::filesystem::copy_options::recursive);
    auto app = CorvantaApp::open(probe.string());
    // Attached after opening and before the revert, so the statements that open the file stay out
    // of the list. Being declared after the app, the recorder is destroyed before the database
    // handle it was given.
    bench::SqlRecorder recorder(corvanta::internals::appDatabase(*app).handle());
    if (!revertBenchApplied(*app, "revert", Json{{"to_version", file->before}})) std::abort();
    file->statements = recorder.statements();
    return file;
  }();
  return *made;
}

// A fresh copy of the file for one round.
std::unique_ptr<CorvantaApp> revertBenchCopy(const RevertFile& file, const std::string& name) {
  const std::filesystem::path copy = file.dir / name;
  // Both benchmarks reuse one folder name. Copying onto files left from the last round would fail,
  // so they go first; on the first round there is nothing to remove, which is no error. The app of
  // the previous round must be closed by then.
  std::filesystem::remove_all(copy);
  std::filesystem::copy(file.pristine, copy, std::filesystem::copy_options::recursive);
  return CorvantaApp::open(copy.string());
}

void BM_RevertTenOperations(benchmark::State& state) {
  const RevertFile& file = revertFile();
  for (auto _ : state) {
    state.PauseTiming();
    auto app = revertBenchCopy(file, "round");
    state.ResumeTiming();
    if (!revertBenchApplied(*app, "revert", Json{{"to_version", file.before}})) std::abort();
    state.PauseTiming();
    // Closes the app while the clock stands still. Left to the end of the loop body, the
    // destructor would run after ResumeTiming and count as revert time.
    app.reset();
    state.ResumeTiming();
  }
}
// The library picks an iteration count from timed work alone and would not see the cost of the
// copies; a fixed count keeps them at five.
BENCHMARK(BM_RevertTenOperations)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RevertRawSqlBaseline(benchmark::State& state) {
  const RevertFile& file = revertFile();
  for (auto _ : state) {
    state.PauseTiming();
    auto app = revertBenchCopy(file, "round");
    state.ResumeTiming();
    // The replay brings its own transaction, so the recorded list must hold no BEGIN: SQLite
    // refuses one inside another.
    corvanta::internals::appDatabase(*app).exec("BEGIN IMMEDIATE");
    // The recorded order has to be kept, since a later statement may use a table or column name
    // that an earlier one restored.
    for (const std::string& statement : file.statements)
      corvanta::internals::appDatabase(*app).exec(statement);
    corvanta::internals::appDatabase(*app).exec("COMMIT");
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
  // A plain count for the whole list, not divided by rounds; it shows how much SQL one revert
  // stands for.
  state.counters["statements"] = static_cast<double>(file.statements.size());
}
BENCHMARK(BM_RevertRawSqlBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
