// Event journal throughput: one-event appends beside raw SQLite single-row
// commits with the same pragmas and row shape, 100-event batches, and the
// replay of 10,000 events. The *VsRaw benchmarks time the journal and the raw
// SQLite work it stands on in the same iterations and print their ratio as a
// counter, so that a busy machine moves both sides alike.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "chronikel/cbor_item.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/cbor_values.h"
#include "chronikel/event.h"
#include "chronikel/event_registry.h"
#include "chronikel/sqlite_event_store.h"
#include "scratch_dir.h"

namespace {

using chronikel::Event;
using chronikel::EventPtr;
using chronikel::ValueMap;

// The event every benchmark here stores. toMap writes the base fields, a constant "nodeId" and the
// counter; fromMap rebuilds the event from the base fields and "n" alone, so "nodeId" only adds
// bytes to the payload.
class Recorded final : public Event {
 public:
  explicit Recorded(std::int64_t n, Fields fields = {}) : Event(std::move(fields)), _n(n) {}
  // registry() registers this same name and the raw inserts bind it as event_type, so a rename has
  // to reach all of them.
  std::string typeName() const override { return "Recorded"; }
  ValueMap toMap() const override {
    ValueMap map = Event::toMap();
    map.set("nodeId", "node-17");
    map.set("n", _n);
    return map;
  }
  // Expects a map shaped by toMap: "n" must be present as an integer.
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
  // Members are initialised in this order and destroyed in reverse: file is built from dir, open
  // needs file, reg and clock, and the store goes before the folder object does.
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
  // batchFrom(200) holds the numbers 200 to 299. Callers advance their head by the same 100.
  for (int i = 0; i < 100; ++i) batch.push_back(std::make_shared<Recorded>(first + i));
  return batch;
}

void BM_RawSqliteSingleRowCommit(benchmark::State& state) {
  // The store creates the same schema and pragmas; the raw loop then writes
  // rows of the same shape through its own connection.
  OpenJournal journal;
  // Only the file with its schema is needed from here on, but journal stays in scope so that its
  // folder object outlives db.
  journal.store->close();
  base::Database db(journal.file.string());
  db.exec("PRAGMA busy_timeout = 5000");
  db.exec("PRAGMA journal_mode = WAL");
  // In WAL mode NORMAL syncs at checkpoints rather than at each commit, so this setting largely
  // decides what a single-row commit costs.
  db.exec("PRAGMA synchronous = NORMAL");
  const Recorded sample(0);
  // Serialised once, before the loop, so the raw side times SQLite alone. Rows differ only in
  // sequence number and timestamp.
  const base::Blob payload = chronikel::CborSerializer::serializeEvent(sample);
  const base::Blob metadata{0xa0};
  // IMMEDIATE takes the write lock at the start instead of at the first insert. The three
  // statements are prepared once, which keeps SQL parsing out of the iterations.
  base::Statement begin(db, "BEGIN IMMEDIATE");
  base::Statement commit(db, "COMMIT");
  base::Statement insert(db,
                         "INSERT INTO events (persistence_id, sequence_number, event_type, "
                         "event_id, timestamp, schema_version, payload, metadata) VALUES (?, ?, ?, "
                         "?, ?, ?, ?, ?)");
  std::int64_t sequence = 0;
  for (auto _ : state) {
    begin.exec();
    // The first row gets sequence 1. The increment ends with this statement, so the next line
    // binds the same number again as the timestamp, with no clock read.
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
    // The event is built inside the timed loop, so its construction counts here, unlike in the raw
    // benchmark. head equals the number of events already stored: 0 on the first call, 1 on the
    // second.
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
  // Counts events, not batches, so the rate compares directly with the one-event benchmark.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Persist100EventBatch);

void BM_Replay10000Events(benchmark::State& state) {
  OpenJournal journal;
  // Fills the journal before timing starts: 100 batches, with head running from 0 to 9,900.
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

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The journal's time and the raw time of the same work, summed over the
// iterations, as counters: both in milliseconds per iteration, and their ratio.
void reportRatio(benchmark::State& state, double journalSeconds, double rawSeconds) {
  // Dividing by thousandths of the iteration count turns summed seconds into milliseconds each: 2
  // s over 50 iterations is 2 / 0.05 = 40 ms.
  const auto perIteration = static_cast<double>(state.iterations()) / 1000.0;
  state.counters["journal_ms"] = journalSeconds / perIteration;
  state.counters["raw_ms"] = rawSeconds / perIteration;
  // Above 1 the journal is slower than raw SQLite; 0 stands for no measured raw time.
  state.counters["ratio"] = rawSeconds > 0 ? journalSeconds / rawSeconds : 0;
}

// The store's insert as a raw statement on a second connection to the same file.
constexpr const char* kRawInsert =
    "INSERT INTO events (persistence_id, sequence_number, event_type, event_id, timestamp, "
    "schema_version, payload, metadata) VALUES (?, ?, ?, ?, ?, 1, ?, ?)";

// Creates no tables, so the file must already have been opened by a store.
base::Database rawConnection(const std::filesystem::path& file) {
  base::Database db(file.string());
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  return db;
}

void BM_ReplayVsRawRead(benchmark::State& state) {
  OpenJournal journal;
  for (std::int64_t head = 0; head < 10000; head += 100) {
    journal.store->persistEvents("run-1", batchFrom(head), head);
  }
  base::Database raw = rawConnection(journal.file);
  base::Statement select(raw,
                         "SELECT payload, event_type, event_id FROM events WHERE persistence_id = "
                         "? AND sequence_number > ? ORDER BY sequence_number");
  double journalSeconds = 0;
  double rawSeconds = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    // Sequence numbers above 0 are the whole stream, the same range getEvents is asked for below.
    select.bind(1, "run-1").bind(2, 0);
    while (select.step()) {
      const base::Blob payload = select.getBlob(0);
      const std::string type = select.getText(1);
      const std::string id = select.getText(2);
      // Summing the sizes, with the DoNotOptimize after the loop, gives each copied column a use,
      // so the reads cannot be optimised away.
      bytes += payload.size() + type.size() + id.size();
    }
    // SQLite refuses new bindings on a statement that was stepped to its end and not reset, so the
    // next iteration depends on this.
    select.reset();
    rawSeconds += secondsSince(start);
    start = Steady::now();
    auto events = journal.store->getEvents("run-1", 0);
    benchmark::DoNotOptimize(events.data());
    // events is still alive here, so freeing the replayed events is not part of the journal's
    // time.
    journalSeconds += secondsSince(start);
  }
  benchmark::DoNotOptimize(bytes);
  reportRatio(state, journalSeconds, rawSeconds);
  // Computed from the journal's seconds alone, because the library's own timing also covers the
  // raw read. With 50 iterations in 2 s it gives 10,000 * 50 / 2 = 250,000.
  state.counters["events_per_s"] =
      benchmark::Counter(10000.0 * static_cast<double>(state.iterations()) / journalSeconds);
}
BENCHMARK(BM_ReplayVsRawRead)->Unit(benchmark::kMillisecond);

void BM_Batch100VsRawTransaction(benchmark::State& state) {
  OpenJournal journal;
  base::Database raw = rawConnection(journal.file);
  base::Statement begin(raw, "BEGIN IMMEDIATE");
  base::Statement commit(raw, "COMMIT");
  base::Statement insert(raw, kRawInsert);
  const base::Blob metadata{0xa0};
  std::int64_t head = 0;
  std::int64_t rawHead = 0;
  double journalSeconds = 0;
  double rawSeconds = 0;
  for (auto _ : state) {
    // Events and payloads are made before the clock starts. The raw side then binds finished
    // bytes, while persistEvents gets the events themselves and any encoding it does counts as
    // journal time.
    const std::vector<EventPtr> batch = batchFrom(head);
    std::vector<base::Blob> payloads;
    payloads.reserve(batch.size());
    for (const EventPtr& event : batch) {
      payloads.push_back(chronikel::CborSerializer::serializeEvent(*event));
    }
    auto start = Steady::now();
    begin.exec();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // The raw rows go under their own persistence id, so their numbers cannot clash with those
      // of "run-1" while both streams grow equally in one table.
      insert.bind(1, "raw-1").bind(2, ++rawHead).bind(3, "Recorded").bind(4, batch[i]->eventId());
      // kRawInsert fixes schema_version at 1 in its text, so payload and metadata are parameters 6
      // and 7 here, not 7 and 8.
      insert.bind(5, rawHead).bind(6, payloads[i]).bind(7, metadata);
      insert.exec();
    }
    // Must come before persistEvents: SQLite allows one writer at a time, and an open transaction
    // on this connection would lock the journal out.
    commit.exec();
    rawSeconds += secondsSince(start);
    start = Steady::now();
    journal.store->persistEvents("run-1", batch, head);
    journalSeconds += secondsSince(start);
    head += 100;
  }
  reportRatio(state, journalSeconds, rawSeconds);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Batch100VsRawTransaction);

// A CBOR map of n text keys beside a list of the same n texts: decoding the
// map may cost its values, never a lookup per key that grows with the map.
void BM_CborMapVsListDecode(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  chronikel::ValueMap map;
  chronikel::ValueList list;
  map.reserve(static_cast<std::size_t>(n));
  list.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::string key = "key-" + std::to_string(i);
    // The list copies the key first, because the next line moves it into the map.
    list.emplace_back(key);
    map.set(std::move(key), i);
  }
  const base::Blob mapBytes = chronikel::encodeCbor(chronikel::CborValues::toCbor(map));
  const base::Blob listBytes = chronikel::encodeCbor(chronikel::CborValues::toCbor(list));
  double mapSeconds = 0;
  double listSeconds = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    // Both decoded values live until the iteration ends, so neither sum includes freeing them.
    chronikel::Value listValue = chronikel::CborValues::decodeValue(listBytes);
    benchmark::DoNotOptimize(listValue);
    listSeconds += secondsSince(start);
    start = Steady::now();
    chronikel::Value mapValue = chronikel::CborValues::decodeValue(mapBytes);
    benchmark::DoNotOptimize(mapValue);
    mapSeconds += secondsSince(start);
  }
  const auto perIteration = static_cast<double>(state.iterations()) / 1000.0;
  state.counters["map_ms"] = mapSeconds / perIteration;
  state.counters["list_ms"] = listSeconds / perIteration;
  state.counters["ratio"] = mapSeconds / listSeconds;
}
// Two sizes show how the ratio scales. It stays roughly level if the map decodes in linear time; a
// scan of earlier keys for each key would raise it about tenfold from 10,000 to 100,000.
BENCHMARK(BM_CborMapVsListDecode)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
