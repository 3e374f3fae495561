/*
 * Turns a comma-separated setting into the list of interventions to switch off. The setting is
 * first split into words; each intervention is then looked up among them, and words that match
 * nothing are handed back as unknown. The word "kernel" stands for all names in the table at once.
 */
#include "kavrik_conversation/sessions/ablation.h"

#include <algorithm>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::string_view kKernel = "kernel";

// Indexed by the value of Intervention, so the order must follow the enumerators, and a new
// enumerator needs its name at the same position.
constexpr std::array<std::string_view, 17> kNames = {"finish_gate",      "finish_gate_text_only",
                                                     "verify_feedback",  "corrector",
                                                     "flat_prefill",     "anti_loop",
                                                     "salvage",          "path_rebase",
                                                     "edit_match",       "env_block",
                                                     "scope_gate",       "reattribute",
                                                     "session_face",     "plan_hold",
                                                     "checkpoint",       "claims_hold",
                                                     "host_mention_note"};

bool is_intervention_name(std::string_view word) {
  return std::find(kNames.begin(), kNames.end(), word) != kNames.end();
}

}  // namespace

std::string_view intervention_name(Intervention intervention) {
  return kNames[static_cast<std::size_t>(intervention)];
}

// Pieces that are empty after trimming are skipped: "a, ,b," gives "a" and "b", and an empty
// setting gives no words.
std::vector<std::string> split_ablation_words(std::string_view setting) {
  std::vector<std::string> words;
  while (true) {
    const std::size_t comma = setting.find(',');
    const std::string_view piece = trim_space(setting.substr(0, comma));
    if (!piece.empty()) words.emplace_back(piece);
    if (comma == std::string_view::npos) return words;
    setting.remove_prefix(comma + 1);
  }
}

bool ablation_covers(const std::vector<std::string>& words, std::string_view name) {
  return std::any_of(words.begin(), words.end(), [name](const std::string& word) {
    // "kernel" covers only names from the table; any other name must be given word for word.
    return word == name || (word == kKernel && is_intervention_name(name));
  });
}

// Walks the interventions rather than the words, so a repeated word, or "kernel" next to a single
// name, does not list an intervention twice. Unknown words keep their order and their repeats.
AblationSwitches parse_ablation_switches(const std::vector<std::string>& words) {
  AblationSwitches switches;
  for (const Intervention intervention : kInterventions) {
    if (ablation_covers(words, intervention_name(intervention))) {
      switches.switched_off.push_back(intervention);
    }
  }
  for (const std::string& word : words) {
    if (word != kKernel && !is_intervention_name(word)) switches.unknown.push_back(word);
  }
  return switches;
}

}  // namespace kavrik
