/*
 * Checks how documentImage turns an image or PDF file into a JPEG with an optional note. The tests
 * write their inputs into a temporary folder made anew for each test and pass the path on. They
 * then decode the returned JPEG with libvips to compare its size, or expect an ExtractError that
 * names the file.
 */
#include "corvanta_core/vision/document_image.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corvanta_core/testing/document_fixtures.h"
#include "corvanta_core/vision/extraction.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

class DocumentImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cv_vision_XXXXXX";
    // mkdtemp fills in the six X characters inside the string's own buffer, so _dir can take the
    // real name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _dir = pattern;
    ASSERT_EQ(VIPS_INIT("corvanta_tests"), 0);
  }
  void TearDown() override { fs::remove_all(_dir); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = _dir + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A grey image of that size with `bands` bands (4: with alpha), saved by
  // its name's format.
  std::string image(const std::string& name, int width, int height, int bands = 3) {
    const std::string path = _dir + "/" + name;
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
    VipsImage* grey = nullptr;
    // Each band becomes 0 * 1.0 + 128 = 128. The uchar option keeps 8-bit samples, where
    // vips_linear1 would otherwise give floats.
    EXPECT_EQ(vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr), 0);
    EXPECT_EQ(vips_image_write_to_file(grey, path.c_str(), nullptr), 0);
    g_object_unref(grey);
    g_object_unref(black);
    return path;
  }
  // Width x height of the JPEG.
  static std::string size(const DocumentImage& document) {
    EXPECT_GE(document.jpeg.size(), 2u);
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(document.jpeg[0], 0xFF);
    EXPECT_EQ(document.jpeg[1], 0xD8);
    VipsImage* read =
        vips_image_new_from_buffer(document.jpeg.data(), document.jpeg.size(), "", nullptr);
    if (read == nullptr) return "unreadable";
    const std::string out = std::to_string(vips_image_get_width(read)) + "x" +
                            std::to_string(vips_image_get_height(read));
    g_object_unref(read);
    return out;
  }

  std::string _dir;
};

TEST_F(DocumentImageTest, ImagesShrinkToSixteenHundredOnTheLongerSide) {
  // 3200 halves to 1600, so 1000 becomes 500. Below, 2400 to 1600 is two thirds, so 900 becomes
  // 600, while the 300x200 image is not enlarged.
  const DocumentImage wide = documentImage(image("wide.png", 3200, 1000));
  EXPECT_EQ(size(wide), "1600x500");
  EXPECT_EQ(wide.note, std::nullopt);
  EXPECT_EQ(size(documentImage(image("tall.tif", 900, 2400, 4))), "600x1600");
  EXPECT_EQ(size(documentImage(image("small.gif", 300, 200))), "300x200");
  EXPECT_EQ(size(documentImage(image("photo.jpg", 1700, 1700))), "1600x1600");
}

TEST_F(DocumentImageTest, APdfIsReadByItsFirstPageWithANoteForMorePages) {
  const DocumentImage one = documentImage(write("one.pdf", pdfText(1)));
  EXPECT_EQ(size(one), "612x792");
  EXPECT_EQ(one.note, std::nullopt);
  // The upper-case extension must make no difference to the reading.
  const DocumentImage three = documentImage(write("three.PDF", pdfText(3)));
  EXPECT_EQ(size(three), "612x792");
  EXPECT_EQ(three.note, "only the first of 3 pages was read");
}

TEST_F(DocumentImageTest, WhatIsNoImageIsRefusedByName) {
  // Four kinds of refusal: text under a PDF name, an empty file, a path that does not exist, and a
  // real image in a format that is not accepted.
  for (const std::string& path : {write("x.pdf", "just some text\n"), write("notes.png", ""),
                                  _dir + "/missing.jpg", image("portable.ppm", 20, 20)}) {
    try {
      documentImage(path);
      ADD_FAILURE() << path;
    } catch (const ExtractError& error) {
      EXPECT_EQ(error.what(), "cannot read " + fs::path(path).filename().string() + " as an image");
    }
  }
}

}  // namespace
}  // namespace corvanta::testing
