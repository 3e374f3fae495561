/*
 * Covers read_file for text, where it returns a range or an excerpt, and for images, which it puts
 * on a pending list. Text reads leave counts in context_->read_records, and these change later
 * answers about the same file, so the order and number of calls in a test matter. Image reads
 * write to .qv_pending_images.json instead. Answers are mostly compared in full, since their
 * wording tells the caller what to do next.
 */
#include "kavrik_tools/tools/read_file_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using ::testing::Not;
using ::testing::StartsWith;

class ReadFileTest : public testing::ToolFixture {
 protected:
  // Bounds are left out of the call when not given, so "no start" and "start 0" reach the tool as
  // different requests.
  std::string read_file(const std::string& path, std::optional<int> start = std::nullopt,
                        std::optional<int> end = std::nullopt) {
    base::Json args = {{"path", path}};
    if (start) {
      args["start_line"] = *start;
    }
    if (end) {
      args["end_line"] = *end;
    }
    return run_tool_call(*context_, "read_file", args);
  }
  void numbered_lines(const std::string& name, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      text += "line " + std::to_string(i) + "\n";
    }
    folder_.write("myproj/" + name, text);
  }
  // Returns the raw text, so key order can be checked too. It looks in the working folder and so
  // fits only while that is also the launch folder.
  std::string pending() const { return read(workdir_ / ".qv_pending_images.json"); }
};

// The leading newline ends the last line shown. When a range selects nothing, the footer is the
// whole answer.
std::string footer(int lines, int from, int to) {
  return "\n[file has " + std::to_string(lines) + " lines; read lines " + std::to_string(from) +
         "-" + std::to_string(to) + ". For other parts use read_file(start_line=.., end_line=..).]";
}

