#pragma once
// The failures an aggregate raises when a handler is missing or fails. Each
// keeps the event or command it is about.
//
// Immutable once built, safe to share.

#include <string>

#include "chronikel/command.h"
#include "chronikel/event.h"
#include "chronikel/exceptions.h"

namespace chronikel {

// "NoEventHandlerException: No handler found for event <Type>".
class NoEventHandlerException : public ChronikelException {
 public:
  explicit NoEventHandlerException(EventPtr event);
  const EventPtr& event() const { return _event; }

 private:
  EventPtr _event;
};

// "EventHandlingException for <Type>: <message>".
class EventHandlingException : public ChronikelException {
 public:
  EventHandlingException(EventPtr event, std::string message);
  const EventPtr& event() const { return _event; }

 private:
  EventPtr _event;
};

// "NoCommandHandlerException: No handler found for command <Type>".
class NoCommandHandlerException : public ChronikelException {
 public:
  explicit NoCommandHandlerException(CommandPtr command);
  const CommandPtr& command() const { return _command; }

 private:
  CommandPtr _command;
};

// "CommandHandlingException for <Type>: <message>".
class CommandHandlingException : public ChronikelException {
 public:
  CommandHandlingException(CommandPtr command, std::string message);
  const CommandPtr& command() const { return _command; }

 private:
  CommandPtr _command;
};

}  // namespace chronikel
