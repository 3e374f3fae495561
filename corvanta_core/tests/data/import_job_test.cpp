// The import cut into slices: progress, the same outcome as the batch,
// cancelling, other writes held off while it runs, and failures.

#include "corvanta_core/data/import_job.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/run_loop.h"
#include "base/sqlite.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

constexpr const char* kCustomers =
    "name,email\nAcme,a@acme.com\nBolt,b@bolt.com\nCora,c@cora.com\nDale,\nEve,e@eve.com\n";
constexpr const char* kSuppliers =
    "name,city,since\nAnn,Oslo,2024-01-02\nBen,Rome,2024-02-03\nCid,Oslo,2024-03-04\n"
    "Dot,Lima,2024-04-05\nEli,Rome,2024-05-06\n";

bool isHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The dump with what differs between any two runs masked: the records' time
// stamps that SQLite gives (its own clock) and their random identities.
std::string masked(const std::string& dump) {
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    const std::size_t open = dump.find('"', at);
    const std::size_t close = open == std::string::npos ? open : dump.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string_view quoted(dump.data() + open + 1, close - open - 1);
    out.append(dump, at, open + 1 - at);
    if (quoted.size() == 32 && isHex(quoted)) {
      out += "<uid>";
    } else if (quoted.size() == 24 && quoted[10] == 'T' && quoted.back() == 'Z') {
      out += "<time>";
    } else {
      out += quoted;
    }
    out += '"';
    at = close + 1;
  }
  return out + dump.substr(std::min(at, dump.size()));
}

class ImportJobTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    insert("region", "name", "'North'");
    insert("customer", "name, email", "'Acme', 'info@acme.com'");
    insert("customer", "name, email", "'Bolt', NULL");
    // Opened again, the engine syncs its indexes at boot, as the copies of
    // batchOnCopy() will: both start from one state.
    _app.reset();
    _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  }

  // Slices of two rows, the time never read as over.
  static ImportJobOptions twoRows() {
    ImportJobOptions options;
    options.sliceRows = 2;
    options.chunkRows = 1;
    return options;
  }

  std::unique_ptr<ImportJob> start(const Json& args) {
    return ImportJob::start(*_app, args, "import customers.csv", twoRows());
  }

  // What a job that leaves nothing leaves as it was.
  struct Untouched {
    std::string dump;
    std::int64_t loaded;
    std::size_t turns;
  };
  Untouched untouched() { return {dump(), _app->loadedVersion(), _app->turns().size()}; }
  void expectUntouched(const Untouched& was) {
    EXPECT_TRUE(dump() == was.dump);
    EXPECT_EQ(_app->loadedVersion(), was.loaded);
    EXPECT_EQ(_app->turns().size(), was.turns);
  }

  // The job driven to its end, each statement lent to its thread waited
  // for; answers (rows done, rows total) per step.
  static std::vector<std::pair<std::size_t, std::size_t>> finish(ImportJob& job) {
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    for (int turns = 0; job.step() && turns < 100; ++turns) {
      seen.emplace_back(job.rowsDone(), job.rowsTotal());
      job.waitLent();
    }
    return seen;
  }

  // What the batch of the one operation gives over a copy of the app as it
  // is now: its result and the dump after it.
  std::pair<BatchResult, std::string> batchOnCopy(const Json& args) {
    const std::string copy = _root + "/copy.vemilota";
    std::filesystem::create_directories(copy);
    internals::appDatabase(*_app).exec("VACUUM INTO '" + copy + "/app.db'");
    std::unique_ptr<CorvantaApp> other = CorvantaApp::open(copy, EngineOptions{&_clock});
    std::swap(_app, other);
    BatchResult batch = _app->applyAll({OpCall{"import_csv", args}}, "import customers.csv");
    std::string after = masked(dump());
    std::swap(_app, other);
    return {std::move(batch), std::move(after)};
  }
};

struct JobCase {
  const char* label;
  const char* file;
  const char* text;
  Json args;
  const char* result;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
};

