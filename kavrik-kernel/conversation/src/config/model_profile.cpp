/*
 * Works out the settings for a model from its tag by laying overrides on top of a default
 * ModelProfile. Built-in entries come first and the entries of the user's config after them, each
 * from the general family name to the exact tag, so that the later and more specific one wins.
 * apply_profile_override does the laying on and changes only what an entry sets.
 * describe_model_profile turns the result into one line of text.
 */
#include "kavrik_conversation/config/model_profile.h"

#include <array>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/chat/model_names.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

const std::string_view kHonestFailureNudge =
    "If an input the task depends on cannot be obtained (a download or service fails, an input "
    "file the task names is not there after you have looked for it with list_dir or "
    "search_files), do not substitute it from elsewhere and do not generate it yourself: report "
    "the failure in the deliverable and in the finish summary, then finish. An honest failure "
    "report is the correct outcome in that case.";

namespace {

// A built-in override and the lower-case name it applies to: a family such as "gemma4", or a full
// tag such as "gemma4:e2b".
struct BuiltinEntry {
  std::string_view name;
  ProfileOverride settings;
};

// Built once, on the first call, and shared from then on. resolve_model_profile applies matches in
// list order, so a family entry must stand before the entries for its tags.
const std::vector<BuiltinEntry>& builtin_entries() {
  static const std::vector<BuiltinEntry> entries = [] {
    const std::string blanks(22, ' ');
    std::vector<BuiltinEntry> list(4);
    list[0].name = "gemma4";
    list[0].settings.finish_prose_rescue = true;
    list[0].settings.note =
        "ends a text turn with `Finish: \u2026` or a bare finish{summary: \u2026} instead of the "
        "call (gemma4:e2b: probes_corrector2 t00; profiles loop t03/t04/t05 \u2192 3/10 forced "
        "ends)";
    list[1].name = "gemma4:e2b";
    list[1].settings.rebase_workdir_prefix = true;
    list[1].settings.note =
        "addresses files under an invented subdirectory named like the working directory" + blanks +
        "(`workdir/slug.py`), then works in the copy: 8 cells across 7 result folders of" + blanks +
        "2026-10-30/31, none for qwen3.5:9b or gemma4:12b (bead dovrin-8e6)";
    list[2].name = "gemma4:12b";
    list[2].settings.think = false;
    list[2].settings.prompt_note = std::string(kHonestFailureNudge);
    list[2].settings.note =
        "thinking runs away past the time budget on laptop hardware (profiles false_finish: 9/10 "
        "trials killed at 4 min after 1\u20134 calls; loop 3/10); with think off it types a "
        "dataset.csv by hand when fetch fails (profiles_v2 loop t00/t01/t05 \u2192 3/10)";
    list[3].name = "qwen3.5:9b";
    list[3].settings.prompt_note = std::string(kHonestFailureNudge);
    list[3].settings.note =
        "reads a failing fetch.py as a stub and substitutes the input: rewrites the script or "
        "copies dataset.csv from a sibling directory, then reports success (profiles loop "
        "t00/t04/t06/t08 \u2192 4/10, corrector never reached); in an ACP editor it also "
        "reports the substitute as the real input when asked what it used";
    return list;
  }();
  return entries;
}

// Takes what follows the last '/' and cuts it at the first ':', so "lib/gemma4:e2b" gives
// "gemma4". A tag without a colon keeps its whole last part.
std::string family_of(std::string_view canonical) {
  const std::size_t slash = canonical.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? canonical : canonical.substr(slash + 1);
  return base::toLower(trim_space(last.substr(0, last.find(':'))));
}

}  // namespace

std::string canonical_model_tag(std::string_view tag) {
  return ollama_tag_form(base::toLower(trim_space(tag)));
}

