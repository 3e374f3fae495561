#pragma once
// The records the engine answers about its history: turns (one unit of work
// of the person or the agent), journal entries (one journalled operation)
// and open consent questions.
//
// Threading: plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace corvanta {

struct Turn {
  std::string id;
  std::string startedAt;
  std::optional<std::string> endedAt;
  std::string actor;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::string> session;
  std::optional<std::string> stop;
};

struct JournalEntry {
  std::int64_t seq = 0;
  std::string ts;
  std::optional<std::string> turn;
  std::string actor;
  std::string op;
  base::Json args;
  std::int64_t modelVersion = 0;
};

struct ConsentAsk {
  std::int64_t id = 0;
  std::string op;
  std::string message;
  base::Json args;
};

}  // namespace corvanta
