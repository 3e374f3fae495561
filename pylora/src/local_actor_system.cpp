/*
 * Moves messages from tell and ask through per-actor mailboxes to receive. Delivery puts the
 * envelope in the mailbox, queues the actor's id and posts a pump task instead of calling the
 * receiver directly; the pump then takes the ids in turn. An ask travels the same way, with a
 * reply that shares a PendingAsk with its timer: whichever finishes the ask first sets done, and
 * the other does nothing. Weak copies of _alive keep pump tasks and timers off a destroyed system.
 */
#include "pylora/local_actor_system.h"

#include <algorithm>

#include "base/exception_text.h"
#include "base/log.h"

namespace pylora {
namespace {

auto log() { return base::logger("pylora.LocalActorSystem"); }

const char* failureCode(AskFailure failure) {
  switch (failure) {
    case AskFailure::timeout:
      return "timeout";
    case AskFailure::noActor:
      return "no_actor";
    case AskFailure::shutDown:
      return "shut_down";
  }
  return "unknown";
}

}  // namespace

struct LocalActorSystem::ActorInfo {
  ActorInfo(std::string id, std::unique_ptr<Actor> owned)
      : actor(std::move(owned)), mailbox(std::move(id)) {}
  std::unique_ptr<Actor> actor;
  Mailbox mailbox;
};

// Shared by the timer, the reply and every resend of one ask; done lets the callback be used once.
struct LocalActorSystem::PendingAsk {
  AskCallback callback;
  bool done = false;
  base::RunLoop::TimerId timer = 0;
  int retries = 0;
};

LocalActorRef::LocalActorRef(LocalActorSystem& system, std::string id)
    : _system(system), _id(std::move(id)) {}

void LocalActorRef::tell(std::any message) {
  _system.deliver(_id, Envelope{std::move(message), [](std::any) {}});
}

void LocalActorRef::ask(std::any message, AskCallback callback,
                        std::optional<std::chrono::milliseconds> timeout) {
  _system.ask(_id, std::move(message), std::move(callback), timeout);
}

LocalActorSystem::LocalActorSystem(base::RunLoop& loop, AskConfig askConfig,
                                   MetricsCollector* metrics)
    : _loop(loop), _askConfig(std::move(askConfig)), _metrics(metrics ? *metrics : _noMetrics) {}

LocalActorSystem::~LocalActorSystem() { shutdown(); }

std::shared_ptr<ActorRef> LocalActorSystem::spawn(const std::string& id,
                                                  std::unique_ptr<Actor> actor) {
  if (_shutDown) throw ActorSystemError("The actor system is shut down");
  if (_actorInfo.count(id) != 0) throw ActorSystemError("An actor with id " + id + " exists");
  // Runs before registration, so a throw leaves nothing to undo; a message the actor sends to its
  // own id here becomes a dead letter.
  actor->preStart();
  auto ref = std::make_shared<LocalActorRef>(*this, id);
  _actors.emplace(id, ref);
  _actorInfo.emplace(id, std::make_shared<ActorInfo>(id, std::move(actor)));
  _registrationOrder.push_back(id);
  return ref;
}

std::shared_ptr<ActorRef> LocalActorSystem::find(const std::string& id) const {
  auto it = _actors.find(id);
  return it == _actors.end() ? nullptr : it->second;
}

void LocalActorSystem::stop(const std::string& id) {
  auto it = _actorInfo.find(id);
  if (it == _actorInfo.end()) return;
  // Kept alive until the end of this call, even when the actor stops itself
  // from inside its own receive.
  const std::shared_ptr<ActorInfo> info = it->second;
  // Out of the maps before postStop, so whatever postStop sends to this id becomes a dead letter
  // instead of entering the old mailbox.
  _actorInfo.erase(it);
  if (auto ref = _actors.find(id); ref != _actors.end()) {
    _eventBus.unsubscribeAll(ref->second);
    _actors.erase(ref);
  }
  _registrationOrder.erase(std::remove(_registrationOrder.begin(), _registrationOrder.end(), id),
                           _registrationOrder.end());
  try {
    info->actor->postStop();
  } catch (...) {
    log()->warn("Actor {} failed to stop: {}", id, base::exceptionText(std::current_exception()));
  }
  // The replies are dropped uncalled, so a waiting ask ends through its timer.
  for (Envelope& envelope : info->mailbox.drain()) {
    deadLetter(id, std::move(envelope.message), "stopped");
  }
}

void LocalActorSystem::shutdown() {
  if (_shutDown) return;
  // Set first: a spawn from a postStop is refused, and sends become dead letters, which are
  // dropped below.
  _shutDown = true;
  wakeUpPump();
  // A copy, since stop removes ids from _registrationOrder; a, b, c stop as c, b, a.
  const std::vector<std::string> order(_registrationOrder.rbegin(), _registrationOrder.rend());
  for (const std::string& id : order) stop(id);
  _actors.clear();
  _actorInfo.clear();
  _deadLetters.dispose();
  _eventBus.dispose();
}

LocalActorSystem::PumpState LocalActorSystem::pumpState() const {
  // Tested first, because shutdown also wakes the pump and would otherwise read as woken.
  if (_shutDown) return PumpState::ended;
  return _signalGiven ? PumpState::woken : PumpState::waiting;
}

void LocalActorSystem::wakeUpPump() {
  // Three tells before the task runs post one task, not three.
  if (_signalGiven) return;
  _signalGiven = true;
  std::weak_ptr<bool> alive = _alive;
  _loop.post([this, alive] {
    if (alive.expired()) return;
    runPump();
  });
}

void LocalActorSystem::runPump() {
  // A fresh signal: a message queued from here on schedules another pass.
  _signalGiven = false;
  while (!_shutDown && !_runQueue.empty()) {
    const std::string id = std::move(_runQueue.front());
    _runQueue.pop_front();
    // Cleared before serving, so a message sent meanwhile can queue the id again at the back;
    // otherwise it would lie in the mailbox unserved.
    _scheduled.erase(id);
    processMailbox(id);
  }
}

void LocalActorSystem::processMailbox(const std::string& id) {
  auto it = _actorInfo.find(id);
  if (it == _actorInfo.end()) return;
  const std::shared_ptr<ActorInfo> info = it->second;
  // Only what is queued now: messages sent meanwhile wait for the next pass,
  // so that one busy actor cannot starve the others.
  for (std::size_t n = info->mailbox.size(); n > 0 && !_shutDown; --n) {
    // The actor may have been stopped by its own receive. A respawn under the same id passes the
    // first test, but the old mailbox is drained by then.
    if (_actorInfo.find(id) == _actorInfo.end() || !info->mailbox.hasWork()) return;
    Envelope envelope = info->mailbox.take();
    try {
      info->actor->receive(envelope.message, envelope.reply);
      _metrics.messageProcessed(id);
    } catch (...) {
      _metrics.messageFailed(id);
      log()->warn("Actor {} failed on a message: {}", id,
                  base::exceptionText(std::current_exception()));
    }
  }
}

void LocalActorSystem::deliver(const std::string& id, Envelope envelope) {
  auto it = _actorInfo.find(id);
  if (_shutDown || it == _actorInfo.end()) {
    deadLetter(id, std::move(envelope.message), _shutDown ? "shut down" : "no such actor");
    return;
  }
  it->second->mailbox.enqueue(std::move(envelope));
  _metrics.messageSent(id);
  // An id waits in the queue at most once, however many messages its mailbox holds.
  if (_scheduled.insert(id).second) _runQueue.push_back(id);
  wakeUpPump();
}

void LocalActorSystem::deadLetter(const std::string& id, std::any message, std::string reason) {
  _metrics.deadLetter(id);
  _deadLetters.add(DeadLetter{id, std::move(message), std::move(reason)});
}

void LocalActorSystem::ask(const std::string& id, std::any message, AskCallback callback,
                           std::optional<std::chrono::milliseconds> timeout) {
  auto pending = std::make_shared<PendingAsk>();
  pending->callback = std::move(callback);
  sendAsk(id, std::move(message), pending, timeout.value_or(_askConfig.defaultTimeout));
}

void LocalActorSystem::sendAsk(const std::string& id, std::any message,
                               const std::shared_ptr<PendingAsk>& pending,
                               std::chrono::milliseconds timeout) {
  if (_shutDown) return failAsk(pending, AskFailure::shutDown, "The actor system is shut down");
  if (_actorInfo.count(id) == 0) {
    deadLetter(id, message, "no such actor");
    return failAsk(pending, AskFailure::noActor, "No actor " + id);
  }
  base::RunLoop& loop = _loop;
  std::weak_ptr<bool> alive = _alive;
  // The message is captured by copy for a resend, so a slow actor can get it twice. With retries
  // enabled, maxRetries 3 and 5000 ms, it is sent at about 0, 5, 10 and 15 s and fails at 20 s.
  pending->timer = _loop.startTimer(timeout, [this, alive, id, message, pending, timeout] {
    if (alive.expired() || pending->done) return;
    if (_askConfig.allowsRetry(AskFailure::timeout, pending->retries)) {
      ++pending->retries;
      sendAsk(id, message, pending, timeout);
      return;
    }
    failAsk(pending, AskFailure::timeout,
            "Ask to " + id + " timed out after " + std::to_string(timeout.count()) + "ms");
  });
  // The first answer wins, even one to an earlier send, and cancels the latest timer; later
  // answers are ignored.
  Reply reply = [&loop, pending](std::any answer) {
    if (pending->done) return;
    pending->done = true;
    loop.cancel(pending->timer);
    pending->callback(std::move(answer));
  };
  deliver(id, Envelope{std::move(message), std::move(reply)});
}

void LocalActorSystem::failAsk(const std::shared_ptr<PendingAsk>& pending, AskFailure failure,
                               std::string message) {
  if (pending->done) return;
  pending->done = true;
  _loop.cancel(pending->timer);
  // Posted, so the callback does not run inside the caller's ask; done is already set, so a late
  // reply cannot get in between.
  _loop.post([pending, failure, message = std::move(message)] {
    pending->callback(base::fail(failureCode(failure), message));
  });
}

}  // namespace pylora
