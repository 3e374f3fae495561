#pragma once
// The two handler interfaces of an aggregate and their result records.
// EventHandler<S>::apply turns a state and an event into the next state;
// CommandHandler<S>::handle turns a state and a command into the events it
// produces. process() of either never throws: a failure becomes a failure
// result whose one error text names what failed.
//
// Handlers hold no state of their own in this package; use from one thread.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chronikel/command.h"
#include "chronikel/event.h"
#include "chronikel/exceptions.h"

namespace chronikel {

template <typename S>
struct EventResult {
  std::shared_ptr<const S> previousState;
  std::shared_ptr<const S> newState;
  std::vector<std::string> errors;
  bool isSuccess = false;

  static EventResult success(std::shared_ptr<const S> previous, std::shared_ptr<const S> next) {
    return {std::move(previous), std::move(next), {}, true};
  }
  // newState is the previous state; the one error reads "Event application
  // failed: " and the failure's text.
  static EventResult error(std::shared_ptr<const S> previous, const std::exception_ptr& failure) {
    auto next = previous;
    return {std::move(previous),
            std::move(next),
            {"Event application failed: " + exceptionText(failure)},
            false};
  }

  // False when the new state is the previous one or equal to it.
  bool stateChanged() const {
    if (newState == previousState) return false;
    if (newState && previousState && *newState == *previousState) return false;
    return true;
  }

  std::string toString() const {
    if (isSuccess) return fmt::format("EventResult.success(stateChanged: {})", stateChanged());
    return fmt::format("EventResult.failure(errors: {})", fmt::join(errors, ", "));
  }
};

struct CommandResult {
  std::vector<EventPtr> events;
  std::vector<std::string> errors;
  bool isSuccess = false;

  static CommandResult success(std::vector<EventPtr> events) {
    return {std::move(events), {}, true};
  }
  // No events; the one error reads "Command processing failed: " and the
  // failure's text.
  static CommandResult error(const std::exception_ptr& failure) {
    return {{}, {"Command processing failed: " + exceptionText(failure)}, false};
  }

  std::string toString() const {
    if (isSuccess) return fmt::format("CommandResult.success(events: {})", events.size());
    return fmt::format("CommandResult.failure(errors: {})", fmt::join(errors, ", "));
  }
};

template <typename S>
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // The state after the event; may throw.
  virtual std::shared_ptr<const S> apply(const std::shared_ptr<const S>& state,
                                         const Event& event) = 0;

  EventResult<S> process(const std::shared_ptr<const S>& state, const Event& event) {
    try {
      return EventResult<S>::success(state, apply(state, event));
    } catch (...) {
      return EventResult<S>::error(state, std::current_exception());
    }
  }
};

template <typename S>
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // The events the command produces (possibly none); may throw.
  virtual std::vector<EventPtr> handle(const std::shared_ptr<const S>& state,
                                       const Command& command) = 0;

  CommandResult process(const std::shared_ptr<const S>& state, const Command& command) {
    try {
      return CommandResult::success(handle(state, command));
    } catch (...) {
      return CommandResult::error(std::current_exception());
    }
  }
};

}  // namespace chronikel
