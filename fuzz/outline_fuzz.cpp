// Outline text: any text reads to entities, summaries and line-numbered
// errors, never a crash or an exception.

#include "corvanta_core/outline/parsed_outline.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvanta::ParsedOutline outline = corvanta::parseOutline(fuzz::text(data, size));
  (void)outline.problems();
  return 0;
}
