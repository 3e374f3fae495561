#include "corvanta_core/csv/parse_csv.h"

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text_walk.h"
#include "corvanta_core/csv/csv_error.h"
#include "csv/csv_table.h"

namespace corvanta {
namespace detail {

std::string_view CsvTable::cell(std::size_t row, std::size_t column) const {
  if (column >= cellCount(row)) return {};
  const std::size_t first = _rowFirstCell[row];
  const std::uint32_t begin = column == 0 ? 0 : cellEnd(first + column - 1);
  return std::string_view(_text).substr(_rowStart[row] + begin, cellEnd(first + column) - begin);
}

void CsvTable::pushWideEnd(std::uint32_t end) {
  if (!_wideEnds) {
    _cellEnd.reserve(_shortCellEnd.capacity());
    _cellEnd.assign(_shortCellEnd.begin(), _shortCellEnd.end());
    std::vector<std::uint16_t>().swap(_shortCellEnd);
    _wideEnds = true;
  }
  _cellEnd.push_back(end);
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much text is read between two checkpoints of readCsvTable.
constexpr std::size_t kCheckpointBytes = std::size_t(1) << 20;

// The candidate seen most often outside quotes on the first line; an earlier
// candidate wins a tie, and comma stands when none occurs.
char csvSeparator(std::string_view text) {
  const std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
  constexpr std::array<char, 3> kCandidates = {',', ';', '\t'};
  char answer = ',';
  long best = -1;
  for (const char candidate : kCandidates) {
    long count = 0;
    bool inQuotes = false;
    for (const char c : firstLine) {
      if (c == '"') inQuotes = !inQuotes;
      if (c == candidate && !inQuotes) ++count;
    }
    if (count > best) {
      best = count;
      answer = candidate;
    }
  }
  return answer;
}

}  // namespace

// Writes each cell over the text it was read from: the write position never
// passes the read position, since every character written stands for at
// least one read. Line ends of every kind (CR LF, CR, LF) count as LF,
// inside quotes too.
class CsvTableBuilder {
 public:
  explicit CsvTableBuilder(char separator) : _separator(separator) {
    for (const char c : {separator, '"', '\n', '\r'})
      _plainStops[static_cast<unsigned char>(c)] = true;
    for (const char c : {'"', '\r'}) _quotedStops[static_cast<unsigned char>(c)] = true;
  }

  // Reads the text from `from` on (past a byte order mark), calling the
  // checkpoint (when there is one) after each kCheckpointBytes.
  CsvTable scan(std::string text, std::size_t from, const std::function<void()>& checkpoint) {
    _table._text = std::move(text);
    _out = _table._text.data();
    const std::string_view in(_table._text);
    reserveFor(in.substr(from));
    std::size_t nextCheck = checkpoint ? from + kCheckpointBytes : std::string_view::npos;
    for (std::size_t i = from; i < in.size(); ++i) {
      if (i >= nextCheck) {
        checkpoint();
        nextCheck = i + kCheckpointBytes;
      }
      // A run of ordinary characters goes in at once.
      const std::size_t stop = nextStop(in, i, _inQuotes ? _quotedStops : _plainStops);
      if (stop != i) {
        const std::size_t runEnd = stop == std::string_view::npos ? in.size() : stop;
        putRun(i, runEnd - i);
        if (stop == std::string_view::npos) break;
        i = stop;
      }
      char c = in[i];
      if (c == '\r') {
        c = '\n';
        if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
      }
      if (_inQuotes) {
        i += quotedChar(c, i + 1 < in.size() && in[i + 1] == '"');
        continue;
      }
      plainChar(c);
    }
    if (!cellText().empty() || rowCells() > 0) endRow();
    _table._text.resize(_written);
    return std::move(_table);
  }

 private:
  // There are no more cells than separators and line ends, nor rows than
  // line ends: one quick count spares the copies of growing a large table.
  void reserveFor(std::string_view text) {
    std::size_t lineEnds = 1;
    std::size_t separators = 0;
    for (const char c : text) {
      lineEnds += c == '\n' || c == '\r';
      separators += c == _separator;
    }
    _table.reserveEnds(lineEnds + separators);
    _table._rowStart.reserve(lineEnds);
    _table._rowFirstCell.reserve(lineEnds + 1);
  }

