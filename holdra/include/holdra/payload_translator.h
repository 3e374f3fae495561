#pragma once
// PayloadTranslator guards the way between a queue's payloads and their JSON
// form. The payloads of this system are JSON objects: a stored value of any
// other JSON type is a mismatch, and a payload without a faithful JSON form
// (a NaN, a string that is not UTF-8) cannot be written.
//
// Threading: immutable, safe to share.

#include <functional>
#include <string>

#include "base/json.h"

namespace holdra {

class PayloadTranslator {
 public:
  // The name the messages give to the payload type.
  static constexpr const char* kPayloadType = "object";

  explicit PayloadTranslator(std::string queueName) : _queueName(std::move(queueName)) {}

  // Runs the write step; a payload without JSON form becomes
  // PayloadCodecException (encoding); other errors propagate unchanged.
  void guardWrite(const std::function<void()>& write) const;
  // Answers the value when it is a JSON object; else PayloadCodecException
  // (mismatch) naming the value's type.
  const base::Json& decode(const base::Json& value) const;

 private:
  std::string _queueName;
};

}  // namespace holdra
