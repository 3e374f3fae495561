#pragma once
// CorvantaApp: the engine over one application folder. It keeps the model
// and its whole history in the folder's app.db (model versions in
// `_cv_model`, the operation journal in `_cv_ops`, turns, consent questions,
// layout, record events and once-only steps in further `_cv_` tables) and is
// the only way operations run: each in its own savepoint "cv_op", journalled
// with a new model version when it changed something, all or nothing.
//
// Another process may write the same app.db. Every write runs under
// SQLite's write lock (BEGIN IMMEDIATE, busy time-out 10 000 ms) and the
// in-memory model is re-read whenever a newer version is stored (refresh()).
// While an ImportJob (data/import_job.h) holds the writer between its
// slices, every other write through this engine fails at once with the same
// "busy" failure, and idleTurn() does nothing. The job makes itself known to
// the other engines on the folder (of this process or another) for its
// life: their writes fail at once with the busy failure "an import is
// running in the app" instead of waiting out the write lock; their reads
// go on, from the data committed before the job.
//
// The engine's face is split by what each caller needs: ModelView,
// ModelBatches, ConsentAsks, ChangeHistory, AgentTurns (services/) for the
// screens and the chat, RecordEvents for the automation process. The
// database connection stays inside this library; tests and benchmarks reach
// it through corvanta_core/testing/app_internals.h (corvanta_core_testing).
//
// Threading: use from one thread; no locks and no threads of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "corvanta_core/engine/archive_item.h"
#include "corvanta_core/engine/turns.h"
#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_result.h"
#include "corvanta_core/services/agent_turns.h"
#include "corvanta_core/services/change_history.h"
#include "corvanta_core/services/consent_asks.h"
#include "corvanta_core/services/model_batches.h"
#include "corvanta_core/services/model_view.h"
#include "corvanta_core/services/record_events.h"

namespace base {
class Database;
class Savepoint;
class Statement;
class Transaction;
}  // namespace base

