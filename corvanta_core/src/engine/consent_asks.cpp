// Consent questions: what an operation of the agent or a pattern could not
// do without the person's yes, and the person's answer to it.

#include "corvanta_core/engine/corvanta_app.h"

#include "base/sqlite.h"
#include "engine/stored_args.h"

namespace corvanta {

// Lists the questions whose answer is still null and settles one of them. answerAsk looks the
// question up, runs its operation and marks it in a single transaction, so a question cannot be
// answered twice. markAsk does not check that the question is open; that is its caller's part.
std::vector<ConsentAsk> CorvantaApp::asks() {
  base::Statement query =
      db().prepare("SELECT id, op, message, args FROM _cv_asks WHERE answer IS NULL ORDER BY id");
  std::vector<ConsentAsk> out;
  while (query.step()) {
    out.push_back(ConsentAsk{query.getInt(0), query.getText(1), query.getText(2),
                             detail::decodeArgs(query.getText(3))});
  }
  return out;
}

OpResult CorvantaApp::answerAsk(std::int64_t askId, bool allow) {
  std::optional<base::Transaction> transaction;
  if (std::optional<OpResult> busy = beginImmediate(transaction)) return *busy;
  std::optional<Remembered> remembered;
  try {
    base::Statement query =
        db().prepare("SELECT op, args, message FROM _cv_asks WHERE id = ? AND answer IS NULL");
    query.bind(1, askId);
    if (!query.step()) {
      query.reset();
      transaction.reset();
      return OpResult::failure(
          OpError(OpErrorCode::NoAsk, "no open question " + std::to_string(askId)));
    }
    OpCall call{query.getText(0), detail::decodeArgs(query.getText(1))};
    const std::string message = query.getText(2);
    // The operation and message are taken out before the reset, which ends the read before the
    // batch writes.
    query.reset();
    OpResult answer = OpResult::shown("left as it was");
    std::string mark = "declined";
    if (allow) {
      // The person's yes reaches the operation as an argument of this one call; the stored
      // arguments stay as they were.
      call.args["confirm"] = true;
      remembered = remember();
      BatchResult batch = runBatch({call}, "allowed: " + message, *remembered);
      answer = batch.results.back();
      // A failed operation closes the question too: runBatch has rolled back only its own
      // savepoint, so the mark "failed" is still committed.
      mark = batch.failedAt ? "failed" : "allowed";
    }
    markAsk(askId, mark);
    transaction->commit();
    return answer;
  } catch (...) {
    transaction.reset();
    // Only an allowed answer remembers a model, so a declined one has none to put back.
    if (remembered) putBack(std::move(*remembered));
    throw;
  }
}

void CorvantaApp::markAsk(std::int64_t askId, const std::string& answer) {
  db().prepare("UPDATE _cv_asks SET answer = ?, answered_at = ? WHERE id = ?")
      .bind(1, answer)
      .bind(2, ts())
      .bind(3, askId)
      .exec();
}

}  // namespace corvanta
