// The engine's life: opening an application folder (the engine tables of
// app.db, the model's first version and the index synchronisation at boot),
// refreshing the model, time stamps and closing.

#include "corvanta_core/engine/corvanta_app.h"

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/sqlite.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/outline/render.h"
#include "engine/import_lock.h"
#include "engine/search_index.h"
#include "engine/search_index_build.h"
#include "engine/write_hold.h"
#include "engine/write_log.h"
#include "messaging/message_tables.h"

namespace corvanta {
namespace {

constexpr const char* kImportRunning = "an import is running";
constexpr const char* kImportElsewhere =
    "an import is running in the app; the call can be made again when it has ended";

constexpr const char* kEngineTables[] = {
    "CREATE TABLE IF NOT EXISTS _cv_model (version INTEGER PRIMARY KEY, json TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS _cv_ops (seq INTEGER PRIMARY KEY, ts TEXT NOT NULL, turn TEXT, "
    "actor TEXT NOT NULL, op TEXT NOT NULL, args TEXT NOT NULL, model_version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS _cv_turns (id TEXT PRIMARY KEY, n INTEGER NOT NULL UNIQUE, "
    "started_at TEXT NOT NULL, ended_at TEXT, actor TEXT NOT NULL, prompt TEXT, model TEXT, "
    "session TEXT, stop TEXT)",
};

constexpr const char* kMoreEngineTables[] = {
    "CREATE TABLE IF NOT EXISTS _cv_asks (id INTEGER PRIMARY KEY, ts TEXT NOT NULL, turn TEXT, "
    "actor TEXT NOT NULL, op TEXT NOT NULL, args TEXT NOT NULL, message TEXT NOT NULL, "
    "answer TEXT, answered_at TEXT)",
    "CREATE TABLE IF NOT EXISTS _cv_layout (entity TEXT PRIMARY KEY, x REAL NOT NULL, "
    "y REAL NOT NULL)",
    "CREATE TABLE IF NOT EXISTS _cv_events (seq INTEGER PRIMARY KEY, ts TEXT NOT NULL, "
    "entity TEXT NOT NULL, record INTEGER NOT NULL, event TEXT NOT NULL, state TEXT, "
    "actor TEXT NOT NULL, fires INTEGER NOT NULL DEFAULT 1, done_at TEXT, "
    "depth INTEGER NOT NULL DEFAULT 0, chain TEXT)",
    "CREATE INDEX IF NOT EXISTS _cv_events_pending ON _cv_events (seq) WHERE done_at IS NULL",
    "CREATE TABLE IF NOT EXISTS _cv_chains (chain TEXT PRIMARY KEY, runs INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS _cv_steps_done (key TEXT PRIMARY KEY, ts TEXT NOT NULL, "
    "result TEXT)",
    // The text indexes being built on idle turns and how far each is
    // (engine/search_index_build.h).
    "CREATE TABLE IF NOT EXISTS _cv_search_builds (name TEXT PRIMARY KEY, done_through INTEGER)",
};

// Stores made before record events carried how deep in a chain of
// automations they were, and which chain, get the columns: every earlier
// event at depth 0, and in no chain (each starts one of its own).
void addEventColumn(base::Database& db, const char* name, const char* declaration) {
  base::Statement has =
      db.prepare("SELECT count(*) FROM pragma_table_info('_cv_events') WHERE name = ?");
  has.bind(1, name);
  has.step();
  if (has.getInt(0) == 0) {
    db.exec(std::string("ALTER TABLE _cv_events ADD COLUMN ") + name + " " + declaration);
  }
}

// "Shop Floor.vemilota/" and "Shop Floor.vemilota/." -> "Shop Floor".
std::string folderStem(const std::string& folder) {
  std::string path = std::filesystem::path(folder).lexically_normal().string();
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return std::filesystem::path(path).stem().string();
}

std::string modelNameFor(const std::string& folder) {
  std::string name = normaliseName(folderStem(folder));
  return isValidName(name) ? name : "app";
}

// The model stored as a version; a text that cannot be read stops the engine.
AppModel readStored(std::int64_t version, std::string_view json) {
  base::Result<AppModel> model = AppModel::fromJsonText(json);
  if (!model) {
    throw CorvantaError(
        fmt::format("model version {} cannot be read: {}", version, model.error().message));
  }
  return std::move(*model);
}

struct Loaded {
  AppModel model;
  std::int64_t version = 0;
};

std::optional<Loaded> newestStored(base::Database& db) {
  base::Statement newest =
      db.prepare("SELECT version, json FROM _cv_model ORDER BY version DESC LIMIT 1");
  if (!newest.step()) return std::nullopt;
  return Loaded{readStored(newest.getInt(0), newest.getText(1)), newest.getInt(0)};
}

Loaded loadModel(base::Database& db, const std::string& folder) {
  if (std::optional<Loaded> stored = newestStored(db)) return std::move(*stored);
  AppModel model(modelNameFor(folder));
  db.prepare("INSERT OR IGNORE INTO _cv_model (version, json) VALUES (0, ?)")
      .bind(1, model.toJsonText())
      .exec();
  return {std::move(model), 0};
}

void syncAtBoot(base::Database& db, const AppModel& model) {
  if (syncIndexesNeeded(db, model)) {
    base::Transaction transaction(db);
    syncIndexes(db, model);
    transaction.commit();
  }
  // An app from before the text index gets it here: at once over a small
  // table, else on the idle turns; a build an earlier run left half done
  // carries on there.
  detail::settleSearchIndexes(db, model);
}

}  // namespace

std::unique_ptr<CorvantaApp> CorvantaApp::open(const std::string& folder, EngineOptions options) {
  std::filesystem::create_directories(std::filesystem::path(folder) / "files");
  auto db = std::make_unique<base::Database>((std::filesystem::path(folder) / "app.db").string());
  db->exec("PRAGMA foreign_keys = ON");
  db->exec("PRAGMA busy_timeout = 10000");
  db->exec("PRAGMA journal_mode = WAL");
  db->exec("PRAGMA journal_size_limit = " + std::to_string(detail::kLogSizeLimit));
  // Temporary storage stays SQLite's default, files: a statement journal
  // kept wholly in memory is a list that every statement's release walks
  // from its start to where the statement began, so inside a long
  // transaction under a savepoint (an import of many rows, its preview) each
  // write cost more the more was written before it. As a file, the journal
  // stays in memory while small and is cut in one step.
  // A page cache of up to 64 MiB (SQLite's default is 2 MiB), taken only as
  // pages are read: listing or counting a large table then reads its pages
  // from the file once instead of on every pass.
  db->exec("PRAGMA cache_size = -65536");
  for (const char* sql : kEngineTables) db->exec(sql);
  createRowLog(*db);
  for (const char* sql : kMoreEngineTables) db->exec(sql);
  addEventColumn(*db, "depth", "INTEGER NOT NULL DEFAULT 0");
  addEventColumn(*db, "chain", "TEXT");
  std::unique_ptr<base::Clock> ownClock;
  if (options.clock == nullptr) ownClock = std::make_unique<base::SystemClock>();
  base::Clock& clock = options.clock != nullptr ? *options.clock : *ownClock;
  createMessageTables(*db, clock);
  Loaded loaded = loadModel(*db, folder);
  syncAtBoot(*db, loaded.model);
  const std::string path = db->path();
  std::unique_ptr<CorvantaApp> app(new CorvantaApp(
      std::move(db), std::move(loaded.model), loaded.version, folder, clock, std::move(ownClock)));
  app->_logKeeper = std::make_unique<detail::LogKeeper>(*app->_db, path);
  app->_importNote = std::make_unique<detail::ImportLockProbe>(folder);
  app->messaging().moveNotices();
  return app;
}

std::unique_ptr<CorvantaApp> CorvantaApp::openReading(const std::string& folder,
                                                      EngineOptions options) {
  base::DatabaseOptions reading;
  reading.create = false;
  reading.busyTimeout = std::chrono::milliseconds(10000);
  // query_only rather than a read-only open: under WAL a reader may need to
  // set up the shared-memory index, which a read-only connection cannot.
  reading.pragmas = {"query_only = ON", "cache_size = -65536"};
  auto db = std::make_unique<base::Database>((std::filesystem::path(folder) / "app.db").string(),
                                             reading);
  std::optional<Loaded> stored = newestStored(*db);
  Loaded loaded = stored ? std::move(*stored) : Loaded{AppModel(modelNameFor(folder)), 0};
  std::unique_ptr<base::Clock> ownClock;
  if (options.clock == nullptr) ownClock = std::make_unique<base::SystemClock>();
  base::Clock& clock = options.clock != nullptr ? *options.clock : *ownClock;
  return std::unique_ptr<CorvantaApp>(new CorvantaApp(
      std::move(db), std::move(loaded.model), loaded.version, folder, clock, std::move(ownClock)));
}

CorvantaApp::CorvantaApp(std::unique_ptr<base::Database> db, AppModel model, std::int64_t version,
                         std::string folder, base::Clock& clock,
                         std::unique_ptr<base::Clock> ownClock)
    : _ownClock(std::move(ownClock)),
      _clock(clock),
      _db(std::move(db)),
      _model(std::move(model)),
      _modelJson(_model.toJsonText()),
      _loadedVersion(version),
      _folder(std::move(folder)),
      _messaging(std::make_unique<Messaging>(*this)) {}

CorvantaApp::~CorvantaApp() = default;

void CorvantaApp::close() {
  _logKeeper.reset();
  _messaging.reset();
  _newestVersion.reset();
  _importNote.reset();
  _db.reset();
}

bool CorvantaApp::idleTurn() {
  if (_hold != nullptr || db().inTransaction()) return false;
  refresh();
  // A chunk of an index build beside the keeper's copy of a large log
  // waits on the disk the copy keeps busy: the build goes on after it.
  if (idleWaitsOnLog()) return true;
  if (detail::advanceSearchBuilds(db(), _model)) return true;
  // The keeper copies what the last chunk's commit left: the cut comes
  // after that copy.
  if (idleWaitsOnLog()) return true;
  if (_logKeeper) {
    _logKeeper->cut();
  } else {
    detail::cutLargeLog(db());
  }
  return false;
}

bool CorvantaApp::idleWaitsOnLog() const { return _logKeeper && _logKeeper->busy(); }

void CorvantaApp::settleSearchIndexes() {
  // A settling that failed is owed still: the next write tries again.
  if (_settleOwed) _settleOwed = !detail::settleSearchIndexes(db(), _model);
}

std::int64_t CorvantaApp::version() {
  // While an import's long statement has the connection, the version the
  // screens see is the one loaded.
  if (writerLent()) return _loadedVersion;
  return db().scalarInt("SELECT max(version) AS v FROM _cv_model");
}

base::Database& CorvantaApp::db() {
  // While an import's long statement has the connection on a thread of its
  // own, it alone uses it; anyone else is told busy, as a write is.
  if (writerLent() && !detail::WriteHold::onLoan()) {
    throw base::SqliteError(SQLITE_BUSY, kImportRunning);
  }
  return *_db;
}

bool CorvantaApp::writerLent() const { return _hold != nullptr && _hold->lent(); }

void CorvantaApp::runLocked(const std::function<void()>& fn) {
  refuseHeldWrite();
  base::withTransaction(db(), fn);
}

bool CorvantaApp::writesHeld() const { return _hold != nullptr && !_hold->inSlice(); }

bool CorvantaApp::importRunning() {
  if (_hold != nullptr) return !_hold->inSlice();
  return _importNote && _importNote->held();
}

void CorvantaApp::runReading(const std::function<void()>& fn) {
  if (db().inTransaction()) return fn();
  base::ReadTransaction snapshot(db());
  fn();
}

void CorvantaApp::refuseHeldWrite() {
  // The same failure as a write lock held by another connection: the
  // callers already answer it. Another engine's import would hold the lock
  // far longer than the busy time-out: the write is not made to wait it out.
  // Inside its own transaction the engine has the write lock already, so no
  // import holds the folder.
  if (writesHeld()) throw base::SqliteError(SQLITE_BUSY, kImportRunning);
  if (_hold == nullptr && !db().inTransaction() && _importNote && _importNote->held()) {
    throw base::SqliteError(SQLITE_BUSY, kImportElsewhere);
  }
}

std::int64_t CorvantaApp::nextSeq() {
  return db().scalarInt("SELECT coalesce(max(seq), 0) AS s FROM _cv_ops") + 1;
}

std::string CorvantaApp::ts() const { return stampOf(_clock.now()); }

std::string CorvantaApp::stampOf(base::WallTime now) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::string stamp = base::formatUtc(now, "%Y-%m-%dT%H:%M:%S");
  stamp += fmt::format(".{:03}", micros / 1000);
  if (micros % 1000 != 0) stamp += fmt::format("{:03}", micros % 1000);
  return stamp + "Z";
}

