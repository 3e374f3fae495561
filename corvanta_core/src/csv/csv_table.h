#pragma once
// The cells of a CSV text in one block of text with an offset per cell, as
// the reader found them (unquoted cells trimmed, quoted ones whole). The
// table takes over the file's text and rewrites its cells in place (cells
// only ever shrink: separators, quotes and blanks go), so a file of a million
// rows costs its own size plus two bytes a cell (four when a row is longer
// than 64 KiB), with no second block.
//
// Threading: immutable once read, safe to share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_walk.h"
#include "corvanta_core/csv/csv_plan.h"

namespace corvanta::detail {

class CsvTable {
 public:
  // Rows in file order; blank lines are not rows. The first is the header.
  std::size_t rowCount() const { return _rowStart.size(); }
  // Number of cells the row was written with.
  std::size_t cellCount(std::size_t row) const {
    return _rowFirstCell[row + 1] - _rowFirstCell[row];
  }
  // The cell's text; empty when the row has fewer cells. The view lives as
  // long as the table.
  std::string_view cell(std::size_t row, std::size_t column) const;

 private:
  friend class CsvTableBuilder;

  // Every cell's text, row after row, written over the file's own text.
  std::string _text;
  // Per row: where its text starts, and its first cell (one more entry at
  // the end, so that a row's cells end where the next row's begin).
  std::vector<std::size_t> _rowStart;
  std::vector<std::size_t> _rowFirstCell{0};
  // Per cell: where it ends, counted from its row's start. Two bytes a cell
  // while every row is shorter than 64 KiB; from the first longer row on,
  // all of them move to four.
  std::size_t endCount() const { return _wideEnds ? _cellEnd.size() : _shortCellEnd.size(); }
  std::uint32_t cellEnd(std::size_t cell) const {
    return _wideEnds ? _cellEnd[cell] : _shortCellEnd[cell];
  }
  void reserveEnds(std::size_t count) { _shortCellEnd.reserve(count); }
  void pushEnd(std::uint32_t end) {
    if (!_wideEnds && end <= std::numeric_limits<std::uint16_t>::max()) {
      _shortCellEnd.push_back(static_cast<std::uint16_t>(end));
      return;
    }
    pushWideEnd(end);
  }
  void pushWideEnd(std::uint32_t end);
  void popEnd() {
    if (_wideEnds) return _cellEnd.pop_back();
    _shortCellEnd.pop_back();
  }

  std::vector<std::uint16_t> _shortCellEnd;
  std::vector<std::uint32_t> _cellEnd;
  bool _wideEnds = false;
};

// Reads the text as parseCsv describes, keeping the text as the table's own
// (a caller that still needs its text passes a copy). Throws CsvError "a row
// of the file is larger than 4 GB" for a row that long. `checkpoint` (may be
// empty) is called after each MiB of text read, so that a caller reading a
// large file may stop it there: what it throws passes on, and nothing of
// the table is kept.
CsvTable readCsvTable(std::string text, const std::function<void()>& checkpoint = {});

// The cell without Unicode blanks at either end, as base::trimUnicodeSpace
// gives it; a cell that starts and ends with a plain ASCII character is
// answered at once.
inline std::string_view trimmedCellText(std::string_view cell) {
  const auto plainEnd = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
  };
  if (!cell.empty() && plainEnd(cell.front()) && plainEnd(cell.back())) return cell;
  return base::trimUnicodeSpace(cell);
}

// planCsv over cells read already: the plan shares the table, so one file
// read once can be planned again (another name or kind) without reading or
// parsing it anew.
CsvPlan planCsvTable(const AppModel& model, std::shared_ptr<const CsvTable> table,
                     std::string_view entity, std::string_view kind,
                     const LocalTimeZone& zone = LocalTimeZone::system(),
                     const NamesRecords& namesRecords = {});

// "<n> rows have more or fewer cells than the header; ..." when data rows
// differ in length from the header, else "".
std::string raggedNote(const CsvTable& table);

}  // namespace corvanta::detail