namespace corvanta {

class Messaging;
struct OpContext;
struct Operation;

namespace detail {
class AppAccess;
class ImportLockProbe;
class LogKeeper;
class WriteHold;
}  // namespace detail

struct EngineOptions {
  // Source of time stamps; may be null (then the system clock is used). Must
  // outlive the engine.
  base::Clock* clock = nullptr;
};

class CorvantaApp final : public ModelView,
                          public ModelBatches,
                          public ConsentAsks,
                          public ChangeHistory,
                          public AgentTurns,
                          public RecordEvents {
 public:
  // Creates the folder's files/ folder and opens (or creates) its app.db,
  // boots it and loads the newest model. Any failure throws.
  static std::unique_ptr<CorvantaApp> open(const std::string& folder, EngineOptions options = {});
  // A reading engine over the folder's app.db, which open() must have set
  // up before: a connection of its own that refuses every write (SQLite's
  // query_only), the newest stored model loaded, nothing created or synced.
  // It serves reads beside the engine that writes, on another thread (see
  // RecordReader); its operations and record writes fail. Any failure to
  // open throws.
  static std::unique_ptr<CorvantaApp> openReading(const std::string& folder,
                                                  EngineOptions options = {});
  ~CorvantaApp() override;
  CorvantaApp(const CorvantaApp&) = delete;
  CorvantaApp& operator=(const CorvantaApp&) = delete;

  // Closes the connection; the engine must not be used afterwards.
  void close();

  // Work left for the writer's idle turns, one short step per call, outside
  // any operation and never while an ImportJob is open: a chunk of a text
  // index still being built or a step merging its chunks (a large one is
  // never built inside the write that made it), then, once the log keeper's
  // copy has ended, cutting the log a large write left. Answers whether more
  // remains; the caller calls again on a later idle turn. A failure is
  // logged and answers false; the next call tries again. Never on a reading
  // engine.
  bool idleTurn();
  // Whether the work that remains waits for the log to be copied back
  // beside the writer (see idleTurn): the caller then comes back a little
  // later instead of on the next pass of its loop.
  bool idleWaitsOnLog() const;
  // Whether a sliced import holds the folder's writer now: this engine's
  // between its slices, or another engine's on the folder. Every write
  // fails as busy until it has ended.
  bool importRunning();
  // Whether an ImportJob's long statement (an index over all its rows, its
  // commit) has the writer's connection on a thread of its own now: the
  // engine then answers from what it holds (version(), refresh()) and
  // refuses the connection to everything else with the busy failure.
  bool writerLent() const;

  // ModelView.
  const AppModel& model() const override { return _model; }
  std::uint64_t modelGeneration() const override { return _modelGeneration; }
  std::int64_t loadedVersion() const override { return _loadedVersion; }
  // The newest stored version; the loaded one while the writer is lent
  // (writerLent()).
  std::int64_t version() override;
  // Reads the model JSON only when the stored version differs; nothing
  // while an ImportJob is open.
  void refresh() override;
  std::string outline(bool expanded = false) override;
  std::map<std::string, LayoutPoint> layout() override;
  void setLayout(const std::vector<std::pair<std::string, LayoutPoint>>& positions) override;

  // The engine's source of time.
  base::Clock& clock() const { return _clock; }
  const std::string& folder() const { return _folder; }
  bool previewing() const { return _previewing; }
  // Consent texts of the operations applied so far.
  const std::vector<std::string>& warnings() const { return _warnings; }
  // UTC ISO-8601 with milliseconds (and microseconds when not zero) and "Z".
  std::string ts() const;
  // The time in the same form.
  static std::string stampOf(base::WallTime time);

  // Runs fn under the write lock: inside the open transaction when there is
  // one, else between BEGIN IMMEDIATE and COMMIT, rolled back when fn throws.
  template <typename Fn>
  auto locked(Fn&& fn) -> decltype(fn());
  // Runs fn on one snapshot of the committed data without the write lock,
  // so that another writer's long write never holds it up: inside the open
  // transaction when there is one, else inside a read transaction. fn must
  // not write.
  template <typename Fn>
  auto reading(Fn&& fn) -> decltype(fn());

  // Runs one operation of `actor` (see the class comment). Answers every
  // failure of the operation as an OpResult; only a failure to take the
  // lock or open the savepoint throws. Outside a transaction it takes the
  // write lock itself and starts from the newest stored model.
  OpResult applyOne(const std::string& op, const base::Json& args, const std::string& actor,
                    const std::optional<std::string>& turn);

  // ModelBatches.
  BatchResult applyAll(const std::vector<OpCall>& batch,
                       const std::optional<std::string>& prompt = std::nullopt) override;
  std::vector<OpPreview> previewAll(const std::vector<OpCall>& batch) override;

  // AgentTurns.
  std::string beginTurn(const std::optional<std::string>& modelName, const std::string& prompt,
                        const std::optional<std::string>& session) override;
  void endTurn(const std::string& turnId, const std::string& stop = "end_turn") override;
  void closeOpenTurns() override;

  // ChangeHistory.
  std::vector<Turn> turns() override;
  std::vector<JournalEntry> journal() override;
  std::optional<std::string> whyNotUndo(const std::string& turnId) override;
  OpResult undoTurn(const std::string& turnId) override;
  std::vector<ArchiveItem> archive() override;
  OpResult restoreArchived(const std::string& id, const std::optional<std::string>& as) override;

  // ConsentAsks.
  std::vector<ConsentAsk> asks() override;
  OpResult answerAsk(std::int64_t askId, bool allow) override;

  // Records a consent question for the person about an operation that
  // another actor could not run without it (once per operation and
  // arguments while open), and answers the error to report instead.
  OpError ask(const std::string& op, const base::Json& args, const std::string& actor,
              const std::optional<std::string>& turn, const OpError& error);

  // RecordEvents.
  std::optional<std::string> once(const std::string& key,
                                  const std::function<std::optional<std::string>()>& step) override;
  std::vector<RecordEvent> pendingEvents() override;
  void markEventDone(std::int64_t seq) override;
  std::int64_t chainRuns(const std::string& chain) override;
  void setChainRuns(const std::string& chain, std::int64_t runs) override;
  std::int64_t pruneEvents(base::WallTime doneBefore, const std::set<std::string>& live) override;

 private:
  // The data operations keep and put back the model around their own
  // savepoints, and apply their steps, as a batch does.
  friend class Data;
  // The writer held for one long job (an import kept open across the
  // caller's turns).
  friend class detail::WriteHold;
  // The connection, the journal's counter and the engine's messaging, for
  // the rest of this library.
  friend class detail::AppAccess;
  struct Outcome;

  CorvantaApp(std::unique_ptr<base::Database> db, AppModel model, std::int64_t version,
              std::string folder, base::Clock& clock, std::unique_ptr<base::Clock> ownClock);

  // The writer's connection; the busy failure (SQLITE_BUSY) while an
  // ImportJob has lent it to its own thread, on every other thread.
  base::Database& db();
  Messaging& messaging() { return *_messaging; }
  // The sequence number the next journalled operation gets.
  std::int64_t nextSeq();
  // locked() and reading() without their result.
  void runLocked(const std::function<void()>& fn);
  void runReading(const std::function<void()>& fn);

  // One step of a batch: the operation run inside the open transaction (a
  // data operation routed to Data), its model adopted at once. The one path
  // by which batches and the data operations' own steps change the model.
  OpResult applyStep(const std::string& op, const base::Json& args, const std::string& actor,
                     const std::optional<std::string>& turn);
  Outcome runOne(const Operation& operation, const base::Json& args, const std::string& actor,
                 const std::optional<std::string>& turn);
  void adopt(Outcome outcome);
  void journalRun(const OpContext& ctx, const std::string& op, const base::Json& args,
                  const std::string& actor, const std::optional<std::string>& turn,
                  const std::string& json);
  void setModel(AppModel model, std::int64_t version);
  // Outside any transaction, after a commit: brings the text indexes in
  // step with the model when a model operation changed it (or another
  // writer's model was loaded) since the last settling. A write of data
  // alone leaves them to their triggers.
  void settleSearchIndexes();
  OpResult dispatch(const OpCall& call, const std::optional<std::string>& turn);
  std::string insertTurn(const std::string& actor, const std::optional<std::string>& prompt,
                         const std::optional<std::string>& modelName,
                         const std::optional<std::string>& session);
  void closeOpen();
  void markAsk(std::int64_t askId, const std::string& answer);
  // What a batch puts back when it fails.
  struct Remembered {
    AppModel model;
    std::string json;
    std::int64_t version;
    bool settleOwed;
  };
  // Opens the write transaction; answers the "busy" failure instead when
  // the write lock cannot be had.
  std::optional<OpResult> beginImmediate(std::optional<base::Transaction>& transaction);
  Remembered remember();
  void putBack(Remembered remembered);
  // A failed batch's way back: the questions its steps asked kept, the
  // savepoint rolled back, the model put back (from a copy: the caller still
  // puts it back when its own commit fails).
  void dropBatch(base::Savepoint& savepoint, std::int64_t asksBefore, const Remembered& remembered);
  // Trades the model, its JSON and loaded version for `other`'s, the
  // generation kept: an ImportJob shows the model from before it between
  // its slices.
  void swapWorking(Remembered& other);
  // Whether a write must be answered "busy" now: a WriteHold holds the
  // writer and its job's own work is not running.
  bool writesHeld() const;
  // Throws the busy failure (SQLITE_BUSY) when writesHeld(), or when
  // another engine's import holds the folder's writer.
  void refuseHeldWrite();
  BatchResult runBatch(const std::vector<OpCall>& batch, const std::string& prompt,
                       Remembered& remembered);

  std::unique_ptr<base::Clock> _ownClock;
  base::Clock& _clock;
  std::unique_ptr<base::Database> _db;
  AppModel _model;
  // toJsonText() of _model, kept to compare a run's result against.
  std::string _modelJson;
  std::int64_t _loadedVersion;
  std::uint64_t _modelGeneration = 0;
  // Whether the model changed since the text indexes were last settled.
  bool _settleOwed = false;
  std::string _folder;
  bool _previewing = false;
  // The hold of the job that has the writer; null when none has.
  const detail::WriteHold* _hold = nullptr;
  // Asks whether another engine's import holds the folder's writer; null on
  // a reading engine.
  std::unique_ptr<detail::ImportLockProbe> _importNote;
  std::vector<std::string> _warnings;
  // Holds statements on _db: declared after it, so it goes first.
  std::unique_ptr<Messaging> _messaging;
  // The newest stored version's query, asked on every refresh; on _db too.
  std::unique_ptr<base::Statement> _newestVersion;
  // Copies _db's log back beside it; may be null (a reading engine).
  // Declared after _db, so it goes first.
  std::unique_ptr<detail::LogKeeper> _logKeeper;
};

namespace detail {

// Has `run` run fn (as a function without a result) and answers fn's result.
template <typename Fn, typename Run>
auto resultThrough(Fn&& fn, Run run) -> decltype(fn()) {
  using Out = decltype(fn());
  if constexpr (std::is_void_v<Out>) {
    run([&] { fn(); });
  } else {
    std::optional<Out> out;
    run([&] { out.emplace(fn()); });
    return std::move(*out);
  }
}

}  // namespace detail

template <typename Fn>
auto CorvantaApp::locked(Fn&& fn) -> decltype(fn()) {
  return detail::resultThrough(fn, [this](const std::function<void()>& body) { runLocked(body); });
}

template <typename Fn>
auto CorvantaApp::reading(Fn&& fn) -> decltype(fn()) {
  return detail::resultThrough(fn, [this](const std::function<void()>& body) { runReading(body); });
}

}  // namespace corvanta
