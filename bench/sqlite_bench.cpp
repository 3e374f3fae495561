// The SQLite layer against raw sqlite3_* calls doing the same work, so that
// later benchmarks can report ratios against the database's own limit.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/sqlite.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)";
constexpr const char* kInsert = "INSERT INTO t (name, n) VALUES (?, ?)";
constexpr int kBatch = 10'000;

// The library may call a benchmark function several times to settle its iteration count; deleting
// the database and its WAL companions lets each call start with an empty table. The process id
// keeps concurrent runs apart.
std::string freshPath(const char* tag) {
  auto path = std::filesystem::temp_directory_path() /
              (std::string("vemilota-bench-") + tag + "-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  return path.string();
}

base::DatabaseOptions walOptions() {
  base::DatabaseOptions options;
  options.pragmas = {"journal_mode=WAL", "synchronous=NORMAL"};
  return options;
}

void LayerSingleInsertCommit(benchmark::State& state) {
  base::Database db(freshPath("layer1"), walOptions());
  db.exec(kSchema);
  auto insert = db.prepare(kInsert);
  std::int64_t i = 0;
  for (auto _ : state) {
    base::Transaction transaction(db);
    insert.bind(1, "row").bind(2, ++i).exec();
    transaction.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

sqlite3* openRaw(const char* tag) {
  sqlite3* db = nullptr;
  sqlite3_open(freshPath(tag).c_str(), &db);
  // Must match walOptions(), or the two sides would commit under different sync rules. With NORMAL
  // in WAL mode a commit does not wait for a sync; a checkpoint does.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  return db;
}

void RawSingleInsertCommit(benchmark::State& state) {
  sqlite3* db = openRaw("raw1");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, "row", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, ++i);
    sqlite3_step(insert);
    // A stepped statement must be reset before the next bind, which would otherwise fail with
    // SQLITE_MISUSE.
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Finalized first because sqlite3_close refuses with SQLITE_BUSY while a statement is open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void LayerBatchInsert(benchmark::State& state) {
  base::Database db(freshPath("layerN"), walOptions());
  db.exec(kSchema);
  auto insert = db.prepare(kInsert);
  for (auto _ : state) {
    base::Transaction transaction(db);
    for (int i = 0; i < kBatch; ++i) insert.bind(1, "row").bind(2, i).exec();
    transaction.commit();
  }
  // Counts rows, not transactions: 3 iterations report 30,000 items.
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void RawBatchInsert(benchmark::State& state) {
  sqlite3* db = openRaw("rawN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kBatch; ++i) {
      sqlite3_bind_text(insert, 1, "row", -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(LayerSingleInsertCommit);
BENCHMARK(RawSingleInsertCommit);
BENCHMARK(LayerBatchInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(RawBatchInsert)->Unit(benchmark::kMillisecond);
