/*
 * Builds the exceptions for events and commands that found no handler or whose handling failed.
 * Each takes its text from the object's type name and keeps the object itself.
 */
#include "chronikel/handler_exceptions.h"

namespace chronikel {
namespace {

std::string noHandlerMessage(const char* what, const std::string& typeName) {
  return std::string("No handler found for ") + what + " " + typeName;
}

}  // namespace

// The base class is initialised before _event, so event is still set when its type name is read
// and is moved from only afterwards; it must not be null.
NoEventHandlerException::NoEventHandlerException(EventPtr event)
    : ChronikelException(standardText("NoEventHandlerException",
                                      noHandlerMessage("event", event->typeName()), nullptr),
                         noHandlerMessage("event", event->typeName()), nullptr),
      _event(std::move(event)) {}

// The full text names the event type before the message, while the base keeps the bare message
// apart.
EventHandlingException::EventHandlingException(EventPtr event, std::string message)
    : ChronikelException("EventHandlingException for " + event->typeName() + ": " + message,
                         message, nullptr),
      _event(std::move(event)) {}

NoCommandHandlerException::NoCommandHandlerException(CommandPtr command)
    : ChronikelException(standardText("NoCommandHandlerException",
                                      noHandlerMessage("command", command->typeName()), nullptr),
                         noHandlerMessage("command", command->typeName()), nullptr),
      _command(std::move(command)) {}

CommandHandlingException::CommandHandlingException(CommandPtr command, std::string message)
    : ChronikelException("CommandHandlingException for " + command->typeName() + ": " + message,
                         message, nullptr),
      _command(std::move(command)) {}

}  // namespace chronikel
