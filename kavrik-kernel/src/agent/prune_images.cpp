/*
 * Copies the conversation, finds where the latest user turn starts, then strips images outside
 * that turn or beyond the newest two image messages.
 */
#include "kavrik_kernel/agent/prune_images.h"

#include "kavrik_kernel/guards/injected_notes.h"
#include "kavrik_kernel/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::size_t kKeptImageMessages = 2;

bool is_user_written(const Message& message) {
  return message.role == Role::User && !is_blank(message.content) &&
         !message.content.starts_with("[tool") && !is_injected_note(message.content);
}

}  // namespace

std::vector<Message> prune_old_images(const std::vector<Message>& messages) {
  std::vector<Message> pruned = messages;
  // Stays 0 when no message is user-written, so the whole list counts as the turn.
  std::size_t turn_start = 0;
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (is_user_written(messages[i - 1])) {
      turn_start = i - 1;
      break;
    }
  }
  std::size_t kept = 0;
  // Walks backwards so that the newest are kept: with the turn starting at 3 and images at 1, 4, 6
  // and 8, those at 8 and 6 stay.
  for (std::size_t i = pruned.size(); i > 0; --i) {
    Message& message = pruned[i - 1];
    if (message.images.empty()) continue;
    if (i - 1 >= turn_start && kept < kKeptImageMessages) {
      ++kept;
      continue;
    }
    message.images.clear();
  }
  return pruned;
}

}  // namespace kavrik
