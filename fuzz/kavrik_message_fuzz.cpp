// kavrik messages: a message or a list of messages from any text, or an
// error value; a message read writes back to JSON that reads to it again.

#include <cstdlib>

#include "fuzz_input.h"
#include "kavrik_conversation/chat/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  (void)kavrik::messages_from_json_text(text);
  const auto message = kavrik::message_from_json_text(text);
  if (!message) return 0;
  const auto again = kavrik::message_from_json(kavrik::message_to_json(*message));
  if (!again) std::abort();
  return 0;
}