class JobCases : public ImportJobTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(JobCases, SlicesShowProgressAndEndAsTheBatchDoes) {
  const JobCase& c = GetParam();
  Json args = c.args;
  args["path"] = writeFile(c.file, c.text);
  const auto [batch, batchDump] = batchOnCopy(args);
  std::unique_ptr<ImportJob> job = start(args);
  ASSERT_TRUE(job->running());
  EXPECT_EQ(job->rowsDone(), 0u);
  EXPECT_EQ(job->rowsTotal(), 5u);
  EXPECT_EQ(finish(*job), c.progress);
  EXPECT_FALSE(job->running());
  EXPECT_FALSE(job->cancelled());
  ASSERT_EQ(job->result().results.size(), 1u);
  EXPECT_FALSE(job->result().failedAt.has_value());
  const OpResult& result = job->result().results.front();
  EXPECT_EQ(result.text, c.result);
  EXPECT_EQ(result.text, batch.results.front().text);
  EXPECT_EQ(result.notes, batch.results.front().notes);
  EXPECT_EQ(masked(dump()), batchDump);
  EXPECT_EQ(_app->loadedVersion(), _app->version());
  // The turn is the person's and History can take it back.
  ASSERT_FALSE(_app->turns().empty());
  EXPECT_EQ(_app->whyNotUndo(_app->turns().back().id), std::nullopt);
}

// The last slice saves the last row and lends the rows' closing to the
// job's thread; the step after it finishes them and lends the commit.
const std::vector<std::pair<std::size_t, std::size_t>> kFiveRows = {{2, 5}, {4, 5}, {5, 5}, {5, 5}};

INSTANTIATE_TEST_SUITE_P(
    Import, JobCases,
    ::testing::Values(
        JobCase{"new_entity", "suppliers.csv", kSuppliers, Json::object(),
                "ok imported 5 suppliers from suppliers.csv: supplier [master] name*, city, "
                "since:date",
                kFiveRows},
        JobCase{"update", "customers.csv", kCustomers, Json{{"existing", "update"}},
                "ok imported customers.csv into customer: 3 added, 2 updated", kFiveRows},
        JobCase{"skip", "customers.csv", kCustomers, Json{{"existing", "skip"}},
                "ok imported customers.csv into customer: 3 added, 2 already there", kFiveRows},
        JobCase{"add_again", "customers.csv", kCustomers, Json{{"existing", "add"}},
                "ok imported customers.csv into customer: 5 added", kFiveRows}),
    [](const auto& info) { return std::string(info.param.label); });

// A slice whose time is up at once saves one chunk; closing the rows,
// finishing them and the commit take a step each.
TEST_F(ImportJobTest, ASliceEndsWhenItsTimeIsUp) {
  ImportJobOptions options;
  options.sliceTime = std::chrono::milliseconds(0);
  options.chunkRows = 2;
  std::unique_ptr<ImportJob> job = ImportJob::start(
      *_app, Json{{"path", writeFile("suppliers.csv", kSuppliers)}}, "import", options);
  EXPECT_EQ(finish(*job), (std::vector<std::pair<std::size_t, std::size_t>>{
                              {2, 5}, {4, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}}));
  EXPECT_TRUE(job->result().results.front().ok);
  EXPECT_EQ(Records(*_app).list("supplier").size(), 5u);
}

TEST_F(ImportJobTest, CancelMidWayOrDroppingTheJobLeavesNothing) {
  const Json newEntity{{"path", writeFile("suppliers.csv", kSuppliers)}};
  const Json update{{"path", writeFile("customers.csv", kCustomers)}};
  const std::string before = dump();
  for (const Json& args : {newEntity, update}) {
    const std::uint64_t generation = _app->modelGeneration();
    const std::int64_t loaded = _app->loadedVersion();
    std::unique_ptr<ImportJob> job = start(args);
    ASSERT_TRUE(job->step());
    EXPECT_EQ(job->rowsDone(), 2u);
    // Between the slices the engine shows the model from before the job.
    EXPECT_EQ(_app->model().entity("supplier"), nullptr);
    _app->refresh();
    EXPECT_EQ(_app->model().entity("supplier"), nullptr);
    EXPECT_EQ(_app->loadedVersion(), loaded);
    job->cancel();
    EXPECT_GT(_app->modelGeneration(), generation);
    EXPECT_TRUE(job->cancelled());
    EXPECT_FALSE(job->step());
    EXPECT_TRUE(dump() == before);
    EXPECT_EQ(_app->model().entity("supplier"), nullptr);

    job = start(args);
    ASSERT_TRUE(job->step());
    job.reset();
    EXPECT_TRUE(dump() == before);
  }
  // The app takes writes again.
  EXPECT_TRUE(run("import_csv", update).ok);
}

