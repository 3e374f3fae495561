#pragma once
// Model profiles: the per-model adjustments that counter the habits of small
// local models (prose instead of the finish call, an invented copy of the
// working directory, runaway thinking, fabricated inputs). A profile is
// resolved once per agent from neutral defaults, the built-in entries that
// match the model tag, then the configuration's `profiles` entries that
// match; every part that acts on it reads the resolved values, never the
// model name.
//
// Threading: pure functions over values, safe from any thread.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/config/config.h"

namespace kavrik {

inline constexpr std::size_t kDefaultMaxPrefillSkills = 3;

// The fixed prompt text that asks for an honest failure report.
extern const std::string_view kHonestFailureNudge;

struct ModelProfile {
  // "default", a built-in entry name, or "<config key> (config)".
  std::string source = "default";
  std::optional<bool> think;
  std::optional<float> temperature;
  std::vector<std::string> hide_tools;
  std::size_t max_prefill_skills = kDefaultMaxPrefillSkills;
  bool finish_prose_rescue = false;
  bool rebase_workdir_prefix = false;
  std::optional<std::string> prompt_note;
  std::string note;

  friend bool operator==(const ModelProfile&, const ModelProfile&) = default;
};

// Trimmed and lower-cased "family:size" ("Qwen3.5-9B-Instruct" gives
// "qwen3.5:9b"); a tag with ":" or without a usable size comes back
// trimmed and lower-cased.
std::string canonical_model_tag(std::string_view tag);

// Lays the entry's set keys over the profile; a blank prompt_note clears it.
void apply_profile_override(const ProfileOverride& entry, ModelProfile& profile,
                            std::string_view source);

// Defaults, then the matching built-in entries, then the configuration
// entries keyed by family, canonical tag and (when different) raw tag.
ModelProfile resolve_model_profile(std::string_view tag,
                                   const std::map<std::string, ProfileOverride>& profiles);

// The built-in entries alone.
ModelProfile builtin_model_profile(std::string_view tag);

// One line for the trace: "think off; finish-prose rescue; ..." or "no
// model-specific settings".
std::string describe_model_profile(const ModelProfile& profile);

}  // namespace kavrik
