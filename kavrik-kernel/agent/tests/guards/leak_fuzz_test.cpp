// Generated replies built from the fragments the leak scanner reacts to,
// mixed with broken UTF-8: the scanner and the salvage must return for every
// one of them, and whatever they return must be well formed.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "kavrik_agent/guards/leaked_calls.h"

namespace kavrik {
namespace {

// The size must be kept in step with the list: with too few entries the rest would silently be
// empty fragments. Single marks sit beside whole openers such as "call:run_bash{" so that random
// joins get past the first checks. "\xff" cannot occur in UTF-8 and "\xc3" is a lead byte without
// its continuation, while the last entry is a valid two-byte character.
constexpr std::array<std::string_view, 40> kFragments = {"{",
                                                         "}",
                                                         "[",
                                                         "]",
                                                         "\"",
                                                         "'",
                                                         ":",
                                                         ",",
                                                         "=",
                                                         "(",
                                                         ")",
                                                         " ",
                                                         "\n",
                                                         "\\",
                                                         "1",
                                                         "-2.5e3",
                                                         "true",
                                                         "null",
                                                         "name",
                                                         "arguments",
                                                         "\"name\"",
                                                         "\"arguments\"",
                                                         "<tool_call>",
                                                         "</tool_call>",
                                                         "```json",
                                                         "```",
                                                         "<|\"|>",
                                                         "call:run_bash{",
                                                         "call:a.b{",
                                                         "<|channel>",
                                                         "<channel|>",
                                                         "<|tool_call>",
                                                         "finish:",
                                                         "finish(",
                                                         "summary=",
                                                         "read_file(",
                                                         "path='a.txt'",
                                                         "\xff",
                                                         "\xc3",
                                                         "\u00e9"};

// Leaves out finish and a.b, which the fragments can also produce, so names outside the built-in
// set are tried too.
bool builtin(std::string_view name) { return name == "read_file" || name == "run_bash"; }

// Takes the generator by reference so that its state advances and successive replies differ.
std::string generated_reply(std::mt19937& random) {
  // Both bounds are inclusive: a reply may be empty, and the index below needs size() - 1 as its
  // upper bound.
  std::uniform_int_distribution<std::size_t> length(0, 60);
  std::uniform_int_distribution<std::size_t> pick(0, kFragments.size() - 1);
  std::string reply;
  for (std::size_t n = length(random); n > 0; --n) reply += kFragments[pick(random)];
  return reply;
}

TEST(LeakScanFuzzTest, GeneratedRepliesScanClean) {
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may draw differently in another one.
  std::mt19937 random(49);
  std::size_t with_calls = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string reply = generated_reply(random);
    if (const auto scan = scan_leaked_tool_calls(reply, builtin)) {
      // A scan result must hold at least one call; finding none is expressed by an empty optional.
      // The reply is printed on failure so that it can be turned into a fixed case.
      ASSERT_FALSE(scan->calls.empty()) << reply;
      // Holds even where the text gave no usable arguments, so that callers can look up keys
      // directly.
      for (const LeakedCall& call : scan->calls) ASSERT_TRUE(call.arguments.is_object()) << reply;
      ++with_calls;
    }
    // Runs on the same reply whether or not the scan found something, with the finish rescue
    // switched on.
    if (const auto salvaged = salvage_prose_call(reply, true, builtin)) {
      ASSERT_FALSE(salvaged->calls.empty()) << reply;
      // A rescue turns one closing remark into one finish call, so it must not come with others.
      if (salvaged->finish_rescue) {
        ASSERT_EQ(salvaged->calls.size(), 1u);
      }
    }
  }
  // The generator must reach the readers, not only the early exits.
  EXPECT_GT(with_calls, 100u);
}

}  // namespace
}  // namespace kavrik