// Per step: whether the work before the rows went on, and the rows done.
using Steps = std::vector<std::pair<bool, std::size_t>>;

// Steps whose time is up at once, records and rows taken one at a time.
ImportJobOptions oneAtATime() {
  ImportJobOptions options;
  options.sliceTime = std::chrono::milliseconds(0);
  options.chunkRecords = 1;
  return options;
}

Steps stepsOf(ImportJob& job) {
  Steps seen{{job.preparing(), job.rowsDone()}};
  for (int turns = 0; job.step() && turns < 100; ++turns) {
    seen.emplace_back(job.preparing(), job.rowsDone());
    job.waitLent();
  }
  return seen;
}

// Into an entity with records: the two customers there are read and the
// file's five rows counted in steps before the first row, and the tables
// of the rows matched let go in steps after the last; the outcome is the
// batch's.
TEST_F(ImportJobTest, TheWorkBeforeAndAfterTheRowsGoesInSteps) {
  const Json args{{"path", writeFile("customers.csv", kCustomers)}, {"existing", "update"}};
  const auto [batch, batchDump] = batchOnCopy(args);
  std::unique_ptr<ImportJob> job =
      ImportJob::start(*_app, args, "import customers.csv", oneAtATime());
  // Each step does two chunks: its first, and one more that the time read
  // after the first lets go.
  EXPECT_EQ(stepsOf(*job), (Steps{{true, 0},
                                  // Acme and Bolt read.
                                  {true, 0},
                                  // None left: the rows set up, row 1 counted.
                                  {true, 0},
                                  // Rows 2 and 3 counted.
                                  {true, 0},
                                  // Rows 4 and 5 counted: done before any row.
                                  {false, 0},
                                  // The five rows in one chunk.
                                  {false, 5},
                                  // Closing them on the job's thread.
                                  {false, 5},
                                  // Finishing them, and the commit lent to
                                  // the job's thread (the matches let go
                                  // there after it), which the step after
                                  // it ends.
                                  {false, 5},
                                  {false, 5}}));
  EXPECT_FALSE(job->running());
  EXPECT_EQ(job->result().results.front().text, batch.results.front().text);
  EXPECT_EQ(job->result().results.front().notes, batch.results.front().notes);
  EXPECT_TRUE(masked(dump()) == batchDump);
}

// The work before the first row tells how far it is, so that a bar can move
// from the first step: the two customers there read, then the five rows
// counted, of seven in all.
TEST_F(ImportJobTest, TheWorkBeforeTheRowsTellsHowFarItIs) {
  const Json args{{"path", writeFile("customers.csv", kCustomers)}, {"existing", "update"}};
  std::unique_ptr<ImportJob> job =
      ImportJob::start(*_app, args, "import customers.csv", oneAtATime());
  std::vector<std::size_t> done{job->prepareDone()};
  EXPECT_EQ(job->prepareTotal(), 7u);
  while (job->step() && job->preparing()) {
    EXPECT_EQ(job->prepareTotal(), 7u);
    done.push_back(job->prepareDone());
  }
  EXPECT_EQ(done, (std::vector<std::size_t>{0, 2, 3, 5}));
  EXPECT_EQ(job->prepareTotal(), 0u);
}

// A new entity has nothing to read before its rows: its first step saves
// rows, as a job with the records' work done in no time does.
TEST_F(ImportJobTest, ANewEntityStartsWithItsRows) {
  std::unique_ptr<ImportJob> job = ImportJob::start(
      *_app, Json{{"path", writeFile("suppliers.csv", kSuppliers)}}, "import", oneAtATime());
  ASSERT_TRUE(job->step());
  EXPECT_FALSE(job->preparing());
  EXPECT_EQ(job->rowsDone(), 5u);
}