  // Where the next character of the set is, or npos.
  static std::size_t nextStop(std::string_view text, std::size_t from,
                              const std::array<bool, 256>& stops) {
    while (from < text.size() && !stops[static_cast<unsigned char>(text[from])]) ++from;
    return from == text.size() ? std::string_view::npos : from;
  }

  // Moves `length` characters read at `from` to the write position.
  void putRun(std::size_t from, std::size_t length) {
    if (from != _written) std::memmove(_out + _written, _out + from, length);
    _written += length;
  }
  void put(char c) { _out[_written++] = c; }

  std::string_view cellText() const {
    return std::string_view(_out + _cellStart, _written - _cellStart);
  }
  std::size_t rowCells() const { return _table.endCount() - _table._rowFirstCell.back(); }

  // Returns how many characters beyond this one were consumed.
  std::size_t quotedChar(char c, bool quoteFollows) {
    if (c != '"') {
      put(c);
      return 0;
    }
    if (quoteFollows) {
      put('"');
      return 1;
    }
    _inQuotes = false;
    return 0;
  }

  void plainChar(char c) {
    if (c == '"') {
      openQuote();
    } else if (c == _separator) {
      endCell();
    } else if (c == '\n') {
      endRow();
    } else {
      put(c);
    }
  }

  // A quote opens a quoted section only at the start of a cell (blanks
  // before it are dropped); after other text it is an ordinary character.
  void openQuote() {
    if (!base::isAllUnicodeSpace(cellText())) {
      put('"');
      return;
    }
    _written = _cellStart;
    _quoted = true;
    _inQuotes = true;
  }

  void endCell() {
    if (!_quoted) {
      const std::string_view cell = cellText();
      const std::string_view trimmed = trimmedCellText(cell);
      if (trimmed.data() != cell.data())
        std::memmove(_out + _cellStart, trimmed.data(), trimmed.size());
      _written = _cellStart + trimmed.size();
    }
    const std::size_t end = _written - _rowStart;
    if (end > std::numeric_limits<std::uint32_t>::max()) {
      throw CsvError("a row of the file is larger than 4 GB");
    }
    _table.pushEnd(static_cast<std::uint32_t>(end));
    _cellStart = _written;
    _quoted = false;
  }

  void endRow() {
    endCell();
    const bool blankLine = rowCells() == 1 && _cellStart == _rowStart;
    if (blankLine) {
      _table.popEnd();
    } else {
      _table._rowStart.push_back(_rowStart);
      _table._rowFirstCell.push_back(_table.endCount());
    }
    _rowStart = _cellStart = _written;
  }

  const char _separator;
  // The characters that end a run of ordinary ones outside and inside quotes.
  std::array<bool, 256> _plainStops{};
  std::array<bool, 256> _quotedStops{};
  CsvTable _table;
  // The table's text, written from the front while it is read further on.
  char* _out = nullptr;
  std::size_t _written = 0;
  std::size_t _rowStart = 0;
  std::size_t _cellStart = 0;
  bool _inQuotes = false;
  bool _quoted = false;
};

std::string raggedNote(const CsvTable& table) {
  const std::size_t width = table.cellCount(0);
  std::size_t ragged = 0;
  for (std::size_t r = 1; r < table.rowCount(); ++r) ragged += table.cellCount(r) != width;
  if (ragged == 0) return {};
  return fmt::format(
      "{} rows have more or fewer cells than the header; missing cells are blank, extra ones "
      "are left out",
      ragged);
}

CsvTable readCsvTable(std::string text, const std::function<void()>& checkpoint) {
  const std::size_t from = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  CsvTableBuilder builder(csvSeparator(std::string_view(text).substr(from)));
  return builder.scan(std::move(text), from, checkpoint);
}

}  // namespace detail

std::vector<CsvRow> parseCsv(std::string_view text) {
  const detail::CsvTable table = detail::readCsvTable(std::string(text));
  std::vector<CsvRow> rows(table.rowCount());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows[r].reserve(table.cellCount(r));
    for (std::size_t c = 0; c < table.cellCount(r); ++c) rows[r].emplace_back(table.cell(r, c));
  }
  return rows;
}

}  // namespace corvanta
