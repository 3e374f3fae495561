// Turns: each change of the person or the agent belongs to one, so that it can be
// listed and undone together.

#include "corvanta_core/engine/corvanta_app.h"

#include "base/sqlite.h"

namespace corvanta {

// Keeps turns as rows of _cv_turns, where a null ended_at is what marks a turn as open. insertTurn
// numbers a turn one above the highest n, so after n = 7 comes n = 8 with the id "t8", and an
// empty table starts at "t1". The number is read and stored by two statements and n is unique, so
// callers hold a transaction around both. beginTurn closes what is still open before it inserts,
// and endTurn or closeOpen stamps the end.
std::string CorvantaApp::insertTurn(const std::string& actor,
                                    const std::optional<std::string>& prompt,
                                    const std::optional<std::string>& modelName,
                                    const std::optional<std::string>& session) {
  const std::int64_t n = db().scalarInt("SELECT coalesce(max(n), 0) AS n FROM _cv_turns") + 1;
  const std::string id = "t" + std::to_string(n);
  db().prepare(
          "INSERT INTO _cv_turns (id, n, started_at, actor, prompt, model, session) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, n)
      .bind(3, ts())
      .bind(4, actor)
      .bind(5, prompt)
      .bind(6, modelName)
      .bind(7, session)
      .exec();
  return id;
}

std::string CorvantaApp::beginTurn(const std::optional<std::string>& modelName,
                                   const std::string& prompt,
                                   const std::optional<std::string>& session) {
  return locked([&] {
    closeOpen();
    return insertTurn(std::string(enumText(ActorKind::Agent)), prompt, modelName, session);
  });
}

// The test on ended_at lets the first ending stand: a turn already ended, or closed as abandoned,
// keeps its time and stop.
void CorvantaApp::endTurn(const std::string& turnId, const std::string& stop) {
  locked([&] {
    db().prepare("UPDATE _cv_turns SET ended_at = ?, stop = ? WHERE id = ? AND ended_at IS NULL")
        .bind(1, ts())
        .bind(2, stop)
        .bind(3, turnId)
        .exec();
  });
}

// Takes no lock itself because beginTurn calls it under its own; closeOpenTurns is the way in for
// callers that hold none.
void CorvantaApp::closeOpen() {
  db().prepare("UPDATE _cv_turns SET ended_at = ?, stop = ? WHERE ended_at IS NULL")
      .bind(1, ts())
      .bind(2, "abandoned")
      .exec();
}

void CorvantaApp::closeOpenTurns() {
  locked([&] { closeOpen(); });
}

}  // namespace corvanta
