#pragma once
// What parseOutline must give back for the outline of a model: every
// property the outline carries, in the reader's terms. The round-trip tests
// compare this with the reading of the written text.

#include <ostream>

#include "corvanta_core/model.h"
#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta::outline_testing {

ParsedOutline expectedReading(const AppModel& model);

}  // namespace corvanta::outline_testing

namespace corvanta {
// Readable failure output of the reader's records.
void PrintTo(const OutlineField& value, std::ostream* out);
void PrintTo(const OutlineStates& value, std::ostream* out);
void PrintTo(const OutlineTransition& value, std::ostream* out);
void PrintTo(const OutlineRule& value, std::ostream* out);
void PrintTo(const OutlineSpec& value, std::ostream* out);
void PrintTo(const OutlineView& value, std::ostream* out);
void PrintTo(const OutlineSummary& value, std::ostream* out);
void PrintTo(const OutlineStep& value, std::ostream* out);
void PrintTo(const OutlineAutomation& value, std::ostream* out);
}  // namespace corvanta
