/*
 * These tests pin how many child models may run at once, given the memory, the loaded models, the
 * child's tag and the settings. Memory and the model list come in through replaceable callbacks,
 * so a plan can be computed from made-up figures. The plan collects one reason per decision in the
 * order taken, and a failed step ends the list with a count of 0. The tests at the end cover the
 * parsers that turn operating system text into memory figures.
 */
#include "kavrik_agent/parallel/probe.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Memory is counted in units of 2^30 bytes, whereas the weights of a model are counted as 1e9
// bytes per billion parameters.
constexpr double kGiB = 1073741824.0;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The budget line shared by the cases with 32 GiB available: 32 * 0.70 = 22.4, less the reserve of
// 1.5, leaves 20.9.
const char* const kBudget32 = "available=32.0GB cap=0.70 reserve=1.5GB budget=20.9GB";

// The callbacks hold their own copies, so they remain usable after the arguments are gone. An
// empty optional plays a probe that failed.
CapacityProbes fake_probes(std::optional<MemoryFigures> memory,
                           std::optional<std::vector<RunningModel>> models) {
  CapacityProbes probes;
  probes.memory = [memory] { return memory; };
  probes.running_models = [models] { return models; };
  return probes;
}

// The total stays at 64 GiB so that only the available figure varies between cases.
MemoryFigures available_gib(double gib) { return MemoryFigures{64 * kGiB, gib * kGiB}; }

struct PlanCase {
  const char* name;
  std::optional<MemoryFigures> memory;
  // No value means the list could not be fetched, while an empty list means that nothing is
  // loaded; the two lead to different plans.
  std::optional<std::vector<RunningModel>> loaded;
  const char* child_model;
  std::vector<std::string> reasons;
  std::uint64_t max_parallel;
  // Changes the defaults for one case, or is null to leave them alone. A plain function pointer is
  // enough because the lambdas used here capture nothing.
  void (*adjust)(ParallelConfig&) = nullptr;
};

