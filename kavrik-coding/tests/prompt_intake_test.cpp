#include "kavrik_coding/prompt_intake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/files.h>

#include "support/temp_folder.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::TempFolder;

// A base64 payload whose decoded size is `bytes` (a multiple of 3).
std::string payload_of(std::size_t bytes) { return std::string(bytes / 3 * 4, 'A'); }

Json image_block(std::string data, std::string mime = "image/png") {
  return Json{{"type", "image"}, {"mimeType", std::move(mime)}, {"data", std::move(data)}};
}

class PromptIntakeTest : public ::testing::Test {
 protected:
  fs::path state() const { return root_.path() / "s.files"; }
  Json pending() const {
    auto text = base::readFile(state() / ".qv_pending_images.json");
    return text ? base::parseJson(*text) : Json();
  }
  TempFolder root_;
};

TEST_F(PromptIntakeTest, BlocksBecomeOnePartEachJoinedByABlankLine) {
  struct Case {
    std::string name;
    Json blocks;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one text", Json::array({{{"type", "text"}, {"text", "  as is \n"}}}), "  as is \n"},
      {"two texts",
       Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}),
       "a\n\nb"},
      {"audio between texts",
       Json::array({{{"type", "text"}, {"text", "a"}},
                    {{"type", "audio"}, {"data", "AAAA"}, {"mimeType", "audio/wav"}},
                    {{"type", "text"}, {"text", "b"}}}),
       "a\n\n[audio omitted]\n\nb"},
      {"file link",
       Json::array(
           {{{"type", "resource_link"}, {"name", "a.txt"}, {"uri", "file:///Users/me/a.txt"}}}),
       "Attached: a.txt (/Users/me/a.txt)"},
      {"other scheme stays whole",
       Json::array({{{"type", "resource_link"}, {"name", "p"}, {"uri", "https://x.org/p"}}}),
       "Attached: p (https://x.org/p)"},
      {"a bare scheme is cut too",
       Json::array({{{"type", "resource_link"}, {"name", "p"}, {"uri", "file://"}}}),
       "Attached: p ()"},
      {"six characters stay whole",
       Json::array({{{"type", "resource_link"}, {"name", "p"}, {"uri", "file:/"}}}),
       "Attached: p (file:/)"},
      {"embedded text",
       Json::array({{{"type", "resource"},
                     {"resource", {{"uri", "file:///w/a.rs"}, {"text", "fn main() {}"}}}}}),
       "--- /w/a.rs ---\nfn main() {}\n--- end ---"},
      {"embedded binary",
       Json::array(
           {{{"type", "resource"},
             {"resource",
              {{"uri", "file:///w/a.zip"}, {"blob", "AAAA"}, {"mimeType", "application/zip"}}}}}),
       "[binary resource omitted: /w/a.zip]"},
      {"upper-case image type is binary",
       Json::array({{{"type", "resource"},
                     {"resource", {{"uri", "x"}, {"blob", "AAAA"}, {"mimeType", "IMAGE/png"}}}}}),
       "[binary resource omitted: x]"},
  };
  for (const Case& c : cases) {
    const PromptText made = prompt_intake(c.blocks, false, state());
    EXPECT_EQ(made.text, c.text) << c.name;
    EXPECT_TRUE(made.report.empty()) << c.name;
    EXPECT_FALSE(prompt_has_images(c.blocks)) << c.name;
  }
}

TEST_F(PromptIntakeTest, FiveImagesForAVisionModelQueueFourAndNoteTheFifth) {
  Json blocks = Json::array();
  for (int i = 0; i < 5; ++i) blocks.push_back(image_block(payload_of(3072)));
  ASSERT_TRUE(prompt_has_images(blocks));
  const PromptText made = prompt_intake(blocks, false, state());
  EXPECT_EQ(made.text,
            "[image 1: image/png, 3 KB]\n\n[image 2: image/png, 3 KB]\n\n"
            "[image 3: image/png, 3 KB]\n\n[image 4: image/png, 3 KB]\n\n"
            "[image 5 not sent: image/png, 3 KB; at most 4 images go with one prompt]");
  EXPECT_EQ(
      made.report,
      (std::vector<std::string>{
          "[prompt] image 1: image/png 3 KB attached", "[prompt] image 2: image/png 3 KB attached",
          "[prompt] image 3: image/png 3 KB attached", "[prompt] image 4: image/png 3 KB attached",
          "[prompt] image 5: image/png 3 KB not sent (too many images)"}));
  const Json queued = pending();
  ASSERT_EQ(queued.size(), 4U);
  EXPECT_EQ(queued[0]["path"], "prompt image 1");
  EXPECT_EQ(queued[3]["path"], "prompt image 4");
  EXPECT_EQ(queued[0]["b64"], payload_of(3072));
}

