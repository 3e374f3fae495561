/*
 * Builds the notice that tells the user what the configured decision model does, what it costs and
 * how to turn it off.
 */
#include "kavrik_agent/decider/decider_mode.h"

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {

std::optional<std::string> describe_decider_mode(const DeciderConfig& config) {
  std::string mode_text;
  switch (config.mode) {
    case DeciderMode::Off:
      // No value means there is nothing to tell, so a caller has to check before printing.
      return std::nullopt;
    case DeciderMode::Shadow:
      mode_text =
          "shadow mode only. Its answers are logged to the session's .decisions.jsonl and the "
          "heuristics still decide";
      break;
    case DeciderMode::On:
      // The threshold is put into the text, so the notice follows the configured number.
      mode_text =
          "on. Its answer routes a turn where the heuristics are unsure (confidence below " +
          format_number(config.threshold) + ")";
      break;
  }
  return "Decision model " + config.model + ": " + mode_text +
         "; it loads a second model in Ollama. Turn it off with \"decider\": {\"mode\": \"off\"} "
         "in config.json.";
}

}  // namespace kavrik