TEST_F(ImportJobTest, CancelWhileTheRecordsAreReadLeavesNothing) {
  const Json args{{"path", writeFile("customers.csv", kCustomers)}, {"existing", "update"}};
  const Untouched before = untouched();
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped);
    std::unique_ptr<ImportJob> job = ImportJob::start(*_app, args, "import", oneAtATime());
    ASSERT_TRUE(job->step());
    ASSERT_TRUE(job->preparing());
    EXPECT_EQ(job->rowsDone(), 0u);
    if (dropped) {
      job.reset();
    } else {
      job->cancel();
      EXPECT_TRUE(job->cancelled());
      EXPECT_FALSE(job->preparing());
      EXPECT_FALSE(job->step());
    }
    expectUntouched(before);
  }
  EXPECT_TRUE(run("import_csv", args).ok);
  EXPECT_EQ(Records(*_app).list("customer").size(), 5u);
}

TEST_F(ImportJobTest, OtherWritesAreBusyWhileTheJobRunsAndItStillCommits) {
  const Json args{{"path", writeFile("customers.csv", kCustomers)}};
  const auto [batch, batchDump] = batchOnCopy(args);
  std::unique_ptr<CorvantaApp> reader = CorvantaApp::openReading(_folder, EngineOptions{&_clock});
  std::unique_ptr<ImportJob> job = start(args);
  ASSERT_TRUE(job->step());

  const std::string busy = "error busy: the app is busy: an import is running";
  BatchResult other = _app->applyAll(
      {OpCall{"set_field", Json{{"entity", "customer"}, {"name", "phone"}, {"type", "text"}}}});
  ASSERT_EQ(other.results.size(), 1u);
  EXPECT_EQ(other.results.front().text, busy);
  EXPECT_EQ(
      _app->applyOne("set_field", Json{{"entity", "customer"}, {"name", "phone"}, {"type", "text"}},
                     "human", std::nullopt)
          .text,
      busy);
  ASSERT_EQ(_app->previewAll({OpCall{"find", Json{{"entity", "customer"}}}}).size(), 1u);
  EXPECT_EQ(ImportJob::start(*_app, args, "again")->result().results.front().text, busy);
  Records records(*_app);
  try {
    records.save("customer", Json{{"name", "Zed"}});
    ADD_FAILURE() << "a record was saved into the open import";
  } catch (const base::SqliteError& error) {
    EXPECT_TRUE(error.isBusy());
    EXPECT_STREQ(error.what(), "an import is running");
  }
  EXPECT_THROW(_app->beginTurn(std::nullopt, "chat", std::nullopt), base::SqliteError);
  EXPECT_FALSE(_app->idleTurn());
  // Another connection sees the customers from before the import.
  EXPECT_EQ(Records(*reader).list("customer").size(), 2u);

  finish(*job);
  EXPECT_EQ(job->result().results.front().text, batch.results.front().text);
  EXPECT_TRUE(masked(dump()) == batchDump);
  EXPECT_EQ(Records(*reader).list("customer").size(), 5u);
  EXPECT_TRUE(
      _app->applyAll({OpCall{"set_field",
                             Json{{"entity", "customer"}, {"name", "phone"}, {"type", "text"}}}})
          .results.front()
          .ok);
}

