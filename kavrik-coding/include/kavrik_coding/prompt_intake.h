#pragma once
// What session/prompt makes of a prompt's content blocks before the turn
// starts: one user text (texts unchanged, "[audio omitted]", "Attached:"
// lines for resource links, framed embedded text resources, a note for
// binary resources) and, for each image, a note in its place while the
// image itself is queued for the model in the session's pending-images
// file (at most 4 images of at most 20 MiB each; none for a model without
// vision). The parts are joined with a blank line.
//
// Threading: plain functions; prompt_intake writes the pending-images file
// of the session's state folder, which only the session's prompt uses.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_coding/acp_records.h"

namespace kavrik::coding {

// What the intake of the images of one prompt needs and reports.
struct ImageFilter {
  // The model takes no images (asked of the model server; an unknown answer
  // counts as vision).
  bool no_vision = false;
  // The session's state folder, where the pending-images file lives.
  std::filesystem::path state_dir;
  // Images refused for lack of vision.
  std::uint32_t no_vision_count = 0;
  // One line per image: "[prompt] image <n>: <type> <size> <status>".
  std::vector<std::string> report;
};

struct PromptText {
  std::string text;
  std::vector<std::string> report;
  std::uint32_t no_vision_count = 0;
};

// Whether the blocks hold an image (an image block or an embedded blob
// whose mimeType begins with "image/").
bool prompt_has_images(const base::Json& blocks);

// Decides one image's outcome, appends its note to `parts` and its line to
// the report.
void filter_prompt_images(ImageFilter& filter, const PromptImage& image,
                          std::vector<std::string>& parts);

// The user text of the blocks, with the images queued or noted.
PromptText prompt_intake(const base::Json& blocks, bool no_vision,
                         const std::filesystem::path& state_dir);

// "<model> does not take images. <n> image was/images were not sent; ...".
std::string no_vision_notice_text(std::string_view model, std::uint32_t count);

// A uri with a leading "file://" cut off (only when longer than six).
std::string path_of_uri(std::string_view uri);

}  // namespace kavrik::coding
