/*
 * Checks how a model tag leads to the settings used for that model. Different spellings of a tag
 * are brought to one canonical form, built-in settings are looked up by it, and overrides from the
 * configuration are laid over them field by field. The resulting profile records its source and
 * can be described in one line, which the tests use to see the combined result.
 */
#include "kavrik_conversation/config/model_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// For "publisher/Gemma-4-E2B-it-GGUF@q4_k_m" the publisher, the part from @ on and the suffixes
// go, the rest is lower-cased, the version joins the name and the size follows a colon:
// gemma4:e2b. "7b-chat" has no name before its size and stays as it is.
TEST(ModelProfileTest, CanonicalTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gemma-4-12b-it", "gemma4:12b"},
      {"publisher/Gemma-4-E2B-it-GGUF@q4_k_m", "gemma4:e2b"},
      {"Qwen3.5-9B-Instruct", "qwen3.5:9b"},
      {"qwen3.5:9b", "qwen3.5:9b"},
      {" Gemma4:12B ", "gemma4:12b"},
      {"7b-chat", "7b-chat"},
      {"llama-guard-3-1b", "llama-guard3:1b"},
      {"SmolLM", "smollm"},
  };
  for (const auto& [tag, canonical] : cases) EXPECT_EQ(canonical_model_tag(tag), canonical) << tag;
}

// A model without an entry gets the plain default profile. A tag with no entry of its own can fall
// back to its family, as "gemma4:latest" does to "gemma4".
TEST(ModelProfileTest, BuiltinEntries) {
  const ModelProfile plain = builtin_model_profile("llama3.2:3b");
  EXPECT_EQ(plain, ModelProfile{});
  EXPECT_EQ(describe_model_profile(plain), "no model-specific settings");
  EXPECT_EQ(plain.source, "default");

  const ModelProfile e2b = builtin_model_profile("gemma4:e2b");
  EXPECT_TRUE(e2b.finish_prose_rescue);
  EXPECT_TRUE(e2b.rebase_workdir_prefix);
  EXPECT_EQ(e2b.source, "gemma4:e2b");
  EXPECT_TRUE(
      e2b.note.starts_with("addresses files under an invented subdirectory named like the "
                           "working directory" +
                           std::string(22, ' ') + "(`workdir/slug.py`)"));

  const ModelProfile twelve = builtin_model_profile(" Gemma4:12B ");
  EXPECT_EQ(twelve, builtin_model_profile("gemma4:12b"));
  EXPECT_EQ(describe_model_profile(twelve),
            "think off; finish-prose rescue; prompt note (honest-failure nudge)");
  // This catches lost or added characters in the text, but not a change that keeps its length.
  EXPECT_EQ(kHonestFailureNudge.size(), 392u);

  const ModelProfile latest = builtin_model_profile("gemma4:latest");
  EXPECT_EQ(latest.source, "gemma4");
  EXPECT_FALSE(latest.think);
  EXPECT_TRUE(
      builtin_model_profile("qwen3.5:9b")
          .note.starts_with(
              "reads a failing fetch.py as a stub and substitutes the input: rewrites the script "
              "or "
              "copies dataset.csv from a sibling directory, then reports success (profiles loop "
              "t00/t04/t06/t08 \u2192 4/10, corrector never reached)"));
}

// All three entries apply to "gemma-4-12b-it", from family to canonical tag to the tag as given.
// Each changes only the fields it sets, so think stays off from the built-in entry, and source
// names the last one applied.
TEST(ModelProfileTest, ConfigurationEntriesWinFieldByField) {
  std::map<std::string, ProfileOverride> profiles;
  profiles["gemma4"].finish_prose_rescue = false;
  // A blank note removes the built-in one, which is checked below as an unset prompt_note.
  profiles["gemma4:12b"].prompt_note = "  ";
  profiles["gemma4:12b"].hide_tools = std::vector<std::string>{"web_fetch"};
  profiles["gemma-4-12b-it"].temperature = 0.2f;
  profiles["gemma-4-12b-it"].max_prefill_skills = 1;

  const ModelProfile raw = resolve_model_profile("gemma-4-12b-it", profiles);
  EXPECT_FALSE(raw.finish_prose_rescue);
  EXPECT_FALSE(raw.prompt_note);
  EXPECT_EQ(raw.think, false);
  EXPECT_EQ(raw.source, "gemma-4-12b-it (config)");
  EXPECT_EQ(describe_model_profile(raw),
            "think off; temperature 0.2; hidden tools: web_fetch; max prefill skills 1");

  // Asked for by its canonical tag, the model does not pick up the entry under the other spelling,
  // so no temperature is set.
  const ModelProfile canonical = resolve_model_profile("gemma4:12b", profiles);
  EXPECT_EQ(canonical.source, "gemma4:12b (config)");
  EXPECT_FALSE(canonical.temperature);

  ModelProfile custom;
  // A note that is not blank keeps its surrounding spaces, and the source is the label passed in.
  apply_profile_override(ProfileOverride{.prompt_note = " be brief "}, custom, "x");
  EXPECT_EQ(custom.prompt_note, " be brief ");
  EXPECT_EQ(describe_model_profile(custom), "prompt note (custom)");
  EXPECT_EQ(custom.source, "x");
}

}  // namespace
}  // namespace kavrik
