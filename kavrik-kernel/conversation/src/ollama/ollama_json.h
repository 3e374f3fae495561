#pragma once
// Reading the Ollama server's JSON replies as fixed records: the chat line
// (ChatChunk), the model list (/api/tags) and the version. Keys not listed
// are skipped; a listed key given twice, a missing required key, a value of
// the wrong kind and text after the value are errors whose texts name the
// problem ("missing field `done`", "duplicate field `name`", "invalid type:
// null, expected a string").
//
// Threading: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/ollama/ollama_api.h"

namespace kavrik {

// One line of a streamed chat reply.
struct OllamaChatChunk {
  Message message;
  bool done = false;
  std::optional<std::string> done_reason;
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> eval_count;
  std::optional<std::uint64_t> load_duration;
  std::optional<std::uint64_t> prompt_eval_duration;
  std::optional<std::uint64_t> eval_duration;
};

// Leading and trailing JSON white space is allowed. Errors are
// KernelError::Json (syntax errors with line and column).
tl::expected<OllamaChatChunk, KernelError> read_ollama_chunk(std::string_view line);
// The fast path for the plain line shape (flat object; "message" with
// role, content and thinking strings only). None for any other line, also
// a valid one: the full reader then decides. Never accepts a line the full
// reader refuses, and reads what it accepts the same way.
std::optional<OllamaChatChunk> scan_plain_ollama_chunk(std::string_view line);
// Holds the two paths to that promise for one line: empty when the fast
// path gives up or reads the line as the full reader does, else what
// differs. For tests and the fuzz target.
std::string check_ollama_chunk_paths(std::string_view line);

tl::expected<std::vector<ModelInfo>, KernelError> read_tags_response(std::string_view text);
tl::expected<std::string, KernelError> read_version_response(std::string_view text);

}  // namespace kavrik
