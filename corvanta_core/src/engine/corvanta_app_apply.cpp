// Running one operation: lookup, working copy, savepoint, the renewals and
// checks after the operation, the journal row and the new model version.

#include "corvanta_core/engine/corvanta_app.h"

#include "base/check.h"
#include "base/sqlite.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/operations.h"
#include "corvanta_core/result.h"
#include "corvanta_core/validate.h"
#include "engine/kept_asks.h"

namespace corvanta {
namespace {

// Added by ask() to the error handed back, while the row it stores keeps the bare message.
constexpr const char* kAsked =
    ". The person has been asked in the app; tell them, and do not try again or work around it";

// Confirmation counts only from a human actor: with {"confirm": true} from any other actor the
// answer is still false, so that actor cannot give consent on the person's behalf. Arguments that
// are not an object confirm nothing.
bool confirmedBy(const base::Json& args, const std::string& actor) {
  if (actorKind(actor) != ActorKind::Human || !args.is_object()) return false;
  auto it = args.find("confirm");
  return it != args.end() && parseBool(*it) == true;
}

// Renews everything that is derived from the model, in dependency order.
void renewDerived(AppModel& model) {
  try {
    refreshFormulas(model);
    refreshViews(model);
    refreshSummaries(model);
    refreshAutomations(model);
  } catch (const FormulaError& error) {
    // Translated here because runOne would otherwise report a FormulaError through its
    // std::exception branch, as Internal instead of BreaksFormula.
    throw OpError(OpErrorCode::BreaksFormula, error.what());
  }
}

}  // namespace

// What a successful run leaves for the engine to take over.
struct CorvantaApp::Outcome {
  OpResult result;
  // Empty after a failure, which is how adopt() knows to leave the engine's state alone.
  std::optional<AppModel> model;
  std::optional<std::string> json;
  bool changed = false;
  std::vector<std::string> consents;
};

namespace {

OpResult unknownOperation(const std::string& op) {
  return OpResult::failure(OpError(OpErrorCode::UnknownOp,
                                   "no operation \"" + op + "\". operations: " + operationNames()));
}

}  // namespace

OpResult CorvantaApp::applyOne(const std::string& op, const base::Json& args,
                               const std::string& actor, const std::optional<std::string>& turn) {
  if (writesHeld()) {
    std::optional<base::Transaction> none;
    return *beginImmediate(none);
  }
  // Within an open transaction the operation runs as one step of it, without the refresh, the
  // locking and the settling of the text index below.
  if (db().inTransaction()) return applyStep(op, args, actor, turn);
  const Operation* operation = findOperation(op);
  if (operation == nullptr) return unknownOperation(op);
  // The write lock is taken before the sequence number is read, so another
  // writer cannot take the same number; adoption waits for the commit.
  Outcome outcome = locked([&] {
    refresh();
    return runOne(*operation, args, actor, turn);
  });
  // Copied out first, since the next line moves the outcome away.
  OpResult result = outcome.result;
  adopt(std::move(outcome));
  // The text index follows a model change once it is committed.
  if (result.ok && result.changed) settleSearchIndexes();
  return result;
}

OpResult CorvantaApp::applyStep(const std::string& op, const base::Json& args,
                                const std::string& actor, const std::optional<std::string>& turn) {
  CHECK(db().inTransaction(), "operation {} applied outside a transaction", op);
  const Operation* operation = findOperation(op);
  if (operation == nullptr) return unknownOperation(op);
  Outcome outcome = runOne(*operation, args, actor, turn);
  OpResult result = outcome.result;
  adopt(std::move(outcome));
  return result;
}

// Works on a clone of the model and inside a savepoint, so a failure at any step undoes the
// database writes and leaves _model untouched. Errors come back as a failed result, not as an
// exception; the caller passes the outcome to adopt().
CorvantaApp::Outcome CorvantaApp::runOne(const Operation& operation, const base::Json& args,
                                         const std::string& actor,
                                         const std::optional<std::string>& turn) {
  const std::string name(operation.name);
  OpContext ctx(_model.clone(), db(), nextSeq());
  // A preview counts as confirmed whoever the actor is.
  ctx.confirmed = _previewing || confirmedBy(args, actor);
  base::Savepoint savepoint(db(), "cv_op");
  try {
    std::string text = operation.run(ctx, Args(name, args));
    // Derived parts are renewed before the indexes, the validation and the JSON text, so that all
    // three see the model in its final form.
    renewDerived(ctx.model);
    syncIndexes(db(), ctx.model);
    std::vector<std::string> problems = validateModel(ctx.model);
    if (!problems.empty()) throw OpError(OpErrorCode::Internal, problems.front());
    std::string json = ctx.model.toJsonText();
    // Equal JSON means no journal row and no new version, unless the operation sets forceLog. At
    // version 7, an operation that leaves the text the same stays at 7; with forceLog it writes
    // version 8 with the same text.
    const bool changed = ctx.forceLog || json != _modelJson;
    if (changed) journalRun(ctx, name, args, actor, turn, json);
    savepoint.release();
    OpResult result = ctx.showOnly ? OpResult::shown(std::move(text))
                                   : OpResult::success(text, ctx.notes, changed);
    return Outcome{std::move(result), std::move(ctx.model), std::move(json), changed,
                   std::move(ctx.consents)};
  } catch (const OpError& error) {
    // The rollback must come before ask() below: a question inserted inside the savepoint would be
    // undone with the operation's writes.
    savepoint.rollback();
    if (error.errorCode() == OpErrorCode::NeedsConsent && actorKind(actor) != ActorKind::Human) {
      return Outcome{OpResult::failure(ask(name, args, actor, turn, error))};
    }
    return Outcome{OpResult::failure(error)};
  } catch (const std::exception& error) {
    savepoint.rollback();
    return Outcome{OpResult::failure(OpError(OpErrorCode::Internal, error.what()))};
  }
}

// Writes the model text and the operation's row under one new version number, inside the caller's
// savepoint, so both stay or go together. The operation may replace the name and arguments to be
// logged through loggedOp and loggedArgs.
void CorvantaApp::journalRun(const OpContext& ctx, const std::string& op, const base::Json& args,
                             const std::string& actor, const std::optional<std::string>& turn,
                             const std::string& json) {
  const std::int64_t newVersion = version() + 1;
  db().prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
      .bind(1, newVersion)
      .bindUncopied(2, json)
      .exec();
  db().prepare(
          "INSERT INTO _cv_ops (seq, ts, turn, actor, op, args, model_version) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, ctx.seq)
      .bind(2, ts())
      .bind(3, turn)
      .bind(4, actor)
      .bind(5, ctx.loggedOp.value_or(op))
      .bind(6, base::dumpCompact(ctx.loggedArgs ? *ctx.loggedArgs : args))
      .bind(7, newVersion)
      .exec();
}

// Takes over a successful run, even an unchanged one; only a changed run moves the loaded version
// and leaves settling owed.
void CorvantaApp::adopt(Outcome outcome) {
  if (!outcome.model) return;
  _warnings.insert(_warnings.end(), outcome.consents.begin(), outcome.consents.end());
  _model = std::move(*outcome.model);
  ++_modelGeneration;
  _modelJson = std::move(*outcome.json);
  if (!outcome.changed) return;
  _loadedVersion = version();
  _settleOwed = true;
}

OpError CorvantaApp::ask(const std::string& op, const base::Json& args, const std::string& actor,
                         const std::optional<std::string>& turn, const OpError& error) {
  base::Json kept = args.is_object() ? args : base::Json::object();
  // Without "confirm", {"id": 4, "confirm": true} and {"id": 4} give the same text, so a repeated
  // request matches the open question instead of adding a second one.
  kept.erase("confirm");
  const std::string json = base::dumpCompact(kept);
  if (!detail::askIsOpen(db(), op, json)) {
    detail::insertAsk(db(), detail::KeptAsk{ts(), turn, actor, op, json, error.message()});
  }
  return OpError(error.code(), error.message() + kAsked);
}

}  // namespace corvanta
