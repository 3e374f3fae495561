#pragma once
// Keeping a conversation's images small: before a conversation is saved only
// the images of the two latest image-bearing messages of the latest user
// turn survive; before a request the images that file tools queued in the
// work folder are attached, and older ones dropped the same way.
//
// Threading: prune_old_images is a pure function, safe from any thread.
// keep_recent_images and attach_pending_images change the conversation
// they are given; attach_pending_images reads and rewrites the work
// folder's pending-image file and must not run twice at once on one folder.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// The work folder's queue of images for the next request: a JSON array of
// {"path", "b64"} objects.
inline constexpr std::string_view kPendingImagesFile = ".qv_pending_images.json";

// Clears the images of every message except the two latest image-bearing
// ones at index `turn_start` or later. Returns true when anything was
// cleared.
bool keep_recent_images(std::vector<Message>& messages, std::size_t turn_start);

// A copy in which images stay only on the last two image-bearing messages at
// or after the latest user-turn start (is_user_turn_start); without one
// every message counts. The input is never changed.
std::vector<Message> prune_old_images(const std::vector<Message>& messages);

// Attaches the queued images to the last user or tool message, in queue
// order, after dropping images older than the previous user turn (the two
// latest image-bearing messages from the second-last user-turn start on
// keep theirs), then empties the queue file to "[]". Returns the number of
// images attached. A missing, unreadable or malformed queue file attaches
// nothing and is left untouched; failing to rewrite it is ignored.
std::size_t attach_pending_images(std::vector<Message>& conversation,
                                  const std::filesystem::path& workdir);

}  // namespace kavrik
