/*
 * Keeps the questions put to the person as rows of _cv_asks, where a NULL answer marks a question
 * as open. An id from lastAskId marks a point from which asksSince lists later questions, and
 * askAgain can insert such a list again.
 */
#include "engine/kept_asks.h"

namespace corvanta::detail {

std::int64_t lastAskId(base::Database& db) {
  // An empty table gives 0.
  return db.scalarInt("SELECT coalesce(max(id), 0) AS n FROM _cv_asks");
}

std::vector<KeptAsk> asksSince(base::Database& db, std::int64_t after) {
  base::Statement select = db.prepare(
      "SELECT ts, turn, actor, op, args, message FROM _cv_asks WHERE id > ? ORDER BY id");
  select.bind(1, after);
  std::vector<KeptAsk> asks;
  while (select.step()) {
    asks.push_back({select.getText(0), select.getOptionalText(1), select.getText(2),
                    select.getText(3), select.getText(4), select.getText(5)});
  }
  return asks;
}

// Arguments are compared as text, so callers must write them in one consistent form.
bool askIsOpen(base::Database& db, const std::string& op, const std::string& args) {
  return db
      .scalar("SELECT 1 FROM _cv_asks WHERE answer IS NULL AND op = ? AND args = ?", {op, args})
      .has_value();
}

void insertAsk(base::Database& db, const KeptAsk& ask) {
  db.prepare("INSERT INTO _cv_asks (ts, turn, actor, op, args, message) VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, ask.ts)
      .bind(2, ask.turn)
      .bind(3, ask.actor)
      .bind(4, ask.op)
      .bind(5, ask.args)
      .bind(6, ask.message)
      .exec();
}

void askAgain(base::Database& db, const std::vector<KeptAsk>& asks) {
  for (const KeptAsk& ask : asks) {
    // Checked row by row, so a duplicate within the list is inserted once.
    if (!askIsOpen(db, ask.op, ask.args)) insertAsk(db, ask);
  }
}

}  // namespace corvanta::detail
