/*
 * Runs timers that are stored as queue entries. schedule() writes an entry, and a repeating poll
 * plus in-memory timers for entries due soon call drain(), which hands entries to the fire handler
 * until the queue yields no more. A handler that fails on a busy database has its entry stored
 * again with a growing delay; other handler errors go to the error reporter and back to the queue.
 * DelayManager and RetryManager sit on top: they schedule entries of their own kind and turn the
 * fired payload into an engine command.
 */
#include "stenza/durable_timers.h"

#include <array>

#include "base/exception_text.h"
#include "base/log.h"
#include "base/sqlite.h"
#include "base/word_table.h"
#include "stenza/duration_text.h"
#include "stenza/errors.h"

namespace stenza {
namespace {

std::string requireText(const base::Json& payload, const char* key) {
  auto value = payload.find(key);
  if (value == payload.end() || !value->is_string()) {
    throw FormatError(std::string("timer payload \"") + key + "\" must be text");
  }
  return value->get<std::string>();
}

// Only a busy SQLite database counts as passing; other errors fail the entry at once.
bool isTransientFailure(const std::exception& error) {
  const auto* sqlite = dynamic_cast<const base::SqliteError*>(&error);
  return sqlite != nullptr && sqlite->isBusy();
}

}  // namespace

DurableTimerService::DurableTimerService(holdra::Queue& queue, base::RunLoop& loop,
                                         FireHandler onFire, ErrorReporter onError)
    : _queue(queue), _loop(loop), _onFire(std::move(onFire)), _onError(std::move(onError)) {}

DurableTimerService::~DurableTimerService() { stop(); }

void DurableTimerService::schedule(const std::string& timerId, const std::string& kind,
                                   const base::Json& payload, base::WallTime due) {
  // While restoring, an entry that is still stored keeps its due time and payload.
  if (_restoring && isPending(timerId)) return;
  base::Json data = base::Json::object();
  // The keys "_kind" and "_id" are reserved for the service: drainLoop() reads them back and
  // strips them before the handler sees the payload.
  data["_kind"] = kind;
  data["_id"] = timerId;
  for (const auto& [key, value] : payload.items()) data[key] = value;
  const base::WallTime now = _loop.clock().now();
  holdra::QueueEntry entry = holdra::QueueEntry::create(timerId, std::move(data), now);
  entry.scheduledFor = due;
  _queue.enqueueEntry(entry);
  // Keeps the list read at the start of the restore current, so a second restore of this id in the
  // same pass is skipped.
  if (_pending) _pending->insert(timerId);
  cancelArmed(timerId);
  // Before start() or after stop() the entry is only stored; the poll finds it once it runs.
  if (!_poll) return;
  // An overdue timer gives a negative difference, which becomes a wait of zero.
  const auto until =
      std::max(base::Duration(0), std::chrono::duration_cast<base::Duration>(due - now));
  // A timer further off is left to the poll, which keeps the number of in-memory timers small.
  if (until > kArmWithin) return;
  _armed[timerId] = _loop.startTimer(until, [this, timerId] {
    // Forgotten before draining: a handler may schedule the same id again, and the new timer's
    // handle must not be erased.
    _armed.erase(timerId);
    drain();
  });
}

// Entries already pending are left alone while body runs. The former flag is put back even on a
// throw, so nested calls work.
void DurableTimerService::restoring(const std::function<void()>& body) {
  restoringMany([&] {
    const bool outer = _restoring;
    _restoring = true;
    try {
      body();
    } catch (...) {
      _restoring = outer;
      throw;
    }
    _restoring = outer;
  });
}

void DurableTimerService::restoringMany(const std::function<void()>& body) {
  // A nested call shares the outer list. Without a list source body still runs, and isPending()
  // then answers false.
  if (_pending || !_pendingList) {
    body();
    return;
  }
  // A failing read leaves before body has started, so the caller can tell the two failures apart
  // and run body another way.
  _pending = _pendingList();
  try {
    body();
  } catch (...) {
    _pending.reset();
    throw;
  }
  _pending.reset();
}

bool DurableTimerService::isPending(const std::string& timerId) const {
  return _pending && _pending->contains(timerId);
}

void DurableTimerService::cancelArmed(const std::string& timerId) {
  auto armed = _armed.find(timerId);
  if (armed == _armed.end()) return;
  _loop.cancel(armed->second);
  _armed.erase(armed);
}

void DurableTimerService::start() {
  // A second start() replaces the poll instead of running two.
  if (_poll) _loop.cancel(*_poll);
  _poll = _loop.startRepeating(kPollPeriod, [this] { drain(); });
}

// Drops only the in-memory timers; stored entries stay in the queue. The destructor relies on
// this, since the loop's callbacks capture this.
void DurableTimerService::stop() {
  if (_poll) _loop.cancel(*_poll);
  _poll.reset();
  for (const auto& [id, timer] : _armed) _loop.cancel(timer);
  _armed.clear();
}

// A call made from inside a handler only sets a flag, and the outer call goes round again.
// Handlers therefore do not nest, and an entry stored meanwhile is still looked for.
void DurableTimerService::drain() {
  if (_draining) {
    _drainAgain = true;
    return;
  }
  _draining = true;
  do {
    _drainAgain = false;
    drainLoop();
  } while (_drainAgain);
  _draining = false;
}

void DurableTimerService::drainLoop() {
  while (true) {
    std::string kind;
    std::string timerId;
    base::Json payload;
    bool handlerFailed = false;
    bool tryAgain = false;
    try {
      const bool fired = _queue.processNext([&](const base::Json& data) {
        payload = data;
        auto kindValue = payload.find("_kind");
        if (kindValue == payload.end() || !kindValue->is_string()) {
          throw FormatError("timer payload \"_kind\" must be text");
        }
        kind = kindValue->get<std::string>();
        if (auto id = payload.find("_id"); id != payload.end() && id->is_string()) {
          timerId = id->get<std::string>();
        }
        payload.erase("_kind");
        payload.erase("_id");
        try {
          _onFire(kind, payload);
        } catch (const std::exception& error) {
          // Failures are counted per timer id, so an entry without an id is not retried.
          auto failures = _transientFailures.find(timerId);
          const int count = failures == _transientFailures.end() ? 0 : failures->second;
          if (!timerId.empty() && isTransientFailure(error) && count < kTransientRetries) {
            // The entry completes and is stored again for later.
            tryAgain = true;
            return;
          }
          // The count is cleared when retries end, so a later timer with this id starts from zero.
          _transientFailures.erase(timerId);
          handlerFailed = true;
          if (_onError) _onError(kind, payload, error);
          throw;
        }
      });
      if (!fired) return;
      // Must come before retryLater(): while restoring, schedule() would otherwise take the id for
      // pending and drop the retry.
      if (_pending) _pending->erase(timerId);
      if (tryAgain) {
        retryLater(timerId, kind, payload);
      } else if (!handlerFailed) {
        _transientFailures.erase(timerId);
      }
    } catch (const std::exception& error) {
      // A failed handler dead-letters only its own entry.
      if (handlerFailed) {
        if (_pending) _pending->erase(timerId);
        continue;
      }
      // The failure came from outside the handler, such as the queue or a malformed "_kind". This
      // round ends here, and a later drain tries again.
      if (_onError) _onError(kind, payload, error);
      return;
    }
  }
}

void DurableTimerService::retryLater(const std::string& timerId, const std::string& kind,
                                     const base::Json& payload) {
  const int failures = ++_transientFailures[timerId];
  // The delay doubles with each failure: the first waits kTransientBackOff * 1, the second * 2,
  // the third * 4.
  const base::Duration backOff = kTransientBackOff * (1 << (failures - 1));
  base::logger("stenza.DurableTimerService")
      ->warn("timer {} failed transiently ({} of {}); trying again in {} ms", timerId, failures,
             kTransientRetries, backOff.count());
  schedule(timerId, kind, payload,
           _loop.clock().now() + std::chrono::duration_cast<base::WallTime::duration>(backOff));
}

namespace {

constexpr std::array<std::string_view, 5> kTimerKindWords = {"wait", "approval", "callback",
                                                             "delay", "node-retry"};

}  // namespace

std::string_view toString(TimerKind value) { return base::wordOf(kTimerKindWords, value); }

TimerKind timerKindByName(std::string_view word) {
  return base::valueOfWord(kTimerKindWords, word, TimerKind::other);
}

void DelayManager::schedule(const std::string& activationId, base::WallTime due,
                            const std::string& instanceId, const std::string& nodeId) {
  // The id derives from the activation, so scheduling "a1" twice names the same timer, "delay-a1".
  _timers.schedule(
      "delay-" + activationId, std::string(toString(TimerKind::delay)),
      base::Json{{"instanceId", instanceId}, {"nodeId", nodeId}, {"activationId", activationId}},
      due);
}

void DelayManager::onTimerFire(TimerKind kind, const base::Json& payload) {
  // Timers of other kinds are ignored, not treated as errors.
  if (kind != TimerKind::delay) return;
  const std::string instanceId = requireText(payload, "instanceId");
  std::optional<std::string> token;
  // The activation id is optional here: without it the command carries no token.
  if (auto activation = payload.find("activationId");
      activation != payload.end() && activation->is_string()) {
    token = activation->get<std::string>();
  }
  _engine.dispatch(instanceId,
                   std::make_shared<DelayExpired>(requireText(payload, "nodeId"), token));
}

void RetryManager::scheduleRetry(const std::string& instanceId, const std::string& nodeId,
                                 std::int64_t attempt, base::WallTime due) {
  // The attempt is part of the id, so attempts 1 and 2 of a node are separate timers.
  _timers.schedule("retry-" + instanceId + "-" + nodeId + "-" + std::to_string(attempt),
                   std::string(toString(TimerKind::nodeRetry)),
                   base::Json{{"instanceId", instanceId}, {"nodeId", nodeId}, {"attempt", attempt}},
                   due);
}

void RetryManager::onTimerFire(TimerKind kind, const base::Json& payload) {
  if (kind != TimerKind::nodeRetry) return;
  auto attempt = payload.find("attempt");
  if (attempt == payload.end() || !attempt->is_number()) {
    throw FormatError("timer payload \"attempt\" must be a number");
  }
  _engine.dispatch(
      requireText(payload, "instanceId"),
      std::make_shared<RetryNodeFired>(requireText(payload, "nodeId"), integerValue(*attempt)));
}

}  // namespace stenza