TEST(CapacityProbeTest, PlansFromTheProbesTheModelAndTheSettings) {
  const std::vector<RunningModel> none;
  const std::vector<RunningModel> five = {
      {"a:1b", 1, 0}, {"b:2b", 1, 0}, {"c:3b", 1, 0}, {"d:4b", 1, 0}, {"e:5b", 1, 0}};
  // For "coder:3b" one child costs about 5.7 GB, so 20.9 / 5.7 allows 3, which the hard cap lowers
  // to 2; the clamp line appears only when the cap actually reduces the count. A tag without a
  // size is usable only if that model is already loaded. Loaded names are compared exactly, so
  // "Coder:3b" counts as a different model from "coder:3b" and blocks dispatch unless eviction is
  // allowed. Negative or non-finite figures are treated like a failed probe.
  const PlanCase cases[] = {
      {"32 GiB, coder:3b",
       available_gib(32),
       none,
       "coder:3b",
       {kBudget32, "per_child=5.7GB -> floor(20.9/5.7)=3", "clamped_to_hard_cap=2"},
       2},
      {"8 GiB, coder:3b",
       available_gib(8),
       none,
       "coder:3b",
       {"available=8.0GB cap=0.70 reserve=1.5GB budget=4.1GB",
        "per_child=5.7GB -> floor(4.1/5.7)=0",
        "no_headroom_for_even_one_child(no room for even one small model)"},
       0},
      {"8b passes with the 8.0 entry",
       available_gib(32),
       none,
       "coder:8b",
       {kBudget32, "per_child=12.3GB -> floor(20.9/12.3)=1"},
       1},
      {"9b is too large",
       available_gib(32),
       none,
       "coder:9b",
       {kBudget32, "child_model_rejected(child_model_too_large, params_b=9)"},
       0},
      {"latest, not loaded",
       available_gib(32),
       none,
       "coder:latest",
       {kBudget32, "child_model_rejected(child_model_unparsable, params_b=None)"},
       0},
      {"latest, loaded: its size and the smallest entry",
       available_gib(32),
       std::vector<RunningModel>{{"coder:latest", 4e9, 1e9}},
       "coder:latest",
       {kBudget32, "per_child=6.2GB -> floor(20.9/6.2)=3", "clamped_to_hard_cap=2"},
       2},
      {"the tag is lower-cased",
       available_gib(32),
       none,
       "Model:7B-Instruct",
       {kBudget32, "per_child=11.1GB -> floor(20.9/11.1)=1"},
       1},
      {"no word boundary after the b",
       available_gib(32),
       none,
       "model:7bit",
       {kBudget32, "child_model_rejected(child_model_unparsable, params_b=None)"},
       0},
      {"a fraction in the rejection line",
       available_gib(32),
       none,
       "model:1.5b",
       {kBudget32, "child_model_rejected(child_model_too_large, params_b=1.5)"},
       0,
       [](ParallelConfig& settings) { settings.max_child_params_b = 1; }},
      {"another case of the same name is another model",
       available_gib(32),
       std::vector<RunningModel>{{"Coder:3b", 3e9, 0}},
       "coder:3b",
       {kBudget32,
        "parent_model_would_be_evicted(loaded: Coder:3b; a different tag from the child model, "
        "and swapping models on one instance thrashes) -> 0"},
       0},
      {"five others loaded: three named",
       available_gib(32),
       five,
       "coder:3b",
       {kBudget32,
        "parent_model_would_be_evicted(loaded: a:1b, b:2b, c:3b; a different tag from the "
        "child model, and swapping models on one instance thrashes) -> 0"},
       0},
      {"eviction allowed: the others are ignored",
       available_gib(32),
       five,
       "coder:2b",
       {kBudget32, "per_child=3.8GB -> floor(20.9/3.8)=5", "clamped_to_hard_cap=2"},
       2,
       [](ParallelConfig& settings) { settings.allow_parent_eviction = true; }},
      {"unnamed models are no others",
       available_gib(32),
       std::vector<RunningModel>{{"", 5e9, 0}},
       "coder:3b",
       {kBudget32, "per_child=5.7GB -> floor(20.9/5.7)=3", "clamped_to_hard_cap=2"},
       2},
      {"no numeric key-value key",
       available_gib(32),
       none,
       "coder:3b",
       {kBudget32, "child_model_rejected(kv_table_missing_for_params, params_b=3)"},
       0,
       [](ParallelConfig& settings) {
         // Neither key is a number, so no size bucket can be chosen although the table is not
         // empty.
         settings.kv_bytes_per_1k_token = {{"small", 1}, {"", 2}};
       }},
      {"larger than every bucket",
       available_gib(32),
       none,
       "big:30b",
       {kBudget32, "child_model_rejected(kv_table_missing_for_params, params_b=30)"},
       0,
       [](ParallelConfig& settings) { settings.max_child_params_b = 100; }},
      {"hard cap 0",
       available_gib(32),
       none,
       "coder:3b",
       {kBudget32, "per_child=5.7GB -> floor(20.9/5.7)=3", "clamped_to_hard_cap=0",
        "no_headroom_for_even_one_child(no room for even one small model)"},
       0,
       [](ParallelConfig& settings) { settings.hard_cap = 0; }},
      {"non-positive cost",
       available_gib(32),
       none,
       "coder:3b",
       {kBudget32, "child_cost_non_positive(configuration error)"},
       0,
       [](ParallelConfig& settings) { settings.process_overhead_bytes = -1e12; }},
      {"memory probe failed",
       std::nullopt,
       none,
       "coder:3b",
       {"memory_probe_failed(could not determine physical memory; treated as no dispatch)"},
       0},
      {"negative memory",
       MemoryFigures{64 * kGiB, -1},
       none,
       "coder:3b",
       {"memory_probe_failed(could not determine physical memory; treated as no dispatch)"},
       0},
      {"memory beyond a double",
       MemoryFigures{kInf, kInf},
       none,
       "coder:3b",
       {"memory_probe_failed(could not determine physical memory; treated as no dispatch)"},
       0},
      {"memory not a number",
       MemoryFigures{kNan, 8 * kGiB},
       none,
       "coder:3b",
       {"memory_probe_failed(could not determine physical memory; treated as no dispatch)"},
       0},
      {"running models unreachable",
       available_gib(32),
       std::nullopt,
       "coder:3b",
       {kBudget32, "ollama_ps_unreachable(capacity cannot be confirmed; no dispatch)"},
       0},
      {"a negative loaded size",
       available_gib(32),
       std::vector<RunningModel>{{"coder:3b", -5e9, 0}},
       "coder:3b",
       {kBudget32, "ollama_ps_unreachable(capacity cannot be confirmed; no dispatch)"},
       0},
      {"a loaded size beyond a double",
       available_gib(32),
       std::vector<RunningModel>{{"coder:3b", 1, kInf}},
       "coder:3b",
       {kBudget32, "ollama_ps_unreachable(capacity cannot be confirmed; no dispatch)"},
       0},
  };
  for (const PlanCase& c : cases) {
    // Starting again from the defaults keeps one case's adjustment from reaching the next.
    ParallelConfig settings = parallel_defaults();
    if (c.adjust != nullptr) c.adjust(settings);
    const CapacityPlan plan =
        probe_dispatch_capacity(fake_probes(c.memory, c.loaded), c.child_model, settings);
    // The full list is compared, so wording, rounding and order are all fixed: a new reason or a
    // reordered check shows up here.
    EXPECT_EQ(plan.reasons, c.reasons) << c.name;
    EXPECT_EQ(plan.max_parallel, c.max_parallel) << c.name;
  }
}

