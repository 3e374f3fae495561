#pragma once
// Reading the text of a spreadsheet export (CSV, TSV or plain text, already
// decoded from UTF-8) into rows of cell texts. This is the only reader of the
// application's CSV input: planning an entity from a file and importing rows
// into an existing entity both start from its rows. The first row is the
// header; interpreting it is the caller's business.
//
// Threading: pure functions, safe to call from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

using CsvRow = std::vector<std::string>;

// Splits the text into rows of cells. Never fails: any text gives a list of
// rows, empty for an empty text or one of blank lines only.
//
// The separator (comma, semicolon or tab) is the one found most often outside
// quotes on the first line, comma on a tie. Unquoted cells are trimmed of
// Unicode white space; quoted cells keep their blanks, may hold separators and
// line breaks (always as LF), and read a doubled quote as one. Rows keep the
// number of cells they were written with, so they may differ in length. A
// quote that is never closed runs to the end of the text.
std::vector<CsvRow> parseCsv(std::string_view text);

}  // namespace corvanta
