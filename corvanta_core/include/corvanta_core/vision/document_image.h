#pragma once
// Turning a document (an image file or a PDF) into the one JPEG image that
// is sent to a vision model: the first page of a PDF, shrunk so that its
// longer side is at most 1600 pixels, rendered in-process through libvips
// (which reads PDFs through poppler); no child process, no temporary files.
//
// Threading: a blocking call, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

struct DocumentImage {
  std::vector<std::uint8_t> jpeg;
  // "only the first of <n> pages was read" for a PDF of two or more pages.
  std::optional<std::string> note;
};

// The longest side of the image sent.
inline constexpr int kDocumentImageSide = 1600;

// ExtractError "cannot read <file name> as an image" when the document is
// no image or PDF that can be read.
DocumentImage documentImage(const std::string& path);

}  // namespace corvanta
