#pragma once
// Who works on an application: the person at the screens or the agent.
// Turns, journal entries and operation runs name their actor by its word;
// other writers (a pattern's "pattern:<name>", an automation's
// "automation:<entity>.<name>") are kept as the word they gave and read as
// Unknown.
//
// Threading: constants and pure functions, safe from any thread.

#include <array>
#include <cstdint>
#include <string_view>

#include "corvanta_core/word.h"

namespace corvanta {

enum class ActorKind : std::uint8_t { Human, Agent, Unknown };

template <>
struct WordsOf<ActorKind> {
  static constexpr std::array<std::string_view, 2> kWords = {"human", "agent"};
};

constexpr ActorKind actorKind(std::string_view actor) { return enumFromText<ActorKind>(actor); }

}  // namespace corvanta
