#pragma once
// read_file: the text of a file, whole (its first 6000 characters) or as a
// range of lines with a footer naming the lines, and picture files turned
// into image attachments of the next model request through the pending-image
// list ".qv_pending_images.json" of the launch folder.
//
// Each file read as text keeps a ReadRecord in the context: past a budget of
// bytes (twice the file size, within 64 KiB and 512 KiB) a read still
// answers, but with a short excerpt and a note pointing to a one-pass script;
// reads 4 and 10 of a file carry a gentler hint.
//
// Threading: read_file_tool runs on the executor's thread with exclusive
// access to the context. queue_pending_image and base64_encode are safe from
// any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// The largest image read_file attaches, and how many may wait.
inline constexpr std::uint64_t kMaxImageBytes = 20ull * 1024 * 1024;
inline constexpr std::size_t kMaxPendingImages = 4;

enum class ImageQueueResult { queued, too_large, queue_full };

// Appends {"path": path, "b64": data} to the folder's pending-image list
// (compact JSON; created with the folder when missing). A list that cannot
// be read as a JSON array counts as empty. Fails with a text naming the
// file and the system error when the list cannot be written.
tl::expected<ImageQueueResult, std::string> queue_pending_image(
    const std::filesystem::path& launch_dir, std::string_view path, std::string_view data,
    std::uint64_t size);

// Base64 of RFC 4648, standard alphabet, "=" padding.
std::string base64_encode(std::string_view bytes);

// The answer with its outcome: an image outside the allowed folders is
// refused (boundary); a missing, unreadable or directory path fails.
ToolResult read_file_result(ToolContext& context, const prepared::ReadFile& call);
// The answer's text alone.
std::string read_file_tool(ToolContext& context, const prepared::ReadFile& call);

}  // namespace kavrik
