/*
 * Sends a chat call through the log's backend and records the usage of each successful call,
 * keeping the records until take_records hands them over.
 */
#include "kavrik_conversation/chat/model_call_log.h"

namespace kavrik {

std::optional<ModelCallUsage> reply_usage(const ChatReply& reply) {
  // One known figure is enough for a usage entry.
  if (!reply.prompt_tokens && !reply.reply_tokens && !reply.timings) return std::nullopt;
  return ModelCallUsage{reply.prompt_tokens, reply.reply_tokens, reply.timings};
}

std::vector<ModelCallRecord> ModelCallLog::take_records() {
  std::vector<ModelCallRecord> taken = std::move(records_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  records_.clear();
  return taken;
}

ChatResult chat_logged(ModelCallLog& log, std::string_view model,
                       const std::vector<Message>& messages,
                       const std::vector<base::Json>& tool_definitions, const OnDelta& on_delta) {
  ChatResult result = log.backend().chat(model, messages, tool_definitions, on_delta);
  // A failed call leaves no record.
  if (!result) return result;
  log.add(ModelCallRecord{reply_usage(*result), log.backend().model_name(model), log.phase()});
  return result;
}

}  // namespace kavrik
