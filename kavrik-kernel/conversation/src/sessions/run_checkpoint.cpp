/*
 * Saves the messages of a running agent to a checkpoint file and brings them back after an
 * interruption. Saving replaces the file atomically; CheckpointWriter also keeps the JSON text of
 * each message, so that repeated saves of a growing list encode only new or changed ones.
 * Restoring parses the file, sets an unreadable one aside and trims the end of the list to a point
 * from which a run can go on.
 */
#include "kavrik_conversation/sessions/run_checkpoint.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <base/files.h>

#include "kavrik_conversation/chat/prune_images.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "sessions/session_paths.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 3> kBrokenReplyMarks = {"response:unknown", "<|endoftext|>",
                                                               "`$`"};

bool is_broken_reply(const Message& message) {
  if (is_blank(message.content)) return true;
  // A mark counts wherever it stands in the text.
  for (const std::string_view mark : kBrokenReplyMarks) {
    if (message.content.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Drops the calls of trailing assistant messages (their results were never
// saved) and the trailing replies that hold nothing usable.
void trim_unfinished_tail(std::vector<Message>& messages) {
  // Stops at the first message that is not the assistant's, so calls followed by a saved result
  // are left alone. A usable reply is kept, but without its calls: user, "x" with calls, blank
  // reply becomes user, "x".
  while (!messages.empty() && messages.back().role == Role::Assistant) {
    // Cleared before the text is judged, so a message that had calls but no text is dropped as
    // well.
    messages.back().tool_calls.clear();
    if (!is_broken_reply(messages.back())) return;
    messages.pop_back();
  }
}

std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  return path.replace_extension(extension);
}

bool has_images(const std::vector<Message>& messages) {
  return std::any_of(messages.begin(), messages.end(),
                     [](const Message& message) { return !message.images.empty(); });
}

void write_checkpoint_text(const std::filesystem::path& checkpoint, std::string_view text) {
  // A failure to create the folder is not handled here, because the write below then fails and
  // gives the warning.
  std::error_code error;
  if (checkpoint.has_parent_path()) {
    std::filesystem::create_directories(checkpoint.parent_path(), error);
  }
  // Replaced atomically but not synced: a killed run loses nothing either
  // way, and a sync on every reply would cost more than the turn itself.
  if (auto written = base::writeFileAtomic(checkpoint, text, {.sync = false}); !written) {
    detail::session_warning("checkpoint {}", written.error().message);
  }
}

}  // namespace

void save_agent_state(const std::filesystem::path& checkpoint,
                      const std::vector<Message>& messages) {
  // The common case, no images, is written straight from the messages.
  write_checkpoint_text(checkpoint, has_images(messages)
                                        ? messages_json_text(prune_old_images(messages))
                                        : messages_json_text(messages));
}

void CheckpointWriter::save(const std::filesystem::path& checkpoint,
                            const std::vector<Message>& messages) {
  // Lists with images go through prune_old_images as a whole, which the texts kept per message do
  // not reflect. They are dropped, and the next save without images builds them anew.
  if (has_images(messages)) {
    messages_.clear();
    texts_.clear();
    save_agent_state(checkpoint, messages);
    return;
  }
  // Two bytes for the brackets and one comma for each message, which is one too many for a list
  // that is not empty: texts of 10 and 20 bytes reserve 34 and use 33.
  std::size_t size = 2;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i >= messages_.size()) {
      messages_.push_back(messages[i]);
      texts_.push_back(message_json_text(messages[i]));
    } else if (!same_wire_form(messages[i], messages_[i])) {
      messages_[i] = messages[i];
      texts_[i] = message_json_text(messages[i]);
    }
    size += texts_[i].size() + 1;
  }
  // A list that became shorter must not leave old messages at the end of the file.
  messages_.resize(messages.size());
  texts_.resize(messages.size());
  text_.clear();
  text_.reserve(size);
  text_ += '[';
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += texts_[i];
  }
  text_ += ']';
  write_checkpoint_text(checkpoint, text_);
}

// No value means there is nothing usable to resume from. A checkpoint that parses but is trimmed
// completely gives an empty list instead.
std::optional<std::vector<Message>> restore_agent_state(const std::filesystem::path& work_folder) {
  const std::filesystem::path path = work_folder / kCheckpointFileName;
  const std::optional<std::string> text = detail::read_session_text(path);
  if (!text) return std::nullopt;
  auto messages = parse_message_list(*text);
  if (!messages) {
    // replace_extension adds the dot itself, so a name ending in .json then ends in .json.corrupt.
    // Moving the file keeps its content for inspection and out of the way of the next restore.
    const std::filesystem::path aside = with_extension(path, "json.corrupt");
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    detail::session_warning("checkpoint {} does not parse ({}); moved to {}", path.string(),
                            messages.error().text(), aside.string());
    return std::nullopt;
  }
  trim_unfinished_tail(*messages);
  return std::move(*messages);
}

}  // namespace kavrik
