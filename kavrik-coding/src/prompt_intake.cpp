/*
 * Flattens the content blocks of a prompt into one text for the model, while image data goes to a
 * queue under the state directory. prompt_intake walks the blocks in order and collects parts,
 * which it joins at the end. Each image passes through filter_prompt_images, which leaves a note
 * among the parts and a line in the report. One ImageFilter serves the whole prompt and carries
 * the vision flag, the report and the count of images held back for lack of vision.
 */
#include "kavrik_coding/prompt_intake.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "kavrik_tools/tools/read_file_tool.h"

namespace kavrik::coding {
namespace {

// Used only in the wording of the note. queue_pending_image decides what is too large, so a change
// of its limit has to be carried over here.
constexpr std::uint64_t kImageLimitMb = 20;

// A missing key, a value that is no string and a value that is no object all read as empty text.
// Use optional_text where absent and empty must differ.
std::string text_of(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::optional<std::string> optional_text(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The static empty object lets callers look up fields without a check when there is no resource.
// Otherwise the reference points into the block and is valid only as long as the block is.
const base::Json& resource_of(const base::Json& block) {
  static const base::Json kNone = base::Json::object();
  const auto found = block.find("resource");
  return found != block.end() && found->is_object() ? *found : kNone;
}

bool is_image_blob(const base::Json& resource) {
  return resource.contains("blob") && text_of(resource, "mimeType").starts_with("image/");
}

// The size part of an image's description: "<type>, <size>[, <path>]".
std::string size_text(const PromptImage& image) {
  const std::string described = describe_prompt_image(image);
  // Skips the type and the ", " after it. For "image/png, 12 KB, /tmp/a.png" that is 9 + 2 = 11,
  // and the next ", " is at 16, which leaves "12 KB".
  const std::size_t start = image.mime_type.size() + 2;
  if (described.size() < start) return {};
  const std::size_t end = described.find(", ", start);
  return described.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The status is a view, so it must point to text that outlives the outcome, such as the string
// literals used below.
struct ImageOutcome {
  std::string note;
  std::string_view status;
};

// The order of the checks decides what is counted: an image without data is refused first and does
// not raise no_vision_count, and nothing is queued for a model without vision.
ImageOutcome image_outcome(ImageFilter& filter, const PromptImage& image) {
  const std::uint32_t n = image.number;
  if (image.data.empty()) {
    return {fmt::format("[image {} not sent: the block held no image data]", n),
            "not sent (no data)"};
  }
  const std::string described = describe_prompt_image(image);
  if (filter.no_vision) {
    ++filter.no_vision_count;
    return {fmt::format("[image {} not sent: {}; this model does not take images]", n, described),
            "not sent (the model has no vision)"};
  }
  // Two layers of result: an empty one means that queueing itself failed, while the value inside
  // tells whether the queue accepted the image.
  const auto queued = queue_pending_image(filter.state_dir, fmt::format("prompt image {}", n),
                                          image.data, image.approx_bytes);
  if (!queued) {
    return {fmt::format("[image {} not sent: could not be queued]", n),
            "not sent (could not be queued)"};
  }
  switch (*queued) {
    case ImageQueueResult::too_large:
      return {
          fmt::format("[image {} not sent: {}; the limit is {} MB]", n, described, kImageLimitMb),
          "not sent (over the size limit)"};
    case ImageQueueResult::queue_full:
      return {fmt::format("[image {} not sent: {}; at most {} images go with one prompt]", n,
                          described, kMaxPendingImages),
              "not sent (too many images)"};
    case ImageQueueResult::queued:
      break;
  }
  return {fmt::format("[image {}: {}]", n, described), "attached"};
}

// The data views a temporary string made in prompt_intake's call, so it is valid only until this
// function returns. The number goes up before the image is judged, so a refused image uses one
// too.
void add_image(ImageFilter& filter, std::uint32_t& images, std::string mime_type,
               std::string_view data, std::optional<std::string> uri,
               std::vector<std::string>& parts) {
  const PromptImage image =
      make_prompt_image(++images, std::move(mime_type), data,
                        uri ? std::optional<std::string_view>(*uri) : std::nullopt);
  filter_prompt_images(filter, image, parts);
}

}  // namespace

std::string path_of_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() > 6 && uri.starts_with(kScheme)) return std::string(uri.substr(kScheme.size()));
  return std::string(uri);
}

// Looks at block types and the presence of a blob, not at the data: an image block with empty data
// counts here although image_outcome will refuse it.
bool prompt_has_images(const base::Json& blocks) {
  if (!blocks.is_array()) return false;
  for (const base::Json& block : blocks) {
    if (!block.is_object()) continue;
    const std::string type = text_of(block, "type");
    if (type == "image") return true;
    if (type == "resource" && is_image_blob(resource_of(block))) return true;
  }
  return false;
}

// Adds one note and one report line whatever the outcome, so a refused image still keeps its place
// between the blocks around it.
void filter_prompt_images(ImageFilter& filter, const PromptImage& image,
                          std::vector<std::string>& parts) {
  ImageOutcome outcome = image_outcome(filter, image);
  filter.report.push_back(fmt::format("[prompt] image {}: {} {} {}", image.number, image.mime_type,
                                      size_text(image), outcome.status));
  parts.push_back(std::move(outcome.note));
}

PromptText prompt_intake(const base::Json& blocks, bool no_vision,
                         const std::filesystem::path& state_dir) {
  ImageFilter filter{no_vision, state_dir, 0, {}};
  std::vector<std::string> parts;
  std::uint32_t images = 0;
  // A prompt that is not an array is taken as an empty list and gives empty text rather than an
  // error.
  const base::Json list = blocks.is_array() ? blocks : base::Json::array();
  // Entries that are not objects, and objects of a type not named below, add no part.
  for (const base::Json& block : list) {
    if (!block.is_object()) continue;
    const std::string type = text_of(block, "type");
    if (type == "text") {
      parts.push_back(text_of(block, "text"));
    } else if (type == "image") {
      add_image(filter, images, text_of(block, "mimeType"), text_of(block, "data"),
                optional_text(block, "uri"), parts);
    } else if (type == "audio") {
      parts.emplace_back("[audio omitted]");
    } else if (type == "resource_link") {
      parts.push_back(fmt::format("Attached: {} ({})", text_of(block, "name"),
                                  path_of_uri(text_of(block, "uri"))));
    } else if (type == "resource") {
      const base::Json& resource = resource_of(block);
      const std::string path = path_of_uri(text_of(resource, "uri"));
      // Text is tested before the blob, so a resource that holds both is shown as text and its
      // blob is not queued.
      if (resource.contains("text")) {
        parts.push_back(
            fmt::format("--- {} ---\n{}\n--- end ---", path, text_of(resource, "text")));
      } else if (is_image_blob(resource)) {
        add_image(filter, images, text_of(resource, "mimeType"), text_of(resource, "blob"),
                  optional_text(resource, "uri"), parts);
      } else {
        parts.push_back(fmt::format("[binary resource omitted: {}]", path));
      }
    }
  }
  PromptText made;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The blank line goes only between parts, but an empty text block is still a part: "a", "" and
    // "b" give two separators in a row.
    if (i > 0) made.text += "\n\n";
    made.text += parts[i];
  }
  made.report = std::move(filter.report);
  made.no_vision_count = filter.no_vision_count;
  return made;
}

std::string no_vision_notice_text(std::string_view model, std::uint32_t count) {
  return fmt::format(
      "{} does not take images. {} {} not sent; the model sees a note in their place. Choose a "
      "vision model to send images.",
      model, count, count == 1 ? "image was" : "images were");
}

}  // namespace kavrik::coding
