/*
 * Checks how CSV text is split into rows and cells. A table of small texts runs through parseCsv,
 * one test per entry, and compares whole results; separate tests cover a very long row and the
 * checkpoint that readCsvTable calls while it splits a large text. The small cases fix the rules
 * on separators, quotes, blanks and line ends, which later steps such as planning columns build
 * on.
 */
#include "corvanta_core/csv/parse_csv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv/csv_table.h"

namespace corvanta {
namespace {

using Rows = std::vector<CsvRow>;

struct CsvParseCase {
  const char* name;
  std::string text;
  Rows rows;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CsvParseCase& c, std::ostream* out) { *out << c.name; }

class ParseCsvTest : public ::testing::TestWithParam<CsvParseCase> {};

TEST_P(ParseCsvTest, GivesTheRows) {
  EXPECT_EQ(parseCsv(GetParam().text), GetParam().rows) << GetParam().name;
}

// The first line alone settles the separator: the candidate found most often outside quotes wins,
// and comma wins a tie. "a;b;c,d" has two semicolons against one comma, so "c,d" stays one cell.
// Blanks around a cell are trimmed unless they are inside quotes. A line of blanks, or of one
// empty quoted cell, gives no row, while ",," gives a row of three empty cells.
const CsvParseCase kParseCases[] = {
    {"empty", "", {}},
    {"only_blank_lines", "\n  \n\r\n\t\n", {}},
    {"simple", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
    {"last_line_without_break", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
    {"byte_order_mark", "\xEF\xBB\xBFname,age\nAnn,3", {{"name", "age"}, {"Ann", "3"}}},
    {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
    {"lone_cr", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
    {"mixed_line_ends", "a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
    {"semicolon_wins", "a;b;c,d\n1;2;3,4", {{"a", "b", "c,d"}, {"1", "2", "3,4"}}},
    {"tie_keeps_comma", "a;b,c\n1;2,3", {{"a;b", "c"}, {"1;2", "3"}}},
    {"comma_in_quotes_not_counted", "\"a,b\";c\n1;2", {{"a,b", "c"}, {"1", "2"}}},
    {"tab_ties_comma", "a\tb,c\n1\t2,3", {{"a\tb", "c"}, {"1\t2", "3"}}},
    {"tab_wins", "a\tb\tc,d\n1\t2\t3", {{"a", "b", "c,d"}, {"1", "2", "3"}}},
    {"none_gives_comma", "name\nx,y", {{"name"}, {"x", "y"}}},
    {"separator_from_first_line_only", "a,b\nc;d;e", {{"a", "b"}, {"c;d;e"}}},
    {"doubled_quotes", "\"say \"\"hi\"\" now\",next\n", {{"say \"hi\" now", "next"}}},
    {"quote_after_text_is_ordinary", "ab\"c,d\n", {{"ab\"c", "d"}}},
    {"quoted_keeps_blanks", "\" a \", b \n", {{" a ", "b"}}},
    {"text_after_closing_quote", "\"abc\" ,x\n", {{"abc ", "x"}}},
    {"blanks_before_opening_quote", "  \"abc\",x\n", {{"abc", "x"}}},
    {"quoted_line_break", "\"one\ntwo\",x\n", {{"one\ntwo", "x"}}},
    {"quoted_crlf_becomes_lf", "\"one\r\ntwo\",x\r\n", {{"one\ntwo", "x"}}},
    {"quoted_separator", "\"a,b\",c", {{"a,b", "c"}}},
    {"blank_lines_between_rows", "a\n\n   \n\"\"\nb", {{"a"}, {"b"}}},
    {"line_of_separators", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
    {"ragged_rows", "a,b,c\n1,2\n1,2,3,4", {{"a", "b", "c"}, {"1", "2"}, {"1", "2", "3", "4"}}},
    {"unclosed_quote_runs_to_end", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}},
    {"quote_at_very_end_closes", "a,\"b\"", {{"a", "b"}}},
    {"unicode_blanks_trimmed",
     "\xC2\xA0"
     "caf\xC3\xA9\xE3\x80\x80,x",
     {{"caf\xC3\xA9", "x"}}},
    {"empty_quoted_cell_in_row", "\"\",x", {{"", "x"}}},
};

// GoogleTest needs these names to be unique and free of blanks and punctuation, hence the
// underscores in the table.
INSTANTIATE_TEST_SUITE_P(Table, ParseCsvTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A row longer than 64 KiB among short ones: its cells and those of the rows
// around it read back whole.
TEST(ParseCsvLongRows, ReadsARowLongerThan64KiBAmongShortOnes) {
  const std::string big(70'000, 'x');
  // Each of the two big cells is 70,000 characters, over 64 KiB (65,536) by itself. The second
  // also ends in doubled quotes, so unescaping is tested on a long cell too.
  const std::string text = "a,b,c\n1,2,3\n" + big + ",\"" + big + "\"\"q\"\"\",  z  \n4,5,6\n";
  const std::vector<CsvRow> rows = parseCsv(text);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (CsvRow{"1", "2", "3"}));
  EXPECT_EQ(rows[2], (CsvRow{big, big + "\"q\"", "z"}));
  EXPECT_EQ(rows[3], (CsvRow{"4", "5", "6"}));
}

// A large file is split with a checkpoint after each MiB, so that its
// reader may stop it there: a checkpoint that throws ends the split.
TEST(ReadCsvTable, CallsItsCheckpointEachMiBAndStopsWhenItThrows) {
  std::string text = "name,note\n";
  while (text.size() < (std::size_t(11) << 19)) text += "Customer 000123,\"a note, quoted\"\n";
  int calls = 0;
  const detail::CsvTable checked = detail::readCsvTable(text, [&calls] { ++calls; });
  // The text ends just past 11 << 19 = 5,767,168 bytes, which is 5.5 MiB: five whole MiB are
  // passed and the remaining half makes no call.
  EXPECT_EQ(calls, 5);
  // Read again without a checkpoint, to show that having one does not change the number of rows.
  const detail::CsvTable plain = detail::readCsvTable(text);
  ASSERT_EQ(checked.rowCount(), plain.rowCount());
  EXPECT_EQ(checked.cell(checked.rowCount() - 1, 1), "a note, quoted");
  // A type local to this test, so the expected exception can only come from the checkpoint below.
  struct Stop {};
  int before = 0;
  EXPECT_THROW(detail::readCsvTable(text,
                                    [&before] {
                                      if (++before == 2) throw Stop{};
                                    }),
               Stop);
  // Still 2 after the throw: the split made no further call.
  EXPECT_EQ(before, 2);
}

}  // namespace
}  // namespace corvanta
