#pragma once
// What parseOutline must give back for the outline of a model: every
// property the outline carries, in the reader's terms. The round-trip tests
// compare this with the reading of the written text.

#include "corvanta_core/model.h"
#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta::outline_testing {

ParsedOutline expectedReading(const AppModel& model);

}  // namespace corvanta::outline_testing
