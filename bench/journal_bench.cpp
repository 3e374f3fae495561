// Event journal throughput: one-event appends beside raw SQLite single-row
// commits with the same pragmas and row shape, 100-event batches, and the
// replay of 10,000 events.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/event.h"
#include "chronikel/event_registry.h"
#include "chronikel/sqlite_event_store.h"
#include "scratch_dir.h"

namespace {

using chronikel::Event;
using chronikel::EventPtr;
using chronikel::ValueMap;

class Recorded final : public Event {
 public:
  explicit Recorded(std::int64_t n, Fields fields = {}) : Event(std::move(fields)), _n(n) {}
  std::string typeName() const override { return "Recorded"; }
  ValueMap toMap() const override {
    ValueMap map = Event::toMap();
    map.set("nodeId", "node-17");
    map.set("n", _n);
    return map;
  }
  static EventPtr fromMap(const ValueMap& map) {
    return std::make_shared<Recorded>(map.find("n")->asInt(), baseFieldsFromMap(map));
  }

 private:
  std::int64_t _n;
};

chronikel::EventRegistry registry() {
  chronikel::EventRegistry r;
  r.registerType("Recorded", &Recorded::fromMap);
  return r;
}

// A store on a journal file in a fresh folder.
struct OpenJournal {
  bench::ScratchDir dir{"journal-bench"};
  const std::filesystem::path file = dir / "journal.sqlite";
  base::SystemClock clock;
  const chronikel::EventRegistry reg = registry();
  std::unique_ptr<chronikel::SqliteEventStore> store =
      chronikel::SqliteEventStore::open(file, reg, clock);
};

// 100 events numbered from `first`.
std::vector<EventPtr> batchFrom(std::int64_t first) {
  std::vector<EventPtr> batch;
  batch.reserve(100);
  for (int i = 0; i < 100; ++i) batch.push_back(std::make_shared<Recorded>(first + i));
  return batch;
}

void BM_RawSqliteSingleRowCommit(benchmark::State& state) {
  // The store creates the same schema and pragmas; the raw loop then writes
  // rows of the same shape through its own connection.
  OpenJournal journal;
  journal.store->close();
  base::Database db(journal.file.string());
  db.exec("PRAGMA busy_timeout = 5000");
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  const Recorded sample(0);
  const base::Blob payload = chronikel::CborSerializer::serializeEvent(sample);
  const base::Blob metadata{0xa0};
  base::Statement begin(db, "BEGIN IMMEDIATE");
  base::Statement commit(db, "COMMIT");
  base::Statement insert(db,
                         "INSERT INTO events (persistence_id, sequence_number, event_type, "
                         "event_id, timestamp, schema_version, payload, metadata) VALUES (?, ?, ?, "
                         "?, ?, ?, ?, ?)");
  std::int64_t sequence = 0;
  for (auto _ : state) {
    begin.exec();
    insert.bind(1, "run-1").bind(2, ++sequence).bind(3, "Recorded").bind(4, sample.eventId());
    insert.bind(5, sequence).bind(6, 1).bind(7, payload).bind(8, metadata);
    insert.exec();
    commit.exec();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSqliteSingleRowCommit);

void BM_PersistOneEvent(benchmark::State& state) {
  OpenJournal journal;
  std::int64_t head = 0;
  for (auto _ : state) {
    journal.store->persistEvents("run-1", {std::make_shared<Recorded>(head)}, head);
    ++head;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersistOneEvent);

void BM_Persist100EventBatch(benchmark::State& state) {
  OpenJournal journal;
  std::int64_t head = 0;
  for (auto _ : state) {
    journal.store->persistEvents("run-1", batchFrom(head), head);
    head += 100;
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Persist100EventBatch);

void BM_Replay10000Events(benchmark::State& state) {
  OpenJournal journal;
  for (std::int64_t head = 0; head < 10000; head += 100) {
    journal.store->persistEvents("run-1", batchFrom(head), head);
  }
  for (auto _ : state) {
    auto events = journal.store->getEvents("run-1", 0);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Replay10000Events)->Unit(benchmark::kMillisecond);

}  // namespace
