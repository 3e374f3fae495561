/*
 * Works out how many child agents may run in parallel and prints the reasoning with the settings
 * behind it. plan_command collects the environment's overrides and the system probes;
 * print_capacity_plan takes them as arguments, so it can also run on supplied values. The two text
 * builders only format and do no probing.
 */
#include "kavrik_cli/plan_command.h"

#include <fmt/format.h>

#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_conversation/errors/text_rules.h>

namespace kavrik::cli {
namespace {

// The divisor is 2^30, so 1610612736 bytes show as 1.5GB.
constexpr double kBytesPerGb = 1073741824.0;

double gb(double bytes) { return bytes / kBytesPerGb; }

}  // namespace

std::string capacity_plan_text(const CapacityPlan& plan) {
  std::string text = "[parallel] capacity plan\n";
  for (const std::string& reason : plan.reasons) {
    text += "  - ";
    text += reason;
    text += '\n';
  }
  // The cost line needs both a per-child figure above zero and a cost breakdown; otherwise the
  // reasons are followed directly by the result.
  if (plan.per_child_bytes && *plan.per_child_bytes > 0 && plan.child_cost) {
    const ChildCost& cost = *plan.child_cost;
    text += fmt::format(
        "  - child_ctx={} weights={:.1f}GB kv={:.1f}GB runtime={:.1f}GB proc={:.1f}GB\n",
        cost.child_ctx, gb(cost.weights_bytes), gb(cost.kv_bytes), gb(cost.runtime_overhead_bytes),
        gb(cost.process_overhead_bytes));
  }
  text += fmt::format("  => max_parallel = {}\n", plan.max_parallel);
  return text;
}

std::string capacity_settings_line(const ParallelConfig& settings) {
  return fmt::format("  (enabled={}, child_model={}, hard_cap={})\n", settings.enabled,
                     kavrik::detail::quote_text(settings.child_model), settings.hard_cap);
}

void print_capacity_plan(const Config& config,
                         const std::map<std::string, std::string>& parallel_variables,
                         const CapacityProbes& probes, std::ostream& out) {
  // The variables are applied on top of the config file's values, and the settings line shows the
  // outcome.
  const ParallelConfig settings =
      ParallelConfig::from_json(config.parallel).apply_env(parallel_variables);
  // The placeholder goes to the probe alone; the settings line still shows the empty model name.
  const std::string_view child_model =
      settings.child_model.empty() ? kChildModelNotConfigured : settings.child_model;
  const CapacityPlan plan = probe_dispatch_capacity(probes, child_model, settings);
  out << capacity_plan_text(plan) << capacity_settings_line(settings);
  out.flush();
}

void plan_command(const Config& config, const EnvLookup& env, std::ostream& out) {
  print_capacity_plan(config, parallel_env(),
                      system_capacity_probes(ollama_base_url(env, config.ollama_host)), out);
}

}  // namespace kavrik::cli
