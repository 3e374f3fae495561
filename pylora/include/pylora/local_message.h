#pragma once
// LocalMessage: the base of messages that carry their own identity, time and
// metadata (commands of the event-sourcing package derive from it). The
// fields live in the derived types, which know their own time and value
// types; this base only lets the actor package recognise such messages.
//
// Immutable base, safe to share.

namespace pylora {

class LocalMessage {
 public:
  virtual ~LocalMessage() = default;

 protected:
  LocalMessage() = default;
  LocalMessage(const LocalMessage&) = default;
  LocalMessage& operator=(const LocalMessage&) = default;
};

}  // namespace pylora