TEST(CapacityProbeTest, TheCostOfOneChild) {
  const CapacityPlan plan = probe_dispatch_capacity(
      fake_probes(available_gib(32), std::vector<RunningModel>{}), "coder:3b", parallel_defaults());
  ASSERT_TRUE(plan.child_cost);
  const ChildCost& cost = *plan.child_cost;
  EXPECT_EQ(cost.params_b, 3.0);
  // The weights are stored without the factor of 1.25, which enters only when the parts are added
  // up.
  EXPECT_EQ(cost.weights_bytes, 3e9);
  // 8192 / 1000 of the "4.5" entry (3 <= 4.5), 1000 and not 1024.
  EXPECT_DOUBLE_EQ(cost.kv_bytes, 8.192 * 157286400.0);
  EXPECT_EQ(cost.runtime_overhead_bytes, 858993459.0);
  EXPECT_EQ(cost.process_overhead_bytes, 214748365.0);
  EXPECT_EQ(cost.child_ctx, 8192U);
  // Floating-point addition depends on grouping, and this comparison is exact, so the brackets
  // have to follow the order in which the parts are summed. The result is about 6.11e9 bytes,
  // printed as 5.7GB in the reasons.
  EXPECT_EQ(cost.per_child_bytes,
            214748365.0 + (858993459.0 + (8192.0 / 1000.0 * 157286400.0 + 3e9 * 1.25)));
  EXPECT_EQ(plan.per_child_bytes, cost.per_child_bytes);
  ASSERT_TRUE(plan.snapshot);
  EXPECT_TRUE(plan.snapshot->ps_reachable);
  EXPECT_EQ(plan.snapshot->available_memory_bytes, 32 * kGiB);
  EXPECT_EQ(plan.snapshot->total_memory_bytes, 64 * kGiB);
}

// Which optional parts of the plan are filled shows how far the calculation got, so callers have
// to test each part before using it.
TEST(CapacityProbeTest, WhatEachFailureLeavesInThePlan) {
  const ParallelConfig settings = parallel_defaults();
  int running_calls = 0;
  CapacityProbes no_memory;
  no_memory.memory = [] { return std::optional<MemoryFigures>(); };
  // Counts its calls to show whether the model list was asked for at all.
  no_memory.running_models = [&] {
    ++running_calls;
    return std::optional<std::vector<RunningModel>>(std::vector<RunningModel>{});
  };
  const CapacityPlan failed = probe_dispatch_capacity(no_memory, "coder:3b", settings);
  // A failed memory probe ends the work before the loaded models are queried.
  EXPECT_EQ(running_calls, 0);
  EXPECT_FALSE(failed.snapshot);
  EXPECT_FALSE(failed.per_child_bytes);
  EXPECT_FALSE(failed.child_cost);

  const CapacityPlan unreachable =
      probe_dispatch_capacity(fake_probes(available_gib(32), std::nullopt), "coder:3b", settings);
  // Memory was read successfully, so a snapshot exists, marked as unreachable and with no models
  // in it.
  ASSERT_TRUE(unreachable.snapshot);
  EXPECT_FALSE(unreachable.snapshot->ps_reachable);
  EXPECT_TRUE(unreachable.snapshot->loaded_models.empty());
  EXPECT_FALSE(unreachable.per_child_bytes);

  ParallelConfig negative = settings;
  negative.process_overhead_bytes = -1e12;
  const CapacityPlan non_positive = probe_dispatch_capacity(
      fake_probes(available_gib(32), std::vector<RunningModel>{}), "coder:3b", negative);
  // The figure that was not positive is kept in the plan, but no cost breakdown is offered for it.
  EXPECT_TRUE(non_positive.per_child_bytes);
  EXPECT_FALSE(non_positive.child_cost);

  const CapacityPlan rejected = probe_dispatch_capacity(
      fake_probes(available_gib(32), std::vector<RunningModel>{}), "coder:9b", settings);
  // The model is refused before a cost is worked out, so neither the figure nor the breakdown is
  // present.
  EXPECT_FALSE(rejected.per_child_bytes);
  EXPECT_FALSE(rejected.child_cost);

  const CapacityPlan no_room = probe_dispatch_capacity(
      fake_probes(available_gib(8), std::vector<RunningModel>{}), "coder:3b", settings);
  // Lack of room is a result and not a failure: the cost is known, and the count of 0 follows from
  // it.
  EXPECT_TRUE(no_room.child_cost);
  EXPECT_EQ(no_room.max_parallel, 0U);
}

