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
//
// Threading: use from one thread; no locks and no threads of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/archive_item.h"
#include "corvanta_core/engine/turns.h"
#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_result.h"
#include "corvanta_core/ops/operations.h"

namespace corvanta {

class Messaging;

struct EngineOptions {
  // Source of time stamps; may be null (then the system clock is used). Must
  // outlive the engine.
  base::Clock* clock = nullptr;
};

// The answer to a batch: one result per operation run, the failed one last.
struct BatchResult {
  std::vector<OpResult> results;
  std::optional<std::size_t> failedAt;
};

class CorvantaApp {
 public:
  // Creates the folder's files/ folder and opens (or creates) its app.db,
  // boots it and loads the newest model. Any failure throws.
  static std::unique_ptr<CorvantaApp> open(const std::string& folder, EngineOptions options = {});
  ~CorvantaApp();
  CorvantaApp(const CorvantaApp&) = delete;
  CorvantaApp& operator=(const CorvantaApp&) = delete;

  // Closes the connection; the engine must not be used afterwards.
  void close();

  const AppModel& model() const { return _model; }
  std::int64_t loadedVersion() const { return _loadedVersion; }
  // Grows by one whenever model() is replaced (a new version loaded, an
  // operation applied or rolled back); what is derived from a model can be
  // kept while this stays the same.
  std::uint64_t modelGeneration() const { return _modelGeneration; }
  // The engine's source of time.
  base::Clock& clock() const { return _clock; }
  const std::string& folder() const { return _folder; }
  base::Database& db() { return *_db; }
  bool previewing() const { return _previewing; }
  // Consent texts of the operations applied so far.
  const std::vector<std::string>& warnings() const { return _warnings; }
  // The application's messages: notices, questions, discussions, the chat
  // log and the outbox.
  Messaging& messaging() { return *_messaging; }

  // The newest stored model version, read from the database each time.
  std::int64_t version();
  // The sequence number the next journalled operation gets.
  std::int64_t nextSeq();
  // UTC ISO-8601 with milliseconds (and microseconds when not zero) and "Z".
  std::string ts() const;

  // Runs fn under the write lock: inside the open transaction when there is
  // one, else between BEGIN IMMEDIATE and COMMIT, rolled back when fn throws.
  template <typename Fn>
  auto locked(Fn&& fn) -> decltype(fn());

  // Brings model() and loadedVersion() up to the newest stored version; the
  // model JSON is read only when the version differs.
  void refresh();

  // The outline text of the newest model, compact or expanded.
  std::string outline(bool expanded = false);

  // Runs one operation (see the class comment). Answers every failure of the
  // operation as an OpResult; only a failure to take the lock or open the
  // savepoint throws. Outside a transaction it takes the write lock itself
  // and starts from the newest stored model.
  OpResult applyOne(const std::string& op, const base::Json& args, const std::string& actor,
                    const std::optional<std::string>& turn);

  // All operations as one turn of the person, all or nothing.
  BatchResult applyAll(const std::vector<OpCall>& batch,
                       const std::optional<std::string>& prompt = std::nullopt);
  // A dry run of the batch with consent implied; leaves nothing behind.
  std::vector<OpPreview> previewAll(const std::vector<OpCall>& batch);

  // Turns.
  std::string beginTurn(const std::optional<std::string>& modelName, const std::string& prompt,
                        const std::optional<std::string>& session);
  void endTurn(const std::string& turnId, const std::string& stop = "end_turn");
  void closeOpenTurns();
  std::vector<Turn> turns();
  std::vector<JournalEntry> journal();
  std::optional<std::string> whyNotUndo(const std::string& turnId);
  OpResult undoTurn(const std::string& turnId);

  // Records a consent question for the person about an operation that
  // another actor could not run without it (once per operation and
  // arguments while open), and answers the error to report instead.
  OpError ask(const std::string& op, const base::Json& args, const std::string& actor,
              const std::optional<std::string>& turn, const OpError& error);

  // Consent questions left for the person.
  std::vector<ConsentAsk> asks();
  OpResult answerAsk(std::int64_t askId, bool allow);

  // The archive entries of the newest model, newest first, with what each
  // still holds.
  std::vector<ArchiveItem> archive();
  // Restores the entry (under `as` when given) as a turn of the person.
  OpResult restoreArchived(const std::string& id, const std::optional<std::string>& as);

  // Positions of the entities of the model that have one, by name.
  std::map<std::string, LayoutPoint> layout();
  // Stores the positions, in order, by entity id (so they survive renames);
  // names that are no entity are skipped.
  void setLayout(const std::vector<std::pair<std::string, LayoutPoint>>& positions);

  // Runs the step at most once per key, in one write transaction with the
  // record that it ran, and answers its result (or the stored one). A step
  // that throws leaves nothing behind and may run again later.
  std::optional<std::string> once(const std::string& key,
                                  const std::function<std::optional<std::string>()>& step);
  // Up to 100 record events not yet handled, oldest first.
  std::vector<RecordEvent> pendingEvents();
  // Marks the event handled; a second mark changes nothing.
  void markEventDone(std::int64_t seq);

 private:
  // The data operations keep and put back the model around their own
  // savepoints, as a batch does.
  friend class Data;
  struct Outcome;

  CorvantaApp(std::unique_ptr<base::Database> db, AppModel model, std::int64_t version,
              std::string folder, base::Clock& clock, std::unique_ptr<base::Clock> ownClock);

  Outcome runOne(const Operation& operation, const base::Json& args, const std::string& actor,
                 const std::optional<std::string>& turn);
  void adopt(Outcome outcome);
  void journalRun(const OpContext& ctx, const std::string& op, const base::Json& args,
                  const std::string& actor, const std::optional<std::string>& turn,
                  const std::string& json);
  void setModel(AppModel model, std::int64_t version);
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
  };
  // Opens the write transaction into `transaction`; answers the "busy"
  // failure instead when the write lock cannot be had.
  std::optional<OpResult> beginImmediate(std::optional<base::Transaction>& transaction);
  Remembered remember();
  void putBack(Remembered remembered);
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
  std::string _folder;
  bool _previewing = false;
  std::vector<std::string> _warnings;
  // Holds statements on _db: declared after it, so it goes first.
  std::unique_ptr<Messaging> _messaging;
  // The newest stored version's query, asked on every refresh; on _db too.
  std::unique_ptr<base::Statement> _newestVersion;
};

template <typename Fn>
auto CorvantaApp::locked(Fn&& fn) -> decltype(fn()) {
  return base::withTransaction(*_db, std::forward<Fn>(fn));
}

}  // namespace corvanta
