#pragma once
// Ablation switches: the corrective behaviours of the turn loop that
// AGENT_ABLATION can switch off one by one ("kernel" switches off all
// seventeen), to measure what each contributes or to get around one that
// misfires. Words are compared exactly; "Kernel" names nothing.
//
// Threading: pure functions, safe from any thread.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kavrik {

enum class Intervention {
  finish_gate,
  finish_gate_text_only,
  verify_feedback,
  corrector,
  flat_prefill,
  anti_loop,
  salvage,
  path_rebase,
  edit_match,
  env_block,
  scope_gate,
  reattribute,
  session_face,
  plan_hold,
  checkpoint,
  claims_hold,
  host_mention_note,
};

inline constexpr std::array<Intervention, 17> kInterventions = {
    Intervention::finish_gate,      Intervention::finish_gate_text_only,
    Intervention::verify_feedback,  Intervention::corrector,
    Intervention::flat_prefill,     Intervention::anti_loop,
    Intervention::salvage,          Intervention::path_rebase,
    Intervention::edit_match,       Intervention::env_block,
    Intervention::scope_gate,       Intervention::reattribute,
    Intervention::session_face,     Intervention::plan_hold,
    Intervention::checkpoint,       Intervention::claims_hold,
    Intervention::host_mention_note};

std::string_view intervention_name(Intervention intervention);

// AGENT_ABLATION split at ",", pieces trimmed, empty pieces dropped.
std::vector<std::string> split_ablation_words(std::string_view setting);

// True when the words hold `name` itself, or "kernel" and `name` is one of
// the seventeen interventions.
bool ablation_covers(const std::vector<std::string>& words, std::string_view name);

struct AblationSwitches {
  // In table order, each once.
  std::vector<Intervention> switched_off;
  // Words that are neither "kernel" nor an intervention, each occurrence.
  std::vector<std::string> unknown;
};

AblationSwitches parse_ablation_switches(const std::vector<std::string>& words);

}  // namespace kavrik
