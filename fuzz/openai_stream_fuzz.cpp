// The OpenAI stream reader: the input is cut into chunks at every byte 0xFF
// and fed in; the reply or its error comes out, whatever the events hold.

#include "fuzz_input.h"
#include "kavrik_conversation/openai/openai_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::text(data, size);
  std::size_t delivered = 0;
  kavrik::ChatStreamReader reader(
      nullptr, [&delivered](const kavrik::StreamDelta& delta) { delivered += delta.text.size(); });
  while (true) {
    const std::size_t cut = rest.find('\xFF');
    if (!reader.on_chunk(rest.substr(0, cut)) || cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  (void)reader.finish();
  return 0;
}
