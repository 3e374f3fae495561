// A spreadsheet read once: previews of the read file answer as previews of
// its path did when it was read, and never read the file again.

#include <gtest/gtest.h>

#include <filesystem>

#include "corvanta_core/data/data.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

// Stores one customer, so that customers.csv has an entity to go into and its Acme row has a
// record to match.
class ImportFileTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    insert("customer", "name, email", "'Acme', 'info@acme.com'");
  }
};

TEST_F(ImportFileTest, PreviewsOfTheReadFileMatchThoseOfItsPathAndOutliveAChangedFile) {
  const std::string suppliers =
      writeFile("suppliers.csv", "name,city,since\nAnn,Oslo,2024-01-02\n");
  const std::string customers = writeFile("customers.csv", "name,colour\nAcme,red\nBolt,blue\n");
  // Both files are read before they are rewritten below; from then on the tests use what these
  // objects hold.
  const ImportFile supplierFile = ImportFile::read(*_app, suppliers);
  const ImportFile customerFile = ImportFile::read(*_app, customers);
  EXPECT_EQ(supplierFile.file(), std::filesystem::path(suppliers));

  // The yardstick for the plan made from the read file, so it has to be taken while the file on
  // disk still has its first contents.
  const CsvPlan fromPath = previewCsv(*_app, suppliers, "log", "Vendors");
  // The files change on disk; the read ones keep what was read.
  writeFile("suppliers.csv", "other\nx\n");
  writeFile("customers.csv", "name\n");
  const CsvPlan fromCells = previewCsv(*_app, supplierFile, "log", "Vendors");
  // The given name decides the entity, not the file's own name, which would give supplier.
  EXPECT_EQ(fromCells.entity, "vendor");
  EXPECT_EQ(fromCells.columns, fromPath.columns);
  EXPECT_EQ(fromCells.titleField, fromPath.titleField);
  // Asserted, because the next line reads the first row.
  ASSERT_EQ(fromCells.rows.size(), 1u);
  EXPECT_EQ(fromCells.rows[0], fromPath.rows[0]);
  // Planned twice from the same cells, under two kinds.
  EXPECT_EQ(previewCsv(*_app, supplierFile, "master").entity, "supplier");
  // The third column is `since`. It takes the date role in a log but none in a master, so the
  // earlier plan must not have left its mark on the read cells.
  EXPECT_EQ(previewCsv(*_app, supplierFile, "master").columns[2].role, std::nullopt);
  EXPECT_EQ(fromCells.columns[2].role, "date");

  EXPECT_EQ(importTarget(*_app, customerFile), "customer");
  // The shop has no supplier entity, so the file has no target until one is named, as in the next
  // line, where the plural is understood.
  EXPECT_EQ(importTarget(*_app, supplierFile), std::nullopt);
  EXPECT_EQ(importTarget(*_app, supplierFile, "customers"), "customer");
  const std::string before = dump();
  // Fields are added because customers have no colour. In Skip mode Acme is left as it is and Bolt
  // is new, which gives the counts below.
  const CsvImport rows = previewed(customerFile, "customer", true, ExistingRows::Skip);
  // Compared as a plain truth value, which keeps two whole dumps out of the failure message.
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(rows.counts(), "1 added, 1 already there");
  EXPECT_EQ(rows.file, "customers.csv");
  EXPECT_TRUE(rows.columns[1].added);
}

TEST_F(ImportFileTest, ReadingFailsAsTheImportDoesAndAHeaderOnlyFileFailsWhenPreviewed) {
  // The expected text is a beginning only, as the message about a missing file goes on after the
  // part given here.
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"notes.md", "error not_csv: path must name a .csv, .tsv or .txt file"},
      {"missing.csv", "error no_file: "},
  };
  // Neither file is ever written. That notes.md is refused for its ending shows that the name is
  // checked before the file is looked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      (void)ImportFile::read(*_app, _in + "/" + c.path);
      ADD_FAILURE() << "read " << c.path;
    } catch (const OpError& error) {
      EXPECT_TRUE(error.text().starts_with(c.text)) << error.text();
    }
  }
  // Reading accepts a file without data rows; the refusal comes when its rows are to be planned.
  const ImportFile header = ImportFile::read(*_app, writeFile("customers.csv", "name,colour\n"));
  for (const char* entity : {"customer", "supplier"}) {
    SCOPED_TRACE(entity);
    try {
      // Customer exists, so its columns are shaped onto the entity's fields; supplier does not, so
      // it is planned as new. Both ways must give the same message.
      if (std::string(entity) == "customer") {
        (void)importShape(*_app, header, entity, nullptr);
      } else {
        (void)previewCsv(*_app, header, "master", entity);
      }
      ADD_FAILURE() << "previewed a header-only file";
    } catch (const CsvError& error) {
      EXPECT_STREQ(error.what(), "the file has a header and no rows");
    }
  }
}

}  // namespace
}  // namespace corvanta::testing
