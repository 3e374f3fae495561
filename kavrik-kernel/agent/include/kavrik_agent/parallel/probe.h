#pragma once
// The capacity probe: how many child agents this machine can hold at once
// without evicting the parent's model or pushing the machine into swap. It
// measures total and available memory, asks the model server which models
// it has loaded, estimates what one child costs (weights, key-value cache
// for the child context, runtime and process overheads), divides the memory
// budget by that and clamps the result to the hard cap. The answer is a
// CapacityPlan: max_parallel plus reason lines in a fixed vocabulary that
// say how the number came about or why it is 0. Nothing here ever fails:
// every failure is a plan with max_parallel 0 and its reason line. The
// probe is read-only and keeps no state between calls.
//
// Memory quantities are bytes held as doubles; reason lines show them in GB,
// bytes divided by 2^30.
//
// Threading: probe_dispatch_capacity runs on the caller's thread and blocks
// it for both probes; it touches no shared state, so concurrent calls are
// independent. The pure readers are safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/clock.h>

#include "kavrik_agent/parallel/parallel_config.h"

namespace kavrik {

// One model the server has loaded, in the server's order.
struct RunningModel {
  // The element's `model` string, else its `name` string, else empty.
  std::string name;
  // Bytes the loaded model occupies, and bytes of it in video memory.
  double size = 0;
  double size_vram = 0;

  friend bool operator==(const RunningModel&, const RunningModel&) = default;
};

struct MemoryFigures {
  double total_bytes = 0;
  double available_bytes = 0;

  friend bool operator==(const MemoryFigures&, const MemoryFigures&) = default;
};

// The two probes a plan is computed from; each may be called any number of
// times and answers none when it failed.
struct CapacityProbes {
  std::function<std::optional<MemoryFigures>()> memory;
  std::function<std::optional<std::vector<RunningModel>>()> running_models;
};

// The cost of one child.
struct ChildCost {
  // Parameters in billions read from the tag; none when the tag has none.
  std::optional<double> params_b;
  // The loaded size of the child model, or params_b x bytes_per_param.
  double weights_bytes = 0;
  double kv_bytes = 0;
  double runtime_overhead_bytes = 0;
  double process_overhead_bytes = 0;
  double per_child_bytes = 0;
  std::uint64_t child_ctx = 0;

  friend bool operator==(const ChildCost&, const ChildCost&) = default;
};

// What the probes saw.
struct CapacitySnapshot {
  // Empty when the running-models probe failed.
  std::vector<RunningModel> loaded_models;
  double total_memory_bytes = 0;
  double available_memory_bytes = 0;
  bool ps_reachable = false;

  friend bool operator==(const CapacitySnapshot&, const CapacitySnapshot&) = default;
};

struct CapacityPlan {
  // Present once the cost of one child has been computed.
  std::optional<double> per_child_bytes;
  // Present only when a positive cost was computed.
  std::optional<ChildCost> child_cost;
  // In the order they were added.
  std::vector<std::string> reasons;
  // Absent only when the memory probe failed.
  std::optional<CapacitySnapshot> snapshot;
  // Children that may run side by side; 0 means no dispatch.
  std::uint64_t max_parallel = 0;
};

// The plan for children running `child_model` under `settings`: the memory
// probe first, then the running-models probe, then the cost and the count.
// A memory figure or a loaded model's size that is negative or not finite
// counts as a failed probe, never as headroom.
CapacityPlan probe_dispatch_capacity(const CapacityProbes& probes, std::string_view child_model,
                                     const ParallelConfig& settings);

// Parameters in billions that a model tag names: the first
// "<digits>[.<digits>]b" at a word's end in the lower-cased tag (namespace
// and the text after the colon included); none when there is none.
std::optional<double> params_from_model_tag(std::string_view tag);

// The production probes: the machine's memory and the running models of the
// Ollama server at `base_url`.
CapacityProbes system_capacity_probes(std::string base_url);

// Total and available memory of this machine: MemTotal and MemAvailable of
// /proc/meminfo, or the kernel's sysinfo figures when the file or a figure
// is missing. None when the total is 0 or a figure is unusable.
std::optional<MemoryFigures> probe_memory();

// MemTotal and MemAvailable (in kB) of a /proc/meminfo text, in bytes; none
// when either line is missing or does not read as a number.
std::optional<MemoryFigures> read_meminfo_figures(std::string_view meminfo);

// The number after "<label>:" in `vm_stat` output: the first line whose text
// before its first ":", trimmed, equals the label exactly and whose text
// after it, trimmed and without trailing ".", reads as a decimal number.
std::optional<double> read_vm_stat_value(std::string_view output, std::string_view label);

// GET <base_url>/api/ps (trailing "/" of the URL dropped), User-Agent
// "kavrik-parallel", at most 4 seconds for the whole exchange measured on
// `clock` (may be null: the system clock). None on a transport error, a
// status from 400 to 599, a body that is not JSON, the time limit, or a size
// that is negative or beyond a double. A reply whose top level is not an
// object, or whose `models` is missing or not an array, is an empty list.
std::optional<std::vector<RunningModel>> probe_running_models(std::string_view base_url,
                                                              const base::Clock* clock = nullptr);

}  // namespace kavrik
