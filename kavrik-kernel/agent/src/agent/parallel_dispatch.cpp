#include "kavrik_agent/agent/parallel_dispatch.h"

#include <algorithm>

namespace kavrik {

std::vector<Message> plan_parallel_dispatch(const ParallelConfig& /*config*/,
                                            std::vector<Message> conversation,
                                            const std::filesystem::path& /*workdir*/,
                                            std::optional<double> /*time_budget_secs*/,
                                            const TurnEventSink& /*sink*/) {
  return conversation;
}

bool dispatch_already_past(const std::vector<Message>& conversation) {
  return std::any_of(conversation.begin(), conversation.end(), [](const Message& message) {
    return message.role == Role::Tool || message.content.starts_with(kParallelDispatchMark);
  });
}

}  // namespace kavrik
