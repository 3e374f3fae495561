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
#include "corvanta_core/engine/actor_kind.h"
#include "corvanta_core/ops/op_id.h"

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

  ActorKind actorKind() const { return corvanta::actorKind(actor); }
};

struct JournalEntry {
  std::int64_t seq = 0;
  std::string ts;
  std::optional<std::string> turn;
  std::string actor;
  std::string op;
  base::Json args;
  std::int64_t modelVersion = 0;

  ActorKind actorKind() const { return corvanta::actorKind(actor); }
  // The operation as journalled; Unknown with the name for one this version
  // does not know.
  OpName opName() const { return corvanta::opName(op); }
};

struct ConsentAsk {
  std::int64_t id = 0;
  std::string op;
  std::string message;
  base::Json args;
};

}  // namespace corvanta