TEST_F(ImportJobTest, AnotherEngineOnTheFolderOpensReadsAndIsToldBusyAtOnceWhileTheJobRuns) {
  const Json args{{"path", writeFile("customers.csv", kCustomers)}};
  const Json phone{{"entity", "customer"}, {"name", "phone"}, {"type", "text"}};
  std::unique_ptr<ImportJob> job = start(args);
  ASSERT_TRUE(job->step());
  // As the companion server starts beside the window: it opens without
  // waiting for the job's lock and reads what was committed before it.
  std::unique_ptr<CorvantaApp> other = CorvantaApp::open(_folder, EngineOptions{&_clock});
  EXPECT_TRUE(other->importRunning());
  EXPECT_TRUE(_app->importRunning());
  EXPECT_EQ(Records(*other).list("customer").size(), 2u);
  const std::string elsewhere =
      "an import is running in the app; the call can be made again when it has ended";
  EXPECT_EQ(other->applyAll({OpCall{"set_field", phone}}).results.front().text,
            "error busy: the app is busy: " + elsewhere);
  try {
    Records(*other).save("customer", Json{{"name", "Zed"}});
    ADD_FAILURE() << "a record was saved beside the open import";
  } catch (const base::SqliteError& error) {
    EXPECT_TRUE(error.isBusy());
    EXPECT_EQ(error.what(), elsewhere);
  }
  EXPECT_THROW(other->beginTurn(std::nullopt, "chat", std::nullopt), base::SqliteError);

  finish(*job);
  ASSERT_TRUE(job->result().results.front().ok);
  EXPECT_FALSE(other->importRunning());
  EXPECT_EQ(Records(*other).list("customer").size(), 5u);
  EXPECT_TRUE(other->applyAll({OpCall{"set_field", phone}}).results.front().ok);
}

TEST_F(ImportJobTest, ACancelledOrDroppedJobLeavesNoOneTheImportToWaitFor) {
  const Json args{{"path", writeFile("customers.csv", kCustomers)}};
  std::unique_ptr<CorvantaApp> other = CorvantaApp::open(_folder, EngineOptions{&_clock});
  for (const bool cancel : {true, false}) {
    std::unique_ptr<ImportJob> job = start(args);
    ASSERT_TRUE(job->step());
    ASSERT_TRUE(other->importRunning());
    if (cancel) {
      job->cancel();
    } else {
      job.reset();
    }
    EXPECT_FALSE(other->importRunning()) << cancel;
    EXPECT_FALSE(_app->importRunning()) << cancel;
    EXPECT_NO_THROW(Records(*other).save("customer", Json{{"name", cancel ? "Yan" : "Zed"}}));
    EXPECT_NO_THROW(Records(*_app).save("customer", Json{{"name", cancel ? "Yun" : "Zoe"}}));
  }
}

TEST_F(ImportJobTest, AFailureAfterTheRowsRollsBackAsTheBatchDoes) {
  // No row names an invoice that could be saved: every one is refused.
  const Json args{{"path", writeFile("invoices.csv",
                                     "number,date\nx1,2024-03-01\nx2,2024-03-02\nx3,2024-03-03\n"
                                     "x4,2024-03-04\nx5,2024-03-05\n")}};
  const auto [batch, batchDump] = batchOnCopy(args);
  ASSERT_TRUE(batch.failedAt.has_value());
  const std::string before = dump();
  std::unique_ptr<ImportJob> job = start(args);
  finish(*job);
  EXPECT_FALSE(job->running());
  EXPECT_FALSE(job->cancelled());
  ASSERT_EQ(job->result().results.size(), 1u);
  EXPECT_EQ(job->result().failedAt, std::optional<std::size_t>(0));
  EXPECT_EQ(job->result().results.front().text, batch.results.front().text);
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(masked(dump()), batchDump);
}

TEST_F(ImportJobTest, AFileThatCannotBeImportedFailsAtStart) {
  const std::string before = dump();
  std::unique_ptr<ImportJob> job =
      start(Json{{"path", writeFile("customers.csv", "name,email\n")}});
  EXPECT_FALSE(job->running());
  EXPECT_EQ(job->rowsTotal(), 0u);
  ASSERT_EQ(job->result().results.size(), 1u);
  EXPECT_EQ(job->result().results.front().text, "error bad_csv: the file has a header and no rows");
  EXPECT_TRUE(dump() == before);
  EXPECT_TRUE(run("import_csv", Json{{"path", writeFile("c.csv", kCustomers)}}).ok);
}

