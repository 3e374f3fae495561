#pragma once
// Model names in the two naming schemes kavrik meets: Ollama tags
// ("family:size") and LM Studio / hub ids ("publisher/family-version-size").
//
// Threading: pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kavrik {

// The Ollama tag form of a model id: an id holding ":" stays as it is
// (trimmed); "publisher/qwen-3.5-9b" becomes "qwen3.5:9b". Ids without a
// size part, or starting with one, come back trimmed and unchanged.
std::string ollama_tag_form(std::string_view model_id);

// A warning when the configured name is written in the other engine's
// naming scheme; nothing when it fits.
std::optional<std::string> model_name_mismatch_note(std::string_view name, bool engine_is_ollama);

}  // namespace kavrik
