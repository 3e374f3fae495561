/*
 * Answers small questions about a conversation and builds short texts for it. The queries scan the
 * messages, skipping injected notes where the user's own words are wanted, and test whether a
 * reply holds anything beyond its thinking. remove_images_with_note is the function here that
 * edits the conversation it is given. The remaining helpers word notes about the working directory
 * and a stream timeout, pick a backup file from a folder and wrap text as messages.
 */
#include "kavrik_agent/history/history_queries.h"

#include <algorithm>
#include <system_error>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/chat/injected_notes.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/patterns.h"

namespace kavrik {
namespace {

constexpr std::string_view kBackupSuffix = ".py.bak";
constexpr std::string_view kClipMark = "\n...(omitted)...\n";

// The last `count` characters of the text.
std::string_view tail_chars(std::string_view text, std::size_t count) {
  // A count of zero gives an empty view, and a count beyond the length gives the whole text.
  std::size_t start = text.size();
  while (count > 0 && start > 0) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the inner loop steps back to its
    // first byte. For 61 C3 A9 and a count of 1, start goes from 3 to 2 to 1 and the two-byte
    // character stays whole.
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    --count;
  }
  return text.substr(start);
}

}  // namespace

bool has_assistant_message(const std::vector<Message>& conversation) {
  return std::any_of(conversation.begin(), conversation.end(),
                     [](const Message& message) { return message.role == Role::Assistant; });
}

// The views point into the conversation's messages and are valid only while those stay unchanged.
std::vector<std::string_view> real_user_messages(const std::vector<Message>& conversation) {
  std::vector<std::string_view> texts;
  for (const Message& message : conversation) {
    if (message.role == Role::User && !is_injected_note(message.content)) {
      texts.emplace_back(message.content);
    }
  }
  return texts;
}

// Returns the newest user text untrimmed, or an empty string when there is none. Notes are
// recognised by their prefix here, not by is_injected_note.
std::string last_user_text(const std::vector<Message>& conversation) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (it->role != Role::User || starts_with_note_prefix(it->content)) continue;
    return it->content;
  }
  return {};
}

std::string last_user_text_clipped(const std::vector<Message>& conversation, std::size_t limit) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (it->role != Role::User) continue;
    const std::string_view text = trim_space(it->content);
    // Blank messages and notes do not end the search; the next older user message is tried.
    if (text.empty() || is_injected_note(text)) continue;
    // The limit counts code points, not bytes, so a text of accented letters is not cut early.
    if (base::codePointCount(text) <= limit) return std::string(text);
    // Each end gets half the limit, rounded down: a limit of 7 asks for 3 and 3 characters. The
    // mark between them is not counted against the limit.
    return truncate_chars(text, limit / 2) + std::string(kClipMark) +
           std::string(tail_chars(text, limit / 2));
  }
  return {};
}

bool reply_is_empty_after_think(std::string_view reply) {
  const std::string repaired = base::repairUtf8(reply);
  const std::string_view start = trim_space_start(repaired);
  // A think tag that is opened and not closed means the reply ended while still thinking, so it
  // counts as empty. Lower-casing just the first 32 bytes is enough for the tag and spares a long
  // reply.
  if (base::toLower(start.substr(0, 32)).starts_with("<think>") &&
      !think_close_pattern().matches(start)) {
    return true;
  }
  auto stripped =
      think_block_pattern().replaceAll(repaired, [](const base::RegexMatch&) { return ""; });
  // If the replacement fails there is no stripped text, and the reply is treated as not empty.
  return stripped && trim_space(*stripped).empty();
}

std::string workdir_note(const std::filesystem::path& workdir) {
  std::error_code error;
  std::filesystem::path shown = std::filesystem::canonical(workdir, error);
  // canonical fails for a folder that does not exist; the path is then shown as it was given.
  if (error) shown = workdir;
  return fmt::format(
      "Your working directory (absolute path) is {}. Any file you write goes inside it; prefer "
      "relative paths (e.g. create_file(path=\"options.md\")).",
      shown.string());
}

std::string stream_timeout_note(std::string_view model, std::uint64_t seconds, bool mid_reply,
                                std::size_t prompt_tokens) {
  // Both texts continue the sentence "sent nothing for N s, " below, so they start in lower case.
  // The token count appears only when no reply had begun.
  const std::string detail =
      mid_reply
          ? std::string(
                "partway through its reply. A large tool call, such as a whole file, is not "
                "streamed until it is complete, so a slow model writing one can take longer than "
                "the limit. Asking for the work in smaller pieces (a file section by section) "
                "helps.")
          : fmt::format(
                "before its first token. The prompt (~{} tokens) is processed before anything is "
                "sent, and at this model's speed that may take longer than the limit.",
                prompt_tokens);
  return fmt::format(
      "\n\n\u23F1 Stopped: {} sent nothing for {} s, {}\n\nThis is the reply time limit, so the "
      "turn ends here rather than sending the same request again. To give the model longer, set "
      "AGENT_APITIMEOUT (seconds) in the agent's environment (in Zed, an \"env\" entry under the "
      "agent server); or use a faster model or a smaller context. The work so far is kept: a "
      "follow-up carries on from here.",
      model, seconds, detail);
}

std::size_t remove_images_with_note(std::vector<Message>& conversation, std::size_t end,
                                    std::string_view note) {
  std::size_t removed = 0;
  // Walks from the newest message before end back to the first. Using i - 1 lets the unsigned
  // index stop at zero, and an end past the last message is clamped.
  for (std::size_t i = std::min(end, conversation.size()); i > 0; --i) {
    Message& message = conversation[i - 1];
    if (message.images.empty()) continue;
    // Only the newest message that had images gets the note. With two images in message 2 and one
    // in message 5, the note goes on 5 and the result is 3.
    if (removed == 0) message.content += note;
    removed += message.images.size();
    message.images.clear();
  }
  return removed;
}

std::optional<std::string> first_backup_name(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // A folder that is missing or unreadable gives no name and does not throw.
  if (error) return std::nullopt;
  std::optional<std::string> first;
  // An error while stepping ends the loop, and the best name found so far is returned.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string name = base::repairUtf8(it->path().filename().native());
    if (name.size() <= 6 || !name.ends_with(kBackupSuffix)) continue;
    // Directory order is unspecified, so the smallest name is kept to give a stable answer:
    // "a.py.bak" wins over "b.py.bak" whichever comes first.
    if (!first || name < *first) first = std::move(name);
  }
  return first;
}

Message user_text_message(std::string text) { return Message::user(std::move(text)); }

Message tool_text_message(std::string text) {
  Message message;
  message.role = Role::Tool;
  message.content = std::move(text);
  return message;
}

// Items are compared in order, so the same items rearranged count as a different plan.
bool same_plan(const std::vector<TodoItem>& a, const std::vector<TodoItem>& b) { return a == b; }

}  // namespace kavrik