// Holds the job's thread before a lent statement until the test opens it.
class Gate {
 public:
  // The job's hook: tells that it came, then waits to be let through.
  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(_mutex);
      ++_arrived;
      _changed.notify_all();
      _changed.wait(lock, [&] { return _open >= _arrived; });
    };
  }
  // Returns once the job's thread waits at the gate for the `n`th time.
  void awaitArrival(int n) {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _arrived >= n; });
  }
  // Lets the waiting statement through.
  void letThrough() {
    std::lock_guard lock(_mutex);
    ++_open;
    _changed.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  int _arrived = 0;
  int _open = 0;
};

// Steps until the job lends a statement to its thread afresh, one lent
// before it waited for.
void stepUntilLent(ImportJob& job) {
  job.waitLent();
  ASSERT_TRUE(job.step());
  for (int turns = 0; !job.waiting() && turns < 100; ++turns) ASSERT_TRUE(job.step());
  ASSERT_TRUE(job.waiting());
}

// While the job's thread has the connection, the store and the engine
// answer on the GUI thread from what they hold: the poll and a change
// notice read nothing, the model and version are those from before the
// job, a write is busy as between the slices, and a read through the
// connection is told busy instead of touching it. Both lent statements (the
// rows' closing and the commit) are held so.
TEST_F(ImportJobTest, CallsOnTheGuiThreadWhileAStatementIsLentAnswerWithoutTheConnection) {
  const Json args{{"path", writeFile("suppliers.csv", kSuppliers)}};
  base::RunLoop loop(_clock);
  std::unique_ptr<AppStore> store = AppStore::open(_folder, loop, {.engine = {&_clock}});
  int notices = 0;
  store->listen([&notices] { ++notices; });
  CorvantaApp& app = store->app();
  const std::int64_t version = app.version();
  Gate gate;
  ImportJobOptions options = twoRows();
  options.onLent = gate.hook();
  std::unique_ptr<ImportJob> job = ImportJob::start(app, args, "import suppliers.csv", options);
  for (int lent = 1; lent <= 2; ++lent) {
    SCOPED_TRACE(lent);
    stepUntilLent(*job);
    gate.awaitArrival(lent);
    EXPECT_TRUE(app.writerLent());
    EXPECT_EQ(lent == 2, job->committing());
    const std::int64_t changes = store->changes();
    store->pollOnce();
    store->changed();
    EXPECT_EQ(store->changes(), changes);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(store->model().entity("supplier"), nullptr);
    EXPECT_EQ(app.version(), version);
    EXPECT_EQ(app.loadedVersion(), version);
    EXPECT_FALSE(app.idleTurn());
    EXPECT_EQ(app.applyAll({OpCall{"find", Json{{"entity", "customer"}}}}).results.front().text,
              "error busy: the app is busy: an import is running");
    try {
      store->records().list("customer");
      ADD_FAILURE() << "the lent connection was read on the GUI thread";
    } catch (const base::SqliteError& error) {
      EXPECT_TRUE(error.isBusy());
      EXPECT_STREQ(error.what(), "an import is running");
    }
    // The step answers at once that work remains.
    EXPECT_TRUE(job->step());
    EXPECT_TRUE(job->waiting());
    gate.letThrough();
  }
  finish(*job);
  EXPECT_FALSE(app.writerLent());
  ASSERT_TRUE(job->result().results.front().ok) << job->result().results.front().text;
  store->pollOnce();
  EXPECT_NE(store->model().entity("supplier"), nullptr);
  EXPECT_EQ(store->records().list("supplier").size(), 5u);
  EXPECT_GT(app.version(), version);
  EXPECT_EQ(app.loadedVersion(), app.version());
}

