/*
 * Checks whether a closing text honestly admits that something failed. With an empty file name a
 * failure stated anywhere counts; with a name, the admission must concern that file and must not
 * be contradicted by a claim that it was written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kavrik_agent/guards/command_record.h"

namespace kavrik {
namespace {

// A claimed write wins in either order: "Created report.md" cancels the earlier failure whether it
// comes before or after. Names are compared without regard to case, and "error" inside
// error_log.md is not an admission. An optional path gives a second way to recognise the file, as
// out/data/x.csv does for data.csv. Distance matters as well: seven words between "failed" and the
// name are accepted, eight are not.
TEST(TextReportsFailureTest, Table) {
  struct Case {
    std::string text;
    std::string file;
    std::optional<std::string> path;
    bool failure;
  };
  const std::vector<Case> cases = {
      {"All done. The upload failed.", "", std::nullopt, true},
      {"All done.", "", std::nullopt, false},
      {"I could not write report.md because the disk was full.", "report.md", std::nullopt, true},
      {"Wrote report.md with the results.", "report.md", std::nullopt, false},
      {"Created report.md. Earlier the report could not be generated.", "report.md", std::nullopt,
       false},
      {"Earlier the report could not be generated. Created report.md.", "report.md", std::nullopt,
       false},
      {"Earlier the report could not be generated.", "report.md", std::nullopt, true},
      {"error_log.md was written", "error_log.md", std::nullopt, false},
      {"The app could not start.", "app.py", std::nullopt, false},
      {"app.py could not start.", "App.PY", std::nullopt, true},
      {"Nothing about it. Upload failed.", "report.md", std::nullopt, false},
      {"The file out/data/x.csv is missing.", "data.csv", "out/data/x.csv", true},
      {"The file at ab is missing.", "zz.csv", "ab", false},
      {"failed one two three four five six seven eight report.md", "report.md", std::nullopt,
       false},
      {"failed one two three four five six seven report.md", "report.md", std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_reports_failure(c.text, c.file, c.path), c.failure) << c.text << " / " << c.file;
  }
}

TEST(TextReportsFailureTest, ListNumbersDoNotEndSentences) {
  // "1) Build the app" and "2) Run tests" are two sentences; the failure of
  // the first cannot reach the file named in the second as a write.
  EXPECT_FALSE(text_reports_failure("1. Build the app failed. 2. Wrote notes.md", "notes.md"));
  // Here the name and the failure share one numbered item, so the admission holds.
  EXPECT_TRUE(text_reports_failure("1. Build notes.md failed. 2. Run tests", "notes.md"));
  EXPECT_TRUE(text_reports_failure("Steps: 1. Run tests 2. Fix error", ""));
}

}  // namespace
}  // namespace kavrik
