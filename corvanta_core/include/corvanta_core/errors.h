#pragma once
// The exceptions of the application library. Each carries a message a person
// can read; callers at the engine's boundary turn them into answers.
//
// Threading: plain values.

#include <stdexcept>
#include <string>
#include <utility>

namespace corvanta {

// Root of every exception this library throws on purpose.
class CorvantaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stored model JSON that cannot be read: a required key is missing, a value
// has the wrong JSON type, or the text is not JSON at all. The message names
// the path of the offending value, e.g. "entities[1].fields[0].name: missing".
class ModelJsonError : public CorvantaError {
 public:
  using CorvantaError::CorvantaError;
};

// A caller passed a value that the called function does not take: `name` is
// the parameter, `value` the text given. Reads "Invalid argument (<name>):
// <message>: "<value>"".
class ArgumentError : public CorvantaError {
 public:
  ArgumentError(std::string name, const std::string& message, std::string value)
      : CorvantaError("Invalid argument (" + name + "): " + message + ": \"" + value + "\""),
        _name(std::move(name)),
        _value(std::move(value)) {}

  const std::string& name() const { return _name; }
  const std::string& value() const { return _value; }

 private:
  std::string _name;
  std::string _value;
};

}  // namespace corvanta