TEST(CapacityProbeTest, ParametersFromTheTag) {
  // The size is a number directly followed by "b" at the end of a word, ignoring case, and it may
  // stand before the colon. In "qwen2.5-coder:0.5b-q4" the 2.5 is passed over because no "b"
  // follows it; in "7bit" the word continues, so nothing is found.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"coder:3b", 3.0},
      {"Model:7B-Instruct", 7.0},
      {"model:7bit", std::nullopt},
      {"model:1.5b", 1.5},
      {"team/13b-model:latest", 13.0},
      {"coder:latest", std::nullopt},
      {"qwen2.5-coder:0.5b-q4", 0.5},
      {"", std::nullopt},
  };
  for (const auto& [tag, expected] : cases) {
    EXPECT_EQ(params_from_model_tag(tag), expected) << tag;
  }
}

// One plan fails early and one succeeds; explanations belong in the plan's reasons, not on the
// error stream.
TEST(CapacityProbeTest, NothingGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  (void)probe_dispatch_capacity(fake_probes(std::nullopt, std::nullopt), "x", parallel_defaults());
  (void)probe_dispatch_capacity(fake_probes(available_gib(32), std::vector<RunningModel>{}),
                                "coder:3b", parallel_defaults());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(MemoryProbeTest, MeminfoFigures) {
  const char* const meminfo =
      "MemTotal:       16316412 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:    8000000 kB\n"
      "Buffers:          123456 kB\n";
  // The kB figures are multiplied by 1024. MemFree does not stand in for a missing MemAvailable,
  // and an unreadable number makes the whole result empty instead of giving half a pair.
  EXPECT_EQ(read_meminfo_figures(meminfo), (MemoryFigures{16316412.0 * 1024, 8000000.0 * 1024}));
  EXPECT_FALSE(read_meminfo_figures("MemTotal: 100 kB\nMemFree: 50 kB\n"));
  EXPECT_FALSE(read_meminfo_figures("MemTotal: many kB\nMemAvailable: 50 kB\n"));
  EXPECT_FALSE(read_meminfo_figures(""));
}

// Runs against the real system, so it can check just the bounds that hold on any working machine.
TEST(MemoryProbeTest, ThisMachineHasMemory) {
  const std::optional<MemoryFigures> figures = probe_memory();
  ASSERT_TRUE(figures);
  EXPECT_GT(figures->total_bytes, 0);
  EXPECT_GE(figures->available_bytes, 0);
}

TEST(MemoryProbeTest, VmStatValues) {
  const char* const output =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
      "Pages free:                               12345.\n"
      "Pages inactive:                          abc.\n"
      "Pages inactive:                          678..\n"
      "  Pages active  :  42\n"
      "Pages wired down 99\n";
  // The label must equal the whole text before the colon, apart from surrounding spaces, and case
  // matters, so "Pages" alone matches nothing. An unreadable value does not end the search: "Pages
  // inactive" skips "abc." and takes 678 from the next line, trailing dots removed. A line without
  // a colon gives no value. The results are page counts, not bytes.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"Pages free", 12345.0},      {"Pages inactive", 678.0},
      {"Pages active", 42.0},       {"Pages wired down", std::nullopt},
      {"pages free", std::nullopt}, {"Pages", std::nullopt},
  };
  for (const auto& [label, expected] : cases) {
    EXPECT_EQ(read_vm_stat_value(output, label), expected) << label;
  }
}

}  // namespace
}  // namespace kavrik
