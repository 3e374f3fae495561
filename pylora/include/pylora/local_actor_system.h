#pragma once
// LocalActorSystem: an in-process actor system on the application's run
// loop. Actors are spawned under a unique id and addressed through
// references; a tell queues the message in the actor's mailbox and wakes the
// message pump, which runs as a task on the run loop and serves the
// mailboxes that have work, one message at a time per actor. Undeliverable
// messages go to the dead-letter queue. Asks wait for an answer with a
// time-out (a run-loop timer) and may be retried as the AskConfig says.
// shutdown stops the actors in reverse order of registration, then drops
// the dead letters and disposes the event bus; a second call does nothing.
//
// Use from the GUI thread. The run loop and the metrics collector
// must outlive the system; references must not be used after it is gone.

#include <any>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "pylora/actor.h"
#include "pylora/actor_ref.h"
#include "pylora/ask_config.h"
#include "pylora/dead_letter_queue.h"
#include "pylora/event_bus.h"
#include "pylora/mailbox.h"
#include "pylora/metrics.h"

namespace pylora {

// A refused spawn: the id is taken or the system is shut down.
class ActorSystemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LocalActorSystem;

class LocalActorRef final : public ActorRef {
 public:
  LocalActorRef(LocalActorSystem& system, std::string id);
  const std::string& id() const override { return _id; }
  void tell(std::any message) override;
  void ask(std::any message, AskCallback callback,
           std::optional<std::chrono::milliseconds> timeout = std::nullopt) override;

 private:
  LocalActorSystem& _system;
  std::string _id;
};

class LocalActorSystem {
 public:
  enum class PumpState { waiting, woken, ended };

  // Sets up the system; the pump waits for work. Touches no file and
  // cannot fail. metrics may be null (no metrics are collected then).
  explicit LocalActorSystem(base::RunLoop& loop, AskConfig askConfig = {},
                            MetricsCollector* metrics = nullptr);
  ~LocalActorSystem();
  LocalActorSystem(const LocalActorSystem&) = delete;
  LocalActorSystem& operator=(const LocalActorSystem&) = delete;

  // Registers the actor and runs its preStart. Throws ActorSystemError for
  // a taken id or a shut-down system; a failing preStart is raised and the
  // actor is not registered.
  std::shared_ptr<ActorRef> spawn(const std::string& id, std::unique_ptr<Actor> actor);
  // nullptr for an unknown id.
  std::shared_ptr<ActorRef> find(const std::string& id) const;
  // Runs postStop and forgets the actor; its queued messages become dead
  // letters. Unknown ids are ignored.
  void stop(const std::string& id);
  void shutdown();

  bool isShutDown() const { return _shutDown; }
  std::size_t actorCount() const { return _actorInfo.size(); }
  DeadLetterQueue& deadLetterQueue() { return _deadLetters; }
  EventBus& eventBus() { return _eventBus; }
  const AskConfig& askConfig() const { return _askConfig; }
  PumpState pumpState() const;
  // Schedules one pump pass unless one is scheduled already.
  void wakeUpPump();

 private:
  friend class LocalActorRef;
  struct ActorInfo;
  struct PendingAsk;

  void deliver(const std::string& id, Envelope envelope);
  void ask(const std::string& id, std::any message, AskCallback callback,
           std::optional<std::chrono::milliseconds> timeout);
  void sendAsk(const std::string& id, std::any message, const std::shared_ptr<PendingAsk>& pending,
               std::chrono::milliseconds timeout);
  void failAsk(const std::shared_ptr<PendingAsk>& pending, AskFailure failure, std::string message);
  void deadLetter(const std::string& id, std::any message, std::string reason);
  void runPump();
  void processMailbox(const std::string& id);

  base::RunLoop& _loop;
  const AskConfig _askConfig;
  NoOpMetricsCollector _noMetrics;
  MetricsCollector& _metrics;
  std::map<std::string, std::shared_ptr<LocalActorRef>> _actors;
  std::map<std::string, std::shared_ptr<ActorInfo>> _actorInfo;
  std::vector<std::string> _registrationOrder;
  std::deque<std::string> _runQueue;
  std::set<std::string> _scheduled;
  DeadLetterQueue _deadLetters;
  EventBus _eventBus;
  bool _shutDown = false;
  bool _signalGiven = false;
  // Tasks and timers on the loop hold a weak copy and do nothing once the
  // system is gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace pylora
