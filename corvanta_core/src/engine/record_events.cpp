// Once-only automation steps and the queue of record events.

#include "corvanta_core/engine/corvanta_app.h"

#include <fmt/format.h>

#include "base/sqlite.h"

namespace corvanta {

// For example, seq 7, entity "orders", record 12, event "update", state "paid" and actor "human"
// give "#7 orders/12 update paid by human"; without a state that word is left out.
std::string RecordEvent::text() const {
  std::string out = fmt::format("#{} {}/{} {}", seq, entity, record, event);
  if (state) out += " " + *state;
  return out + " by " + actor;
}

// Runs the step at most once per key and afterwards answers its stored result. The step's writes
// and the row that marks it done share one savepoint, so a step that throws leaves no mark and a
// later call runs it again.
std::optional<std::string> CorvantaApp::once(
    const std::string& key, const std::function<std::optional<std::string>()>& step) {
  // Two layers of optional: the outer one is empty when the key was never done, the inner one when
  // the step was done but answered nothing.
  auto stored = [&]() -> std::optional<std::optional<std::string>> {
    base::Statement query = db().prepare("SELECT result FROM _cv_steps_done WHERE key = ?");
    query.bind(1, key);
    if (!query.step()) return std::nullopt;
    return query.getOptionalText(0);
  };
  if (auto done = stored()) return *done;
  return locked([&]() -> std::optional<std::string> {
    // Looked up again under the lock, since another writer may have finished the step after the
    // first, unlocked look.
    if (auto done = stored()) return *done;
    // Inside a caller's transaction the step's writes must still go when it
    // throws, or a failed step would look half done.
    base::Savepoint savepoint(db(), "cv_once");
    std::optional<std::string> result = step();
    db().prepare("INSERT INTO _cv_steps_done (key, ts, result) VALUES (?, ?, ?)")
        .bind(1, key)
        .bind(2, ts())
        .bind(3, result)
        .exec();
    savepoint.release();
    return result;
  });
}

// Answers the oldest 100 at most. Events stay pending until markEventDone, so a caller that does
// not mark them gets the same ones again.
std::vector<RecordEvent> CorvantaApp::pendingEvents() {
  base::Statement query = db().prepare(
      "SELECT seq, entity, record, event, state, actor, fires, depth, coalesce(chain, '') FROM "
      "_cv_events WHERE "
      "done_at IS NULL ORDER BY seq LIMIT ?");
  query.bind(1, 100);
  std::vector<RecordEvent> out;
  while (query.step()) {
    out.push_back(RecordEvent{query.getInt(0), query.getText(1), query.getInt(2), query.getText(3),
                              query.getOptionalText(4), query.getText(5), query.getInt(6) != 0,
                              query.getInt(7), query.getText(8)});
  }
  return out;
}

// The done_at condition keeps the first stamp: marking an event twice changes nothing.
void CorvantaApp::markEventDone(std::int64_t seq) {
  locked([&] {
    db().prepare("UPDATE _cv_events SET done_at = ? WHERE seq = ? AND done_at IS NULL")
        .bind(1, ts())
        .bind(2, seq)
        .exec();
  });
}

std::int64_t CorvantaApp::chainRuns(const std::string& chain) {
  base::Statement query = db().prepare("SELECT runs FROM _cv_chains WHERE chain = ?");
  query.bind(1, chain);
  return query.step() ? query.getInt(0) : 0;
}

// Stores the count as given and does not add to it; a caller that counts up reads chainRuns first,
// which is 0 for an unknown chain.
void CorvantaApp::setChainRuns(const std::string& chain, std::int64_t runs) {
  locked([&] {
    db().prepare(
            "INSERT INTO _cv_chains (chain, runs) VALUES (?, ?) "
            "ON CONFLICT (chain) DO UPDATE SET runs = excluded.runs")
        .bind(1, chain)
        .bind(2, runs)
        .exec();
  });
}

// Answers events and chains deleted, added together. The event with the highest seq stays even
// when done: with 1 to 5 all old and done, 1 to 4 go and 5 remains.
std::int64_t CorvantaApp::pruneEvents(base::WallTime doneBefore,
                                      const std::set<std::string>& live) {
  return locked([&] {
    db().prepare(
            "DELETE FROM _cv_events WHERE done_at IS NOT NULL AND done_at < ? AND "
            "seq < (SELECT max(seq) FROM _cv_events)")
        .bind(1, stampOf(doneBefore))
        .exec();
    std::int64_t gone = db().changes();
    // Chains are forgotten only once no event is pending, as a waiting event may still belong to
    // one.
    if (db().scalarInt("SELECT count(*) FROM _cv_events WHERE done_at IS NULL") > 0) return gone;
    std::vector<std::string> chains;
    // The names are read to the end before the first delete, so the table does not change under
    // its own query.
    base::Statement all = db().prepare("SELECT chain FROM _cv_chains");
    while (all.step()) chains.push_back(all.getText(0));
    base::Statement forget = db().prepare("DELETE FROM _cv_chains WHERE chain = ?");
    for (const std::string& chain : chains) {
      if (live.contains(chain)) continue;
      forget.bind(1, chain).exec();
      gone += db().changes();
    }
    return gone;
  });
}

}  // namespace corvanta
