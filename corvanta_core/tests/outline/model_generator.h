#pragma once
// Random but valid application models for the outline round-trip property:
// every kind of entity, field, states, transitions, rules, lists, views,
// automations with steps and summaries, with notes, quotes, brackets and
// line breaks in the texts. The same seed always gives the same model.

#include <cstdint>

#include "corvanta_core/model.h"

namespace corvanta::outline_testing {

AppModel generatedModel(std::uint32_t seed);

}  // namespace corvanta::outline_testing
