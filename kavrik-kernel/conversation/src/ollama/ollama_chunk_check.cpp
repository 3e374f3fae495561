/*
 * Runs the fast scan and the full reader on one chat line and lists the fields on which they
 * differ. An empty result means that they agree or that the fast scan gave the line up, which is
 * allowed.
 */
#include <fmt/format.h>

#include "ollama/ollama_json.h"

namespace kavrik {

std::string check_ollama_chunk_paths(std::string_view line) {
  const std::optional<OllamaChatChunk> fast = scan_plain_ollama_chunk(line);
  if (!fast) return {};
  const auto full = read_ollama_chunk(line);
  if (!full) return "the fast path took a line the full reader refuses: " + full.error().text();
  std::string differences;
  const auto compare = [&differences](const char* what, const auto& a, const auto& b) {
    if (!(a == b))
      differences += fmt::format("{}{} differs", differences.empty() ? "" : ", ", what);
  };
  // If both the message and done differ, the text reads "the message differs, done differs".
  compare("the message", fast->message, full->message);
  compare("done", fast->done, full->done);
  compare("done_reason", fast->done_reason, full->done_reason);
  compare("prompt_eval_count", fast->prompt_eval_count, full->prompt_eval_count);
  compare("eval_count", fast->eval_count, full->eval_count);
  compare("load_duration", fast->load_duration, full->load_duration);
  compare("prompt_eval_duration", fast->prompt_eval_duration, full->prompt_eval_duration);
  compare("eval_duration", fast->eval_duration, full->eval_duration);
  return differences;
}

}  // namespace kavrik
