#pragma once
// `kavrik plan`: this machine's capacity plan for parallel sub-agents,
// computed now by the same capacity probe that dispatch planning uses, and
// printed without starting anything. The plan's reasons, the cost of one
// child (when there is one), the count and the settings it was made under.
// Every failure (memory, the model server, the settings) shows inside the
// plan as a reason and a count of 0; the command always succeeds.
//
// Threading: runs on the calling thread; the running-models probe may use a
// short-lived worker of its own.
#include <map>
#include <ostream>
#include <string>

#include <kavrik_agent/parallel/parallel_config.h>
#include <kavrik_agent/parallel/probe.h>
#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/text/env_lookup.h>

namespace kavrik::cli {

// The child model the probe is asked about when none is configured.
inline constexpr std::string_view kChildModelNotConfigured = "(child_model not configured)";

// The plan's lines, each ending in a line feed: the heading, one line per
// reason, the child's cost when the plan has one and the count. Sizes are
// GB (bytes over 2^30) with one decimal.
std::string capacity_plan_text(const CapacityPlan& plan);

// The settings line: "  (enabled=…, child_model=\"…\", hard_cap=…)" and a
// line feed.
std::string capacity_settings_line(const ParallelConfig& settings);

// Prints the plan for the configuration's `parallel` object with the
// AGENT_PARALLEL_* variables of `parallel_variables` applied, measured by
// `probes`.
void print_capacity_plan(const Config& config,
                         const std::map<std::string, std::string>& parallel_variables,
                         const CapacityProbes& probes, std::ostream& out);

// The command as the program runs it: the process's AGENT_PARALLEL_*
// variables and the production probes on the configuration's Ollama server.
void plan_command(const Config& config, const EnvLookup& env, std::ostream& out);

}  // namespace kavrik::cli
