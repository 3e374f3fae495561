#pragma once
// Small queries and builders the turn loop uses at many places: finding the
// user's own words in a conversation full of injected notes, telling a reply
// that holds only reasoning, the working-directory and stopped-stream notes,
// dropping images a model server could not decode, finding a script backup,
// and the plain messages the loop appends.
//
// Threading: pure functions, safe from any thread, except that
// workdir_note and first_backup_name read the file system and
// remove_images_with_note changes the conversation it is given.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik {

// The note the loop appends to the latest message whose images it removed.
inline constexpr std::string_view kImageNote =
    "\n[image could not be decoded by the model server and was removed from the request; the "
    "file may be empty, truncated or not an image, or this model may not take images]";

// Whether the conversation holds a reply of the model.
bool has_assistant_message(const std::vector<Message>& conversation);

// The texts of all user-written messages (no injected note), oldest first.
std::vector<std::string_view> real_user_messages(const std::vector<Message>& conversation);

// A copy of the latest user message that does not begin with a note prefix
// (a compaction summary counts as the user's); empty without one.
std::string last_user_text(const std::vector<Message>& conversation);

// The latest user-written message, trimmed; above `limit` characters its
// first and last limit/2 characters around "\n...(omitted)...\n".
std::string last_user_text_clipped(const std::vector<Message>& conversation, std::size_t limit);

// True when nothing but reasoning is in the reply: an unclosed "<think>"
// block at its start, or nothing left once reasoning blocks and stray tags
// are removed.
bool reply_is_empty_after_think(std::string_view reply);

// The working-directory note, naming the canonical path (or the path as
// given when it cannot be resolved).
std::string workdir_note(const std::filesystem::path& workdir);

// The note on a reply stream that went silent for `seconds`.
std::string stream_timeout_note(std::string_view model, std::uint64_t seconds, bool mid_reply,
                                std::size_t prompt_tokens);

// Removes the images of every message before `end` and appends `note` to
// the latest of them. Returns the number of images removed.
std::size_t remove_images_with_note(std::vector<Message>& conversation, std::size_t end,
                                    std::string_view note);

// The smallest (byte order) "*.py.bak" file name in the folder; nullopt when
// there is none or the folder cannot be read.
std::optional<std::string> first_backup_name(const std::filesystem::path& folder);

Message user_text_message(std::string text);
Message tool_text_message(std::string text);

// Item by item equal texts and done flags; the caller compares the lengths.
bool same_plan(const std::vector<TodoItem>& a, const std::vector<TodoItem>& b);

}  // namespace kavrik