// A start below 1 becomes 1 and an end past the file becomes the last line. A start past the end
// becomes the line count plus one, so 12 in a ten-line file reads as 11-10 and shows nothing. A
// reversed range stays as given, without swapping. Both bounds at 0 mean the whole file, with no
// footer and with the final newline kept.
TEST_F(ReadFileTest, Ranges) {
  numbered_lines("ten.txt", 10);
  struct Case {
    std::optional<int> start;
    std::optional<int> end;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {3, 5, "line 3\nline 4\nline 5" + footer(10, 3, 5)},
      {8, 20, "line 8\nline 9\nline 10" + footer(10, 8, 10)},
      {12, std::nullopt, footer(10, 11, 10)},
      {std::nullopt, 2, "line 1\nline 2" + footer(10, 1, 2)},
      {0, 1, "line 1" + footer(10, 1, 1)},
      {5, 3, footer(10, 5, 3)},
      {0, 0, "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.start) + " " + ::testing::PrintToString(c.end));
    // Reads are counted per file, and repeated reads can put a hint in front of the answer.
    // Clearing the records makes every case a first read.
    context_->read_records.clear();
    EXPECT_EQ(read_file("ten.txt", c.start, c.end), c.answer);
  }
}

// Range mode drops a carriage return only in front of a line feed; one inside a line stays and
// does not split it. A final line feed does not add another line, so lonely.txt has one line.
TEST_F(ReadFileTest, CarriageReturnsOnlyStrippedInRangeMode) {
  folder_.write("myproj/crlf.txt", "a\r\nb\r\nc");
  EXPECT_EQ(read_file("crlf.txt", 1), "a\nb\nc" + footer(3, 1, 3));
  EXPECT_EQ(read_file("crlf.txt"), "a\r\nb\r\nc");
  folder_.write("myproj/lonely.txt", "a\rb\n");
  EXPECT_EQ(read_file("lonely.txt", 1), "a\rb" + footer(1, 1, 1));
}

// Lengths are counted in characters, not bytes: 19990 plus ten two-byte letters gives 20000,
// although the file has 20010 bytes. A file of exactly 6000 characters is returned without the
// notice.
TEST_F(ReadFileTest, LongWholeFileSaysItWasCut) {
  folder_.write("myproj/long.txt", std::string(19990, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9" +
                                       "\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(read_file("long.txt"), std::string(6000, 'x') +
                                       "\n[showing the first 6000 of 20000 characters; use "
                                       "start_line/end_line]");
  folder_.write("myproj/exact.txt", std::string(6000, 'y'));
  EXPECT_EQ(read_file("exact.txt"), std::string(6000, 'y'));
}

// Twelve reads of one file go through every stage. Reads 1 to 10 count 6000 bytes each, 60000 in
// all, with a hint on the fourth and the tenth. Read 11 brings the total to 66000, over the budget
// of 65536, and gets the long notice; read 12 gets the short one. Twice the file size would be
// only 20480, so small files have a larger minimum budget.
TEST_F(ReadFileTest, HintsAndCrawlGuard) {
  std::string content;
  for (int i = 0; content.size() < 10240; ++i) {
    content += "word" + std::to_string(i % 10) + " ";
  }
  // The loop stops at 10242 characters, as words come in steps of six. Cutting to 10240 fixes the
  // size named in the expected texts, and pure ASCII keeps bytes and characters equal.
  content.resize(10240);
  folder_.write("myproj/data.txt", content);
  const std::string excerpt = content.substr(0, 6000);
  const std::string cut = "\n[showing the first 6000 of 10240 characters; use start_line/end_line]";
  const std::string hint_tail =
      "'. If you are counting/searching/aggregating, a python script via run_bash does it in one "
      "pass; ignore this hint if you are just re-reading.]\n";
  for (int read = 1; read <= 12; ++read) {
    SCOPED_TRACE(read);
    const std::string answer = read_file("data.txt");
    if (read == 4 || read == 10) {
      EXPECT_EQ(answer, "[hint: this is read number " + std::to_string(read) + " of 'data.txt" +
                            hint_tail + excerpt + cut);
    } else if (read < 11) {
      EXPECT_EQ(answer, excerpt + cut);
    } else if (read == 11) {
      EXPECT_EQ(answer,
                "[crawl-guard: 'data.txt' has been read 66000 bytes in total, over this file's "
                "budget of 65536 (2\u00d7 the file size). Reads are not refused, but each further "
                "read of this file returns at most 2000 chars. To process this file efficiently, "
                "run a python script via run_bash that does the counting/searching/aggregating "
                "in one pass, e.g.:\n  python -c \"import collections; "
                "ls=open(r'data.txt',encoding='utf-8').readlines(); "
                "print(collections.Counter(w for l in ls for w in l.split()).most_common(10))\"\n"
                "Write the result to an output file and come back for specific details only "
                "when needed.]\n" +
                    content.substr(0, 2000) + cut);
    } else {
      // The total grows by 6000 again, from 66000 to 72000, although only 2000 characters of the
      // file are returned.
      EXPECT_EQ(answer,
                "[crawl-guard: reads of 'data.txt' are rate-limited (at most 2000 chars per "
                "read, 72000/65536 so far). A run_bash script can take it all in one go.]\n" +
                    content.substr(0, 2000) + cut);
    }
  }
  // Records are keyed by the full path, not by the name used in the call.
  const ReadRecord& record = context_->read_records.at((workdir_ / "data.txt").string());
  EXPECT_EQ(record.reads, 12u);
  EXPECT_EQ(record.hints, 2u);
  EXPECT_TRUE(record.noticed);
}

// Twice 409600 bytes would be 819200, but the budget stops at 524288. The preset count leaves room
// for exactly one more read: the first reaches 524288, which is not yet over, and the second makes
// 530288. Range reads count towards the same budget.
TEST_F(ReadFileTest, BudgetIsCapped) {
  folder_.write("myproj/big.txt", std::string(400 * 1024, 'z'));
  context_->read_records[(workdir_ / "big.txt").string()].bytes_read = 524288 - 6000;
  EXPECT_THAT(read_file("big.txt", 1), Not(StartsWith("[crawl-guard")));
  EXPECT_THAT(read_file("big.txt", 1),
              StartsWith("[crawl-guard: 'big.txt' has been read 530288 bytes in total, over this "
                         "file's budget of 524288 (2"));
}

// Folders are recognised before the image extension is considered, so a folder called pics.png is
// not treated as a picture. A link without a target is reported as not found.
TEST_F(ReadFileTest, Failures) {
  folder_.folder("myproj/sub");
  folder_.folder("myproj/pics.png");
  EXPECT_EQ(read_file("missing.txt"), "[not found: missing.txt]");
  EXPECT_EQ(read_file("sub"), "[not a file: sub is a directory; use list_dir]");
  EXPECT_EQ(read_file("pics.png"), "[not a file: pics.png is a directory; use list_dir]");
  folder_.link("myproj/dangling.txt", "nowhere.txt");
  EXPECT_EQ(read_file("dangling.txt"), "[not found: dangling.txt]");
}

// The lengths run through every padding case. The last input needs its explicit length, or the
// string would end at the zero byte; its result also shows the standard alphabet with the slash.
TEST_F(ReadFileTest, Base64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
  }
}

// The extension is matched regardless of case, and the size is rounded down: 3000 bytes shows as 2
// KB. Image reads leave no read record, so they do not use up a text budget.
TEST_F(ReadFileTest, ImagesGoToThePendingList) {
  folder_.write("myproj/Shot.PNG", std::string(3000, '\x89'));
  EXPECT_EQ(read_file("Shot.PNG"),
            "[image attached: Shot.PNG (2 KB)] The image is loaded with this turn's request; you "
            "can describe it, read its text or analyse its content directly.");
  const base::Json list = base::parseJson(pending());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], "Shot.PNG");
  EXPECT_EQ(list[0]["b64"], base64_encode(std::string(3000, '\x89')));
  EXPECT_EQ(pending().substr(0, 20), "[{\"path\":\"Shot.PNG\",");
  EXPECT_TRUE(context_->read_records.empty());
}