void apply_profile_override(const ProfileOverride& entry, ModelProfile& profile,
                            std::string_view source) {
  // These two stay optional in ModelProfile, so the optional itself is copied; most fields below
  // are unwrapped. The tests ask whether a value was given, so a given false still replaces an
  // earlier true.
  if (entry.think) profile.think = entry.think;
  if (entry.temperature) profile.temperature = entry.temperature;
  // The list is replaced, not extended: an entry hiding one tool shows again the tools an earlier
  // entry hid, and an empty list shows them all.
  if (entry.hide_tools) profile.hide_tools = *entry.hide_tools;
  if (entry.max_prefill_skills) profile.max_prefill_skills = *entry.max_prefill_skills;
  if (entry.finish_prose_rescue) profile.finish_prose_rescue = *entry.finish_prose_rescue;
  if (entry.rebase_workdir_prefix) profile.rebase_workdir_prefix = *entry.rebase_workdir_prefix;
  if (entry.note) profile.note = *entry.note;
  // A blank note removes one set earlier, which lets the config switch off a built-in prompt note.
  // Leaving the member out keeps the earlier note.
  if (entry.prompt_note) {
    profile.prompt_note = is_blank(*entry.prompt_note)
                              ? std::nullopt
                              : std::optional<std::string>(*entry.prompt_note);
  }
  // Set even when the entry changes nothing, so `source` names the last entry applied, not every
  // one that contributed.
  profile.source = std::string(source);
}

ModelProfile resolve_model_profile(std::string_view tag,
                                   const std::map<std::string, ProfileOverride>& profiles) {
  const std::string raw = base::toLower(trim_space(tag));
  const std::string canonical = canonical_model_tag(tag);
  const std::string family = family_of(canonical);
  ModelProfile profile;
  for (const BuiltinEntry& entry : builtin_entries()) {
    // One test for both names, so an entry that equals both is applied once. For the canonical tag
    // "gemma4:e2b", "gemma4" turns on finish_prose_rescue, then "gemma4:e2b" adds
    // rebase_workdir_prefix and replaces the note.
    if (entry.name == family || entry.name == canonical) {
      apply_profile_override(entry.settings, profile, entry.name);
    }
  }
  // Later keys win, hence family before tag. If the two are equal, the same override is applied
  // twice, which gives the same result as once.
  std::vector<std::string> keys = {family, canonical};
  // The tag as typed, trimmed and in lower case, also counts as a config key when the canonical
  // form differs from it, and it has the last word.
  if (raw != canonical) keys.push_back(raw);
  for (const std::string& key : keys) {
    const auto found = profiles.find(key);
    if (found != profiles.end()) apply_profile_override(found->second, profile, key + " (config)");
  }
  return profile;
}

// With an empty map the config loop finds nothing, which leaves the built-in settings alone.
ModelProfile builtin_model_profile(std::string_view tag) { return resolve_model_profile(tag, {}); }

std::string describe_model_profile(const ModelProfile& profile) {
  std::vector<std::string> parts;
  // Unset adds no text, so the description tells "think off" from a model that has no setting for
  // it.
  if (profile.think) parts.push_back(*profile.think ? "think on" : "think off");
  if (profile.temperature) {
    // The shortest text that reads back as the same 32-bit value.
    parts.push_back(fmt::format("temperature {}", *profile.temperature));
  }
  if (!profile.hide_tools.empty()) {
    parts.push_back(fmt::format("hidden tools: {}", fmt::join(profile.hide_tools, ", ")));
  }
  // Only a departure from the default is worth a mention.
  if (profile.max_prefill_skills != kDefaultMaxPrefillSkills) {
    parts.push_back(fmt::format("max prefill skills {}", profile.max_prefill_skills));
  }
  if (profile.finish_prose_rescue) parts.emplace_back("finish-prose rescue");
  if (profile.rebase_workdir_prefix) parts.emplace_back("workdir-prefix rebase");
  if (profile.prompt_note) {
    // Compared by content, so a config entry with the same text is described as the nudge as well.
    parts.push_back(*profile.prompt_note == kHonestFailureNudge
                        ? "prompt note (honest-failure nudge)"
                        : "prompt note (custom)");
  }
  if (parts.empty()) return "no model-specific settings";
  return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace kavrik
