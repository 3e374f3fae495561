#pragma once
// What the engine answers about its archive, the model graph's layout and
// its queue of record events.
//
// Threading: plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/model_parts.h"

namespace corvanta {

// One archive entry as the archive screen lists it.
struct ArchiveItem {
  // "<seq>:<kind>:<path>", the key restore takes.
  std::string id;
  // "entity", "field" or "column".
  std::string kind;
  // "<entity>" or "<entity>.<field>".
  std::string path;
  // The archived definition's "type", else its "kind".
  std::optional<std::string> type;
  // For an entity: its archived fields' names, in order.
  std::vector<std::string> fields;
  // Rows (or values of a column) the archive still holds; unknown when the
  // table or column is gone.
  std::optional<std::int64_t> rows;
  // The journal entry that archived it, when there is one.
  std::optional<std::string> ts;
  std::optional<std::string> turn;
  std::optional<std::string> op;

  ArchiveKind archiveKind() const { return enumFromText<ArchiveKind>(kind); }
  bool operator==(const ArchiveItem&) const = default;
};

// An entity's place in the model graph.
struct LayoutPoint {
  double x = 0;
  double y = 0;

  bool operator==(const LayoutPoint&) const = default;
};

// One record event not yet handled by the automations.
struct RecordEvent {
  std::int64_t seq = 0;
  std::string entity;
  std::int64_t record = 0;
  // "created", "updated", "entered_state" or "deleted".
  std::string event;
  std::optional<std::string> state;
  std::string actor;
  // False when the change must not trigger automations.
  bool fires = true;
  // How many automations in a row led to the change: 0 for a change that
  // no automation made, one more than the event that started the run for
  // an automation's change.
  std::int64_t depth = 0;
  // The chain of automation runs the change belongs to, as the run that
  // made it carries it; empty for a change that no automation made, which
  // begins a chain of its own.
  std::string chain;

  // "#12 order/3 created by human", the state after the event when there is one.
  std::string text() const;
  bool operator==(const RecordEvent&) const = default;
};

}  // namespace corvanta