// Four images fill the queue. The fifth is answered with a request to come back later, and the
// list on disk must stay exactly as it was.
TEST_F(ReadFileTest, FifthImageFindsTheQueueFull) {
  for (int i = 1; i <= 5; ++i) {
    folder_.write("myproj/p" + std::to_string(i) + ".jpg", "jpg");
  }
  for (int i = 1; i <= 4; ++i) {
    EXPECT_THAT(read_file("p" + std::to_string(i) + ".jpg"), StartsWith("[image attached: "));
  }
  const std::string before = pending();
  EXPECT_EQ(read_file("p5.jpg"),
            "[image queued: p5.jpg (0 KB). The attachment queue is full (4 images); analyse the "
            "attached images first, then read the next one.]");
  EXPECT_EQ(pending(), before);
}

// The size is passed separately from the encoded text, so the limit can be tested without a huge
// string. The limit itself is still allowed, and a refusal must not create the list file.
TEST_F(ReadFileTest, ImageSizeLimit) {
  EXPECT_EQ(queue_pending_image(workdir_, "a.png", "QQ==", kMaxImageBytes + 1),
            ImageQueueResult::too_large);
  EXPECT_FALSE(fs::exists(workdir_ / ".qv_pending_images.json"));
  EXPECT_EQ(queue_pending_image(workdir_, "a.png", "QQ==", kMaxImageBytes),
            ImageQueueResult::queued);

  const fs::path exact = folder_.write("myproj/exact.gif");
  // Resizing extends the file with zero bytes, which is enough because the image content is not
  // checked.
  fs::resize_file(exact, kMaxImageBytes);
  EXPECT_EQ(read_file("exact.gif"),
            "[image attached: exact.gif (20480 KB)] The image is loaded with this turn's request; "
            "you can describe it, read its text or analyse its content directly.");
  const fs::path over = folder_.write("myproj/over.webp");
  fs::resize_file(over, kMaxImageBytes + 1);
  // One byte over the limit still rounds down to 20 MB, so both numbers in the message are the
  // same.
  EXPECT_EQ(read_file("over.webp"), "[image too large: over.webp (20 MB, limit 20 MB)]");
}

// The object is replaced by a new list, and the image is attached as if the queue had been empty.
TEST_F(ReadFileTest, PendingListThatIsNotAnArrayCountsAsEmpty) {
  folder_.write("myproj/.qv_pending_images.json", "{\"not\": \"a list\"}");
  folder_.write("myproj/a.bmp", "BM");
  EXPECT_THAT(read_file("a.bmp"), StartsWith("[image attached: a.bmp (0 KB)]"));
  EXPECT_EQ(pending(), "[{\"path\":\"a.bmp\",\"b64\":\"Qk0=\"}]");
}

// The list lives in the launch folder. Here that path is a regular file, so nothing can be created
// under it.
TEST_F(ReadFileTest, UnwritablePendingListIsAToolError) {
  folder_.write("myproj/a.png", "png");
  folder_.write("myproj/state", "a file where the launch folder should be");
  context_->launch_dir = workdir_ / "state";
  EXPECT_THAT(read_file("a.png"), StartsWith("[tool error: could not queue the image: "));
}

TEST_F(ReadFileTest, ImagesOutsideTheWorkingFolderAreBlocked) {
  // Called past the safety gate, which would ask the user first.
  const fs::path outside = folder_.write("elsewhere/pic.png", "png");
  const prepared::ReadFile call{outside.string(), std::nullopt, std::nullopt};
  EXPECT_EQ(read_file_tool(*context_, call),
            "[blocked: path out of bounds (working-directory boundary guard)]");
  // A new context carries the new policy; the same call is then accepted because its folder is
  // listed as allowed.
  reset_context(SafetyPolicy{.allowed_dirs = {(folder_ / "elsewhere").string()}});
  EXPECT_THAT(read_file_tool(*context_, call), StartsWith("[image attached: "));
  // The link sits inside the working folder but is judged by its target. It works while elsewhere
  // is allowed and is blocked again once the policy is reset.
  folder_.link("myproj/escape.png", outside.string());
  EXPECT_THAT(read_file_tool(*context_, {"escape.png", std::nullopt, std::nullopt}),
              StartsWith("[image attached: "));
  reset_context(SafetyPolicy{});
  EXPECT_EQ(read_file_tool(*context_, {"escape.png", std::nullopt, std::nullopt}),
            "[blocked: path out of bounds (working-directory boundary guard)]");
}

}  // namespace
}  // namespace kavrik
