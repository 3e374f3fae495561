#pragma once
// Random but valid application models for the outline round-trip property:
// every kind of entity, field, states, transitions, rules, lists, views,
// automations with steps and summaries, with notes, quotes, brackets and
// line breaks in the texts that may hold them (a rule's message holds none,
// as set_rule stores it on one line). The same seed always gives the same model.

#include <cstdint>

#include "corvanta_core/model.h"

namespace corvanta::outline_testing {

AppModel generatedModel(std::uint32_t seed);

}  // namespace corvanta::outline_testing
