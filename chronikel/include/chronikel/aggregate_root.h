#pragma once
// AggregateRoot<S>: a persistent actor driven by commands. A command goes to
// its command handler, which yields events; the events are journaled as one
// batch and then applied one by one through their event handlers. The
// persistence id is type + "_" + id. A subclass supplies the initial state,
// the handlers and the snapshot conversions.
//
// Use from one thread, one command at a time, after preStart. Logs under
// "chronikel.AggregateRoot".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "chronikel/command.h"
#include "chronikel/exceptions.h"
#include "chronikel/handler_exceptions.h"
#include "chronikel/handler_registry.h"
#include "chronikel/persistent_actor.h"
#include "chronikel/state.h"

namespace chronikel {

template <typename S>
class AggregateRoot : public PersistentActor {
 public:
  using StatePtr = std::shared_ptr<const S>;

  AggregateRoot(std::string id, std::string type, EventStore& store, SnapshotManager& snapshots)
      : PersistentActor(store, type + "_" + id, snapshots),
        _id(std::move(id)),
        _type(std::move(type)) {}

  const std::string& id() const { return _id; }
  const std::string& type() const { return _type; }
  // Throws InvalidStateError "Aggregate <id> has not been initialized".
  const StatePtr& currentState() const {
    if (!_state) throw InvalidStateError("Aggregate " + _id + " has not been initialized");
    return _state;
  }
  bool hasState() const { return static_cast<bool>(_state); }

  void preStart() override {
    if (_commandHandlers.getAllHandlers().empty() || _eventHandlers.getAllHandlers().empty()) {
      registerHandlers();
    }
    PersistentActor::preStart();
  }

  // Handles one command to its end: its events are journaled and applied.
  // A failure passes to onCommandFailure and is raised unchanged.
  void commandHandler(const CommandPtr& command) {
    try {
      recoverIfPassivated();
      if (!_state) _state = createInitialState();
      std::vector<EventPtr> events = handleCommand(_state, command);
      if (!events.empty()) persistEvents(events);
    } catch (...) {
      onCommandFailure(std::current_exception());
      throw;
    }
  }

  // "AggregateRoot(type: <type>, id: <id>, version: <n>)".
  std::string toString() const {
    return "AggregateRoot(type: " + _type + ", id: " + _id +
           ", version: " + std::to_string(_state ? _state->version() : 0) + ")";
  }

 protected:
  virtual StatePtr createInitialState() = 0;
  virtual void registerHandlers() = 0;
  // The state rebuilt from a snapshot value; throws (or answers null) when
  // the value cannot be used.
  virtual StatePtr restoreFromSnapshot(const Value& snapshot) = 0;
  // Returning goes on from the initial state with the events after the
  // snapshot; throwing fails the recovery.
  virtual void onSnapshotRestorationFailure(const std::exception_ptr& error) = 0;

  virtual void onEventApplicationFailure(const std::exception_ptr& error) {
    base::logger("chronikel.AggregateRoot")
        ->error("Event application failed for aggregate {}: {}", _id, exceptionText(error));
  }

  EventHandlerRegistry<S>& eventHandlers() { return _eventHandlers; }
  CommandHandlerRegistry<S>& commandHandlers() { return _commandHandlers; }

  std::vector<EventPtr> handleCommand(const StatePtr& state, const CommandPtr& command) {
    auto handler = _commandHandlers.getHandler(*command);
    if (!handler) throw NoCommandHandlerException(command);
    CommandResult result = handler->process(state, *command);
    if (!result.isSuccess) throw CommandHandlingException(command, join(result.errors));
    return std::move(result.events);
  }

  StatePtr applyEvent(const StatePtr& state, const EventPtr& event) {
    auto handler = _eventHandlers.getHandler(*event);
    if (!handler) throw NoEventHandlerException(event);
    EventResult<S> result = handler->process(state, *event);
    if (!result.isSuccess) throw EventHandlingException(event, join(result.errors));
    return result.newState;
  }

  void eventHandler(const EventPtr& event) override {
    try {
      if (!_state) _state = createInitialState();
      _state = applyEvent(_state, event);
    } catch (...) {
      onEventApplicationFailure(std::current_exception());
      throw;
    }
  }

  void onSnapshot(const std::optional<Value>& snapshot) override {
    if (!snapshot) {
      _state = createInitialState();
      return;
    }
    try {
      StatePtr restored = restoreFromSnapshot(*snapshot);
      if (!restored)
        throw InvalidStateError("Snapshot of " + persistenceId() + " restored to nothing");
      _state = std::move(restored);
    } catch (...) {
      _state = createInitialState();
      onSnapshotRestorationFailure(std::current_exception());
    }
  }

  void dropState() override { _state.reset(); }

 private:
  static std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
      if (!text.empty()) text += ", ";
      text += part;
    }
    return text;
  }

  const std::string _id;
  const std::string _type;
  StatePtr _state;
  CommandHandlerRegistry<S> _commandHandlers;
  EventHandlerRegistry<S> _eventHandlers;
};

}  // namespace chronikel
