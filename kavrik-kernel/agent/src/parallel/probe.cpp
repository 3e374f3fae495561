/*
 * Works out how many child models may run at once. It asks the two supplied probes for memory and
 * loaded models, turns the available memory into a budget, estimates the cost of one child and
 * divides, under a hard cap. A failed check ends the calculation with a limit of 0, and the plan
 * keeps the reasons gathered up to then, followed by the one that stopped it. Where something
 * cannot be established, such as an unreachable model server, the answer is no dispatch rather
 * than a guess.
 */
#include "kavrik_agent/parallel/probe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <base/regex.h>
#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {

namespace {

constexpr double kBytesPerGb = 1073741824.0;

double probe_gb(double bytes) { return bytes / kBytesPerGb; }

// Zero passes; negatives, infinities and not-a-number do not, so the arithmetic further down
// starts from finite figures.
bool probe_usable_figure(double bytes) { return std::isfinite(bytes) && bytes >= 0; }

bool probe_usable_memory(const MemoryFigures& figures) {
  return probe_usable_figure(figures.total_bytes) && probe_usable_figure(figures.available_bytes);
}

bool probe_usable_models(const std::vector<RunningModel>& models) {
  return std::all_of(models.begin(), models.end(), [](const RunningModel& model) {
    return probe_usable_figure(model.size) && probe_usable_figure(model.size_vram);
  });
}

// A whole count from a floored quotient, saturating at both ends (not a
// number gives 0).
std::uint64_t probe_count(double quotient) {
  // Written as a negation because each ordering comparison with not-a-number is false, which sends
  // that case here too.
  if (!(quotient > 0)) return 0;
  // The bound is 2^64, one more than the result type can hold. Casting a double of that size or
  // above would be undefined behaviour.
  if (quotient >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(quotient);
}

// Takes the plan over by move, so the snapshot and the reasons recorded before the stop survive in
// the result. The stopping reason is always the last one.
CapacityPlan probe_stop(CapacityPlan plan, std::string reason) {
  plan.reasons.push_back(std::move(reason));
  plan.max_parallel = 0;
  return plan;
}

std::string probe_params_text(const std::optional<double>& params_b) {
  return params_b ? format_number(*params_b) : "None";
}

CapacityPlan probe_reject(CapacityPlan plan, std::string_view code,
                          const std::optional<double>& params_b) {
  return probe_stop(std::move(plan), fmt::format("child_model_rejected({}, params_b={})", code,
                                                 probe_params_text(params_b)));
}

// The key-value bytes per 1000 tokens for a model of `params_b` billions:
// the smallest size bucket that holds it, or the smallest bucket when the
// size is unknown; none when no key reads as a number or the model is
// larger than every bucket.
std::optional<double> probe_kv_entry(const std::map<std::string, double>& table,
                                     const std::optional<double>& params_b) {
  std::vector<std::pair<double, double>> buckets;
  for (const auto& [key, value] : table) {
    const std::optional<double> size = parallel_number_text(key);
    // A not-a-number key has no place in the order.
    if (size && !std::isnan(*size)) buckets.emplace_back(*size, value);
  }
  if (buckets.empty()) return std::nullopt;
  // The map orders its keys as text, which puts "14" before "8"; the search below and the front()
  // fallback need them in numeric order.
  std::sort(buckets.begin(), buckets.end());
  if (!params_b) return buckets.front().second;
  for (const auto& [size, value] : buckets) {
    // True when the bucket is at least as large as the model. With buckets 4, 8 and 14, a size of
    // 7 takes the entry for 8, a size of 8 takes it too, and 20 finds none.
    if (!(size < *params_b)) return value;
  }
  return std::nullopt;
}

// The other loaded models a dispatch would push out, or none when there are
// none or eviction is allowed.
std::optional<std::string> probe_eviction_reason(const std::vector<RunningModel>& loaded,
                                                 std::string_view child_model,
                                                 const ParallelConfig& settings) {
  if (settings.allow_parent_eviction) return std::nullopt;
  std::vector<std::string_view> others;
  for (const RunningModel& model : loaded) {
    if (!model.name.empty() && model.name != child_model) others.push_back(model.name);
  }
  if (others.empty()) return std::nullopt;
  // The message names at most three models. The minimum matters: a plain resize to 3 would pad a
  // shorter list with empty names.
  others.resize(std::min<std::size_t>(others.size(), 3));
  return fmt::format(
      "parent_model_would_be_evicted(loaded: {}; a different tag from the child model, and "
      "swapping models on one instance thrashes) -> 0",
      fmt::join(others, ", "));
}

}  // namespace

// Takes the first number that stands directly before a "b" ending a word, in either case:
// "qwen3:8b" gives 8, since the 3 is followed by a colon, and "0.5B" gives 0.5. In "8bit" the "b"
// does not end the word, so there is no match.
std::optional<double> params_from_model_tag(std::string_view tag) {
  static const base::Regex params =
      base::Regex::fixed(R"((\d+(?:\.\d+)?)b\b)", base::Regex::Mode::Unicode);
  const std::string lower = base::toLower(tag);
  const auto found = params.search(lower);
  if (!found || !found->has_value()) return std::nullopt;
  const std::optional<double> value = parallel_number_text((*found)->str(1));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

CapacityPlan probe_dispatch_capacity(const CapacityProbes& probes, std::string_view child_model,
                                     const ParallelConfig& settings) {
  CapacityPlan plan;
  // A probe that is not set counts as one that failed.
  const std::optional<MemoryFigures> memory = probes.memory ? probes.memory() : std::nullopt;
  if (!memory || !probe_usable_memory(*memory)) {
    return probe_stop(std::move(plan),
                      "memory_probe_failed(could not determine physical memory; treated as no "
                      "dispatch)");
  }
  std::optional<std::vector<RunningModel>> running =
      probes.running_models ? probes.running_models() : std::nullopt;
  // One unusable size discards the whole list, and the server is then handled as unreachable.
  if (running && !probe_usable_models(*running)) running.reset();
  // Filled before the remaining checks so that a refused plan still shows the figures it was based
  // on. The reference points into `plan` and must not be used once the plan has been moved out.
  CapacitySnapshot& snapshot = plan.snapshot.emplace();
  snapshot.total_memory_bytes = memory->total_bytes;
  snapshot.available_memory_bytes = memory->available_bytes;
  snapshot.ps_reachable = running.has_value();
  if (running) snapshot.loaded_models = std::move(*running);

  const double available = memory->available_bytes;
  // The cap applies to the available memory before the reserve is taken off: 20 GB with a cap of
  // 0.8 and a reserve of 4 GB leaves 12 GB. With 4 GB available the difference is negative and the
  // budget becomes 0.
  const double budget =
      std::fmax(available * settings.ram_utilization_cap - settings.ram_reserve_bytes, 0.0);
  plan.reasons.push_back(fmt::format(
      "available={:.1f}GB cap={:.2f} reserve={:.1f}GB budget={:.1f}GB", probe_gb(available),
      settings.ram_utilization_cap, probe_gb(settings.ram_reserve_bytes), probe_gb(budget)));
  if (!snapshot.ps_reachable) {
    return probe_stop(std::move(plan),
                      "ollama_ps_unreachable(capacity cannot be confirmed; no dispatch)");
  }
  if (auto eviction = probe_eviction_reason(snapshot.loaded_models, child_model, settings)) {
    return probe_stop(std::move(plan), std::move(*eviction));
  }

  const auto loaded =
      std::find_if(snapshot.loaded_models.begin(), snapshot.loaded_models.end(),
                   [&](const RunningModel& model) { return model.name == child_model; });
  // Only an exact name match counts as loaded. A loaded child reported with size 0 is treated like
  // one that is not loaded, so its weights are estimated from the tag.
  const double loaded_size = loaded == snapshot.loaded_models.end() ? 0.0 : loaded->size;
  ChildCost cost;
  cost.params_b = params_from_model_tag(child_model);
  const bool too_large = cost.params_b && *cost.params_b > settings.max_child_params_b;
  // A reported size replaces the estimate, so a loaded child may have a tag without a readable
  // size. The limit on parameters still applies when the tag does give one.
  if (loaded_size > 0) {
    if (too_large) return probe_reject(std::move(plan), "child_model_too_large", cost.params_b);
    cost.weights_bytes = loaded_size;
  } else {
    if (!cost.params_b) {
      return probe_reject(std::move(plan), "child_model_unparsable", cost.params_b);
    }
    if (too_large) return probe_reject(std::move(plan), "child_model_too_large", cost.params_b);
    cost.weights_bytes = *cost.params_b * settings.bytes_per_param;
  }
  // An unknown size gets this far only for a loaded child, which then takes the figure of the
  // smallest bucket.
  const std::optional<double> kv_entry =
      probe_kv_entry(settings.kv_bytes_per_1k_token, cost.params_b);
  if (!kv_entry) return probe_reject(std::move(plan), "kv_table_missing_for_params", cost.params_b);

  cost.child_ctx = settings.child_ctx;
  // The table entry is per 1000 tokens, so a context of 8192 tokens costs 8.192 times the entry.
  cost.kv_bytes = static_cast<double>(settings.child_ctx) / 1000.0 * *kv_entry;
  cost.runtime_overhead_bytes = settings.runtime_overhead_bytes;
  cost.process_overhead_bytes = settings.process_overhead_bytes;
  // The full sum is charged to each child, weights included; nothing is counted as shared between
  // them. Only the weights are scaled by weight_overhead.
  cost.per_child_bytes = cost.process_overhead_bytes +
                         (cost.runtime_overhead_bytes +
                          (cost.kv_bytes + cost.weights_bytes * settings.weight_overhead));
  plan.per_child_bytes = cost.per_child_bytes;
  // Also catches not-a-number, and keeps the division below from a zero or negative divisor.
  if (!(cost.per_child_bytes > 0)) {
    return probe_stop(std::move(plan), "child_cost_non_positive(configuration error)");
  }

  // Rounds down, since part of a child cannot run: 12 GB at 5 GB per child is 2.4 and gives 2.
  std::uint64_t count = probe_count(std::floor(budget / cost.per_child_bytes));
  plan.reasons.push_back(fmt::format("per_child={:.1f}GB -> floor({:.1f}/{:.1f})={}",
                                     probe_gb(cost.per_child_bytes), probe_gb(budget),
                                     probe_gb(cost.per_child_bytes), count));
  if (count > settings.hard_cap) {
    plan.reasons.push_back(fmt::format("clamped_to_hard_cap={}", settings.hard_cap));
    count = settings.hard_cap;
  }
  // Not a stop like the ones above: the plan goes on to record the child's cost, which shows how
  // far the budget fell short.
  if (count == 0) {
    plan.reasons.emplace_back("no_headroom_for_even_one_child(no room for even one small model)");
  }
  plan.child_cost = cost;
  plan.max_parallel = count;
  return plan;
}

}  // namespace kavrik