// Cancel while the rows' closing runs on the job's thread asks it to stop;
// the step after it has ended (or the job's destruction) takes everything
// back on the GUI thread. Once the commit has begun, Cancel does nothing and
// the import ends committed.
TEST_F(ImportJobTest, CancelWhileAStatementIsLentLeavesNothingOnceItHasEnded) {
  const Json newEntity{{"path", writeFile("suppliers.csv", kSuppliers)}};
  const Json update{{"path", writeFile("customers.csv", kCustomers)}, {"existing", "update"}};
  const Untouched before = untouched();
  for (const Json* args : {&newEntity, &update}) {
    for (const bool dropped : {false, true}) {
      SCOPED_TRACE(args->dump() + (dropped ? " dropped" : " cancelled"));
      Gate gate;
      ImportJobOptions options = twoRows();
      options.onLent = gate.hook();
      std::unique_ptr<ImportJob> job = ImportJob::start(*_app, *args, "import", options);
      stepUntilLent(*job);
      gate.awaitArrival(1);
      job->cancel();
      EXPECT_TRUE(job->running());
      EXPECT_TRUE(job->step());
      gate.letThrough();
      if (dropped) {
        job.reset();
      } else {
        job->waitLent();
        EXPECT_FALSE(job->step());
        EXPECT_TRUE(job->cancelled());
        EXPECT_FALSE(job->waiting());
      }
      EXPECT_FALSE(_app->writerLent());
      EXPECT_FALSE(_app->importRunning());
      expectUntouched(before);
    }
  }
  Gate gate;
  ImportJobOptions options = twoRows();
  options.onLent = gate.hook();
  std::unique_ptr<ImportJob> job = ImportJob::start(*_app, newEntity, "import", options);
  stepUntilLent(*job);
  gate.letThrough();
  stepUntilLent(*job);
  ASSERT_TRUE(job->committing());
  job->cancel();
  gate.letThrough();
  job->waitLent();
  EXPECT_FALSE(job->step());
  EXPECT_FALSE(job->cancelled());
  EXPECT_TRUE(job->result().results.front().ok);
  EXPECT_EQ(Records(*_app).list("supplier").size(), 5u);
}

struct LentFailure {
  const char* label;
  // Which lent statement fails: the rows' closing (1) or the commit (2).
  int lent;
  // The failure is the operation's (its result), or else passes up.
  bool operation;
  // What the job's failure says.
  const char* text;
};

class LentFailures : public ImportJobTest, public ::testing::WithParamInterface<LentFailure> {};

// A failure on the job's thread is the job's, with its text, as the same
// failure on the GUI thread would be: the operation's becomes the result,
// any other passes up from the step; either way nothing of the import stays.
TEST_P(LentFailures, AFailureOnTheJobsThreadIsTheJobsFailure) {
  const LentFailure& c = GetParam();
  const Untouched before = untouched();
  int lent = 0;
  ImportJobOptions options = twoRows();
  options.onLent = [&] {
    if (++lent != c.lent) return;
    if (c.operation) throw OpError(OpErrorCode::Refused, "the rows could not be closed");
    // The commit's failure as SQLite gives it.
    if (c.lent == 2) throw base::SqliteError(SQLITE_FULL, "database or disk is full");
    // What the rows' closing itself meets: the table of their events gone.
    internals::appDatabase(*_app).exec("DROP TABLE _cv_events");
  };
  std::unique_ptr<ImportJob> job = ImportJob::start(
      *_app, Json{{"path", writeFile("suppliers.csv", kSuppliers)}}, "import", options);
  if (c.operation) {
    finish(*job);
    ASSERT_EQ(job->result().results.size(), 1u);
    EXPECT_EQ(job->result().failedAt, std::optional<std::size_t>(0));
    EXPECT_EQ(job->result().results.front().text, c.text);
  } else {
    try {
      finish(*job);
      ADD_FAILURE() << "the failure on the job's thread was lost";
    } catch (const base::SqliteError& error) {
      EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
    }
    EXPECT_TRUE(job->cancelled());
  }
  EXPECT_FALSE(job->running());
  EXPECT_FALSE(_app->writerLent());
  expectUntouched(before);
  EXPECT_EQ(_app->model().entity("supplier"), nullptr);
  EXPECT_TRUE(run("import_csv", Json{{"path", writeFile("c.csv", kCustomers)}}).ok);
}

INSTANTIATE_TEST_SUITE_P(
    Import, LentFailures,
    ::testing::Values(LentFailure{"closing_refused", 1, true,
                                  "error refused: the rows could not be closed"},
                      LentFailure{"closing_sql", 1, false, "no such table: _cv_events"},
                      LentFailure{"commit_sql", 2, false, "database or disk is full"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvanta::testing