void CorvantaApp::refresh() {
  // The versions an open import stored are not committed yet.
  if (writesHeld()) return;
  if (!_newestVersion) {
    _newestVersion =
        std::make_unique<base::Statement>(db().prepare("SELECT max(version) FROM _cv_model"));
  }
  base::Statement& newest = *_newestVersion;
  const bool known = newest.step() && newest.columnType(0) == base::ColumnType::Integer;
  const std::int64_t stored = known ? newest.getInt(0) : 0;
  newest.reset();
  if (!known || stored == _loadedVersion) return;
  std::optional<base::SqlValue> json =
      db().scalar("SELECT json FROM _cv_model WHERE version = ?", {stored});
  if (!json || !std::holds_alternative<std::string>(*json)) return;
  setModel(readStored(stored, std::get<std::string>(*json)), stored);
}

std::string CorvantaApp::outline(bool expanded) {
  refresh();
  return ::corvanta::outline(_model, expanded ? OutlineLayout::Expanded : OutlineLayout::Compact);
}

void CorvantaApp::setModel(AppModel model, std::int64_t version) {
  _model = std::move(model);
  ++_modelGeneration;
  std::string json = _model.toJsonText();
  // Another writer's model change: its indexes may not be settled yet.
  if (json != _modelJson) _settleOwed = true;
  _modelJson = std::move(json);
  _loadedVersion = version;
}

}  // namespace corvanta
