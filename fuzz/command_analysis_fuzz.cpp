// Command analysis: every reading of a shell command line the safety gate
// makes, on any text, ends without a crash.

#include <filesystem>

#include "fuzz_input.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/safety/command_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view command = fuzz::text(data, size);
  (void)kavrik::segment_programs(command);
  (void)kavrik::command_write_targets(command);
  (void)kavrik::interpreter_code_paths(command);
  (void)kavrik::redirect_targets(command);
  (void)kavrik::normalize_quotes(command);
  (void)kavrik::resolve_program(command);
  (void)kavrik::recursive_delete_targets(command, {"rm", "rmdir", "del"});
  static const kavrik::EnvLookup env = kavrik::fixed_env({{"HOME", "/home/fuzz"}});
  (void)kavrik::mask_in_bounds_paths(command, "/home/fuzz/work", {"/tmp"}, env);
  return 0;
}
