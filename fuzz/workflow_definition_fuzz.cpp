// Workflow definitions: the validator's text entry reports every problem as
// a finding and never throws.

#include "fuzz_input.h"
#include "stenza/definition_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const stenza::DefinitionValidator validator(
      [] {
        return std::set<std::string>{"NOOP",        "BRANCH", "SWITCH",          "LOOP",
                                     "SUBWORKFLOW", "FILTER", "SCHEDULE_TRIGGER"};
      },
      {});
  (void)validator.validateText(fuzz::text(data, size));
  return 0;
}
