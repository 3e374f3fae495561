// A document's first page as a JPEG of at most 1600 pixels a side.

#include "corvanta_core/vision/document_image.h"

#include <vips/vips.h>

#include <filesystem>
#include <memory>

#include "base/text.h"
#include "corvanta_core/vision/extraction.h"

namespace corvanta {
namespace {

struct VipsUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsUnref>;

// The JPEG buffer comes from GLib's allocator, so g_free has to release it.
struct GFree {
  void operator()(void* bytes) const { g_free(bytes); }
};

// Clears libvips' error text, which would otherwise pile up into later failures, and names only
// the file, not its folders.
[[noreturn]] void refuseDocument(const std::string& path) {
  vips_error_clear();
  throw ExtractError("cannot read " + std::filesystem::path(path).filename().string() +
                     " as an image");
}

// The loaders a document may go through; every other one (ImageMagick,
// MATLAB, FITS, ...) stays blocked, since the file comes from outside.
constexpr const char* kDocumentLoaders[] = {
    "VipsForeignLoadJpeg",  "VipsForeignLoadPng",  "VipsForeignLoadSpng", "VipsForeignLoadGif",
    "VipsForeignLoadNsgif", "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadPdf"};

void startVips() {
  // Idempotent; answers at once after the first call.
  static const bool started = [] {
    if (VIPS_INIT("corvanta") != 0) return false;
    // Blocking the base class blocks its subclasses too, so it must come before the loop that
    // reopens the listed ones.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kDocumentLoaders) vips_operation_block_set(loader, FALSE);
    // Keeps no finished operations, so a later call reads the file again.
    vips_cache_set_max(0);
    return true;
  }();
  // The outcome is kept: after a failed start, each later call throws too.
  if (!started) throw ExtractError("the image library cannot start");
}

// The page count the PDF loader reports; nothing when it cannot tell.
std::optional<int> pdfPages(const std::string& path) {
  VipsImage* header = vips_image_new_from_file(path.c_str(), nullptr);
  if (header == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  VipsImagePtr owned(header);
  int pages = 0;
  if (vips_image_get_int(owned.get(), "n-pages", &pages) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  return pages;
}

}  // namespace

DocumentImage documentImage(const std::string& path) {
  startVips();
  const std::string extension = base::toLower(std::filesystem::path(path).extension().string());
  VipsImage* thumbnail = nullptr;
  // Fits the page in the square and never enlarges it: 3200 by 800 becomes 1600 by 400, while 500
  // by 300 stays.
  if (vips_thumbnail(path.c_str(), &thumbnail, kDocumentImageSide, "height", kDocumentImageSide,
                     "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    refuseDocument(path);
  }
  VipsImagePtr image(thumbnail);
  // JPEG has no transparency, so clear areas are laid on white; the default background is black.
  if (vips_image_hasalpha(image.get())) {
    VipsImage* flat = nullptr;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int failed = vips_flatten(image.get(), &flat, "background", white, nullptr);
    // Released before the result is looked at, so a failure does not leak it.
    vips_area_unref(VIPS_AREA(white));
    if (failed != 0) refuseDocument(path);
    image.reset(flat);
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, nullptr) != 0) refuseDocument(path);
  // Takes ownership before the copy below, which may throw.
  std::unique_ptr<void, GFree> owned(buffer);
  DocumentImage out;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out.jpeg.assign(bytes, bytes + length);
  if (extension == ".pdf") {
    // An unknown page count only leaves the note out; a 5-page PDF gets "only the first of 5 pages
    // was read".
    if (std::optional<int> pages = pdfPages(path); pages && *pages >= 2) {
      out.note = "only the first of " + std::to_string(*pages) + " pages was read";
    }
  }
  return out;
}

}  // namespace corvanta
