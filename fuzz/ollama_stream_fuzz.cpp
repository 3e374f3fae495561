// The Ollama chat stream: any bytes through the stream reader, which ends
// in a reply or an error value, and every line of them through both line
// readers: whatever the fast path takes, the full reader reads the same.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "kavrik_conversation/ollama/ollama_chat.h"
#include "ollama/ollama_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  kavrik::OllamaStreamReader reader(nullptr, {});
  (void)reader.on_chunk(text);
  (void)reader.finish();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string difference = kavrik::check_ollama_chunk_paths(text.substr(at, end - at));
    if (!difference.empty()) {
      std::fprintf(stderr, "%s\n", difference.c_str());
      std::abort();
    }
    at = end + 1;
  }
  return 0;
}