TEST_F(PromptIntakeTest, TheSizeLimitIsTwentyMebibytes) {
  // 20971520 bytes decode from 27962028 characters less one "=" of padding
  // per byte short of a multiple of three.
  const std::string at_limit = payload_of(20971518) + "AAA=";
  const std::string over = payload_of(20971521);
  const PromptText made =
      prompt_intake(Json::array({image_block(at_limit), image_block(over)}), false, state());
  EXPECT_EQ(made.report[0], "[prompt] image 1: image/png 20.0 MB attached");
  EXPECT_EQ(made.report[1], "[prompt] image 2: image/png 20.0 MB not sent (over the size limit)");
  EXPECT_NE(made.text.find("[image 2 not sent: image/png, 20.0 MB; the limit is 20 MB]"),
            std::string::npos);
  EXPECT_EQ(pending().size(), 1U);
}

TEST_F(PromptIntakeTest, AModelWithoutVisionGetsNotesAndACount) {
  const PromptText two = prompt_intake(
      Json::array({image_block(payload_of(3072)), image_block(payload_of(3072), "image/jpeg")}),
      true, state());
  EXPECT_EQ(two.no_vision_count, 2U);
  EXPECT_EQ(two.text,
            "[image 1 not sent: image/png, 3 KB; this model does not take images]\n\n"
            "[image 2 not sent: image/jpeg, 3 KB; this model does not take images]");
  EXPECT_EQ(two.report[1], "[prompt] image 2: image/jpeg 3 KB not sent (the model has no vision)");
  EXPECT_FALSE(fs::exists(state() / ".qv_pending_images.json"));
  EXPECT_EQ(no_vision_notice_text("m:1b", 2),
            "m:1b does not take images. 2 images were not sent; the model sees a note in their "
            "place. Choose a vision model to send images.");
  EXPECT_EQ(no_vision_notice_text("m:1b", 1).substr(0, 41),
            "m:1b does not take images. 1 image was no");
}

TEST_F(PromptIntakeTest, AnImageWithoutDataIsNotedAndNeverCountedAsRefusedForVision) {
  const PromptText made = prompt_intake(Json::array({image_block("")}), true, state());
  EXPECT_EQ(made.text, "[image 1 not sent: the block held no image data]");
  EXPECT_EQ(made.no_vision_count, 0U);
  EXPECT_EQ(made.report[0].substr(made.report[0].size() - 18), "not sent (no data)");
}

TEST_F(PromptIntakeTest, AnEmbeddedImageCountsAmongTheImages) {
  const Json blocks = Json::array(
      {image_block(payload_of(3)),
       {{"type", "resource"},
        {"resource",
         {{"uri", "file:///w/b.png"}, {"blob", payload_of(3)}, {"mimeType", "image/png"}}}}});
  ASSERT_TRUE(prompt_has_images(blocks));
  const PromptText made = prompt_intake(blocks, false, state());
  EXPECT_EQ(made.text, "[image 1: image/png, 1 KB]\n\n[image 2: image/png, 1 KB, /w/b.png]");
}

TEST_F(PromptIntakeTest, AnImageThatCannotBeQueuedIsNeverNotedAsAttached) {
  // The state folder's place is taken by a file, so the list cannot be written.
  fs::create_directories(root_.path());
  (void)base::writeFileAtomic(state(), "not a folder");
  const PromptText made = prompt_intake(Json::array({image_block(payload_of(3))}), false, state());
  EXPECT_EQ(made.text, "[image 1 not sent: could not be queued]");
  EXPECT_EQ(made.report[0], "[prompt] image 1: image/png 1 KB not sent (could not be queued)");
}

}  // namespace
}  // namespace kavrik::coding
