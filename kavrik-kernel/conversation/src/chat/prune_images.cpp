/*
 * Limits which messages of a conversation still carry images, and moves images queued in a file
 * into the conversation. Both public entry points share keep_recent_images: prune_old_images
 * applies it to a copy, attach_pending_images to the caller's own list before new images go in.
 */
#include "kavrik_conversation/chat/prune_images.h"

#include <algorithm>
#include <string>

#include <base/files.h>
#include <base/json.h>

#include "kavrik_conversation/chat/history.h"

namespace kavrik {
namespace {

constexpr std::size_t kKeptImageMessages = 2;
// Four images of at most 20 MiB each, as base64 with their paths.
constexpr std::size_t kMaxPendingFileBytes = 128u << 20;

bool carries_images(const Message& message) { return !message.images.empty(); }

}  // namespace

bool keep_recent_images(std::vector<Message>& messages, std::size_t turn_start) {
  bool cleared = false;
  std::size_t kept = 0;
  // Goes from newest to oldest, so the kept places go to the latest messages. With images at 1, 4,
  // 6 and 8 and turn_start 3, messages 8 and 6 keep theirs while 4 and 1 lose them.
  for (std::size_t i = messages.size(); i > 0; --i) {
    Message& message = messages[i - 1];
    if (message.images.empty()) continue;
    if (i - 1 >= turn_start && kept < kKeptImageMessages) {
      ++kept;
      continue;
    }
    message.images.clear();
    cleared = true;
  }
  return cleared;
}

std::vector<Message> prune_old_images(const std::vector<Message>& messages) {
  std::vector<Message> pruned = messages;
  if (std::none_of(messages.begin(), messages.end(), carries_images)) return pruned;
  // Stays 0 if no turn start is found, so the whole list then counts as the current turn.
  std::size_t turn_start = 0;
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (is_user_turn_start(messages[i - 1])) {
      turn_start = i - 1;
      break;
    }
  }
  keep_recent_images(pruned, turn_start);
  return pruned;
}

std::size_t attach_pending_images(std::vector<Message>& conversation,
                                  const std::filesystem::path& workdir) {
  const std::filesystem::path path = workdir / kPendingImagesFile;
  const auto text = base::readFile(path, kMaxPendingFileBytes);
  if (!text) return 0;
  std::optional<base::Json> queue = base::tryParseJson(*text);
  if (!queue || !queue->is_array()) return 0;

  const std::vector<std::size_t> starts = user_turn_starts(conversation);
  // The bound is the second-to-last turn start: 5 for starts 0, 5 and 9. This runs for an empty
  // queue too, but not for an unreadable one.
  keep_recent_images(conversation, starts.size() >= 2 ? starts[starts.size() - 2] : 0);
  if (queue->empty()) return 0;

  const auto target =
      std::find_if(conversation.rbegin(), conversation.rend(),
                   [](const Message& m) { return m.role == Role::User || m.role == Role::Tool; });
  std::size_t attached = 0;
  if (target != conversation.rend()) {
    for (base::Json& entry : *queue) {
      if (!entry.is_object()) continue;
      const auto b64 = entry.find("b64");
      if (b64 == entry.end() || !b64->is_string()) continue;
      // Moved out of the parsed queue, since these strings can be many megabytes long.
      target->images.push_back(std::move(b64->get_ref<std::string&>()));
      ++attached;
    }
  }
  (void)base::writeFileAtomic(path, "[]");
  return attached;
}

}  // namespace kavrik
