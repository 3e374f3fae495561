/*
 * Stores chosen files in the application's folder and turns stored values back into paths. The
 * tests make source files beside that folder, pass them to storeFile and check the returned
 * relative path, which filePath resolves to a full one. They also cover the size limit, image
 * extensions, paths that would leave the folder, and record titles.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

class StoreFileTest : public RecordsTest {
 protected:
  std::string chosen(const std::string& name, std::uintmax_t size) {
    const std::string path = _root + "/" + name;
    // The temporary stream closes at the end of this statement, so the file exists when it is
    // resized. Its bytes are all zero.
    std::ofstream(path) << "";
    fs::resize_file(path, size);
    return path;
  }

  Field fileField() { return Field("f1", "scan", "file"); }
  Field imageField() {
    Field field("f2", "photo", "image");
    field.label = "Photo";
    return field;
  }

  std::string refusal(const Field& field, const std::string& path) {
    try {
      _records->storeFile(field, path);
    } catch (const RecordError& error) {
      return error.what();
    }
    return "stored";
  }
};

TEST_F(StoreFileTest, CopiesUnderTheLocalMonthWithARandomPrefix) {
  const std::string path = chosen("My Report (1).pdf", 5);
  const std::string stored = _records->storeFile(fileField(), path);
  // The clock stands at 2026-01-01T00:00Z, an hour later in the zone.
  EXPECT_EQ(stored.substr(0, 14), "files/2026-01/");
  // 14 characters of folder, 9 for an eight-character prefix and its dash, and 17 for the name;
  // the dash is therefore at 14 + 8 = 22. Each parenthesis became an underscore.
  EXPECT_TRUE(stored.size() == 14 + 9 + 17 && stored[22] == '-') << stored;
  EXPECT_EQ(stored.substr(23), "My Report _1_.pdf");
  EXPECT_EQ(fileName(stored), "My Report _1_.pdf");
  EXPECT_TRUE(fs::exists(path));
  const std::optional<std::string> full = _records->filePath(stored);
  ASSERT_TRUE(full);
  EXPECT_EQ(fs::file_size(*full), 5u);
  // Nothing temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(*full).parent_path()),
                          fs::directory_iterator()),
            1);
  // The same source stored twice gets two names, so the first copy is not overwritten.
  EXPECT_NE(_records->storeFile(fileField(), path), stored);
}

TEST_F(StoreFileTest, RefusesMissingOversizedAndNonImageFiles) {
  EXPECT_EQ(refusal(fileField(), _root + "/none.pdf"), "no file \"" + _root + "/none.pdf\"");
  EXPECT_EQ(refusal(fileField(), _root), "no file \"" + _root + "\"");
  // The limit is 100 x 1024 x 1024 bytes and is itself allowed; one byte more is refused.
  EXPECT_EQ(refusal(fileField(), chosen("exact.bin", 104'857'600)), "stored");
  EXPECT_EQ(refusal(fileField(), chosen("big.bin", 104'857'601)), "big.bin is over 100 MB");
  EXPECT_EQ(refusal(imageField(), chosen("scan.PDF", 1)),
            "Photo takes an image (jpg, jpeg, png, gif, webp, heic, bmp, tif, tiff)");
  // The extension decides, in either case of letters: this file is a single zero byte and still
  // passes as an image.
  EXPECT_EQ(refusal(imageField(), chosen("cat.JPG", 1)), "stored");
}

TEST_F(StoreFileTest, PathsNeverLeadOutOfTheFolder) {
  EXPECT_FALSE(_records->filePath("files/../app.db"));
  EXPECT_FALSE(_records->filePath("/etc/passwd"));
  EXPECT_FALSE(_records->filePath(12));
  const std::string outside = _root + "/outside";
  fs::create_directories(outside);
  fs::create_directories(_folder + "/files");
  // The link has the name of the current month's folder, the very place where storeFile would put
  // its copy.
  fs::create_directory_symlink(outside, _folder + "/files/2026-01");
  EXPECT_FALSE(_records->filePath("files/2026-01/0a1b2c3d-x.pdf"));
  EXPECT_THROW(_records->storeFile(fileField(), chosen("x.pdf", 1)), RecordError);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(StoreFileTest, TitleOfShowsTheTitleFieldOrTheId) {
  const Entity& invoice = _records->entity("invoice");
  // The number is padded to four digits. If it is null or absent, the title falls back to the id.
  EXPECT_EQ(_records->titleOf(invoice, base::Json{{"id", 4}, {"number", 12}}), "INV-0012");
  EXPECT_EQ(_records->titleOf(invoice, base::Json{{"id", 4}, {"number", nullptr}}), "#4");
  EXPECT_EQ(_records->titleOf(invoice, base::Json{{"id", 4}}), "#4");
}

}  // namespace
}  // namespace corvanta::testing
