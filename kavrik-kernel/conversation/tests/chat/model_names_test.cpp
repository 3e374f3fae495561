/*
 * Checks how model names are turned into Ollama's name:size form, and when a name that looks meant
 * for another engine gets a note.
 */
#include "kavrik_conversation/chat/model_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavrik {
namespace {

TEST(ModelNamesTest, OllamaTagForm) {
  // In google/gemma-4-e2b@q4_k_m the part up to the slash and the part from the at sign go,
  // gemma-4 closes up to gemma4, and e2b becomes the tag. A size at the front, as in 9b-model, is
  // left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"qwen/qwen3.5-9b", "qwen3.5:9b"},
      {"lmstudio-community/gemma-3-12b", "gemma3:12b"},
      {"google/gemma-4-e2b@q4_k_m", "gemma4:e2b"},
      {"mistral-nemo-instruct-12b", "mistral-nemo-instruct:12b"},
      {"  qwen3:8b  ", "qwen3:8b"},
      {"llama", "llama"},
      {"9b-model", "9b-model"},
      {"smollm_2_135m", "smollm2:135m"},
  };
  for (const auto& [id, tag] : cases) {
    EXPECT_EQ(ollama_tag_form(id), tag) << id;
  }
}

TEST(ModelNamesTest, MismatchNotes) {
  struct Case {
    std::string name;
    bool ollama;
    std::optional<std::string> note;
  };
  // The flag says whether the engine is Ollama. A slash makes a name suspect there, except after
  // hf.co or huggingface.co.
  const std::vector<Case> cases = {
      {"  qwen3:8b ", false,
       "qwen3:8b looks like an Ollama tag; this engine names its models differently (its "
       "/v1/models list)"},
      {"qwen/qwen3-8b", false, std::nullopt},
      {"qwen3:8b", true, std::nullopt},
      {"hf.co/unsloth/gemma-3-12b-GGUF", true, std::nullopt},
      {"huggingface.co/unsloth/gemma-3-12b-GGUF", true, std::nullopt},
      {"google/gemma-3-12b", true,
       "google/gemma-3-12b looks like an LM Studio id; Ollama names it gemma3:12b"},
      {"gemma", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_name_mismatch_note(c.name, c.ollama), c.note) << c.name;
  }
}

}  // namespace
}  // namespace kavrik
