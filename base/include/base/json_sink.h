#pragma once
// Compact JSON text handed to a sink in pieces instead of gathered into one
// string: a digest of a conversation hashes megabytes of text and base64
// images on every turn, and copying them into a JSON value and then into a
// text first costs more than the hashing itself. The pieces, joined, are
// byte for byte what dumpCompact writes; runs of string bytes that need no
// escape reach the sink as views of the caller's text.
//
// Threading: plain functions; a sink is used from the calling thread only.

#include <string_view>

#include "base/json.h"

namespace base {

class JsonSink {
 public:
  virtual ~JsonSink() = default;
  // Receives the next piece of text. The view is valid during the call only.
  virtual void write(std::string_view piece) = 0;
};

// Writes the text as a JSON string. False when the text is not valid UTF-8:
// dumpCompact replaces such bytes, which cannot be done piecewise, so the
// sink may then hold part of the string and the caller starts over with
// dumpCompact.
[[nodiscard]] bool writeJsonString(JsonSink& sink, std::string_view text);
// Writes the value as dumpCompact does; false as writeJsonString says when
// one of its strings or keys is not valid UTF-8.
[[nodiscard]] bool writeJsonCompact(JsonSink& sink, const Json& value);

}  // namespace base
