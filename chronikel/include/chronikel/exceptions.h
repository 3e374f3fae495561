#pragma once
// The exceptions of the event-sourcing package. Each reads as its name, ": ",
// the message and, when it has a cause, " (caused by: " the cause's text ")";
// what() returns that text. A cause is kept as an exception_ptr so callers
// can rethrow or inspect it.
//
// Immutable once built, safe to share.

#include <exception>
#include <stdexcept>
#include <string>

namespace chronikel {

// The text form of any exception: what() of a std::exception, else
// "unknown error".
std::string exceptionText(const std::exception_ptr& error);

class ChronikelException : public std::runtime_error {
 public:
  const std::string& message() const { return _message; }
  const std::exception_ptr& cause() const { return _cause; }
  bool hasCause() const { return static_cast<bool>(_cause); }

 protected:
  // text is the complete text form; message the part a caller reads back.
  ChronikelException(const std::string& text, std::string message, std::exception_ptr cause);
  // name + ": " + message [+ " (caused by: " + cause + ")"].
  static std::string standardText(const std::string& name, const std::string& message,
                                  const std::exception_ptr& cause);

 private:
  std::string _message;
  std::exception_ptr _cause;
};

// An invalid-state failure (depth exceeded while encoding); what() is the
// bare message.
class InvalidStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// An invalid-argument failure (unexpected shapes while decoding); what() is
// the bare message.
class InvalidArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Bytes that are no well-formed CBOR (truncated, damaged, nested too deep).
class CborDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#define CHRONIKEL_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                                      \
   public:                                                                        \
    explicit Name(const std::string& message, std::exception_ptr cause = nullptr) \
        : Base(standardText(#Name, message, cause), message, cause) {}            \
  };

CHRONIKEL_DECLARE_EXCEPTION(EventSerializationException, ChronikelException)
CHRONIKEL_DECLARE_EXCEPTION(StateSerializationException, ChronikelException)
CHRONIKEL_DECLARE_EXCEPTION(MetadataSerializationException, ChronikelException)
CHRONIKEL_DECLARE_EXCEPTION(StateDeserializationException, ChronikelException)
CHRONIKEL_DECLARE_EXCEPTION(EventDeserializationException, ChronikelException)
CHRONIKEL_DECLARE_EXCEPTION(EventStoreException, ChronikelException)
CHRONIKEL_DECLARE_EXCEPTION(ConcurrencyException, ChronikelException)

#undef CHRONIKEL_DECLARE_EXCEPTION

// A kind of EventStoreException: one event of a batch encodes to more bytes
// than the journal takes.
class EventTooLargeException : public EventStoreException {
 public:
  EventTooLargeException(const std::string& typeName, std::size_t size);
};

}  // namespace chronikel
