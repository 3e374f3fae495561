#include "corvanta_core/csv/parse_csv.h"

#include <array>
#include <utility>

#include "csv/white_space.h"

namespace corvanta {
namespace {

// Line ends of every kind become LF, and a leading byte-order mark goes, so
// the scanner sees one kind of line break only.
std::string normaliseCsvText(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// The candidate seen most often outside quotes on the first line; an earlier
// candidate wins a tie, and comma stands when none occurs.
char csvSeparator(std::string_view normalised) {
  const std::string_view firstLine = normalised.substr(0, normalised.find('\n'));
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

class CsvScanner {
 public:
  explicit CsvScanner(char separator) : _separator(separator) {}

  std::vector<CsvRow> scan(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (_inQuotes) {
        i += quotedChar(c, i + 1 < text.size() && text[i + 1] == '"');
        continue;
      }
      plainChar(c);
    }
    if (!_buffer.empty() || !_row.empty()) endRow();
    return std::move(_rows);
  }

 private:
  // Returns how many characters beyond this one were consumed.
  std::size_t quotedChar(char c, bool quoteFollows) {
    if (c != '"') {
      _buffer.push_back(c);
      return 0;
    }
    if (quoteFollows) {
      _buffer.push_back('"');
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
      _buffer.push_back(c);
    }
  }

  // A quote opens a quoted section only at the start of a cell (blanks
  // before it are dropped); after other text it is an ordinary character.
  void openQuote() {
    if (!detail::isAllWhiteSpace(_buffer)) {
      _buffer.push_back('"');
      return;
    }
    _buffer.clear();
    _quoted = true;
    _inQuotes = true;
  }

  void endCell() {
    if (_quoted) {
      _row.push_back(std::move(_buffer));
    } else {
      _row.emplace_back(detail::trimWhiteSpace(_buffer));
    }
    _buffer.clear();
    _quoted = false;
  }

  void endRow() {
    endCell();
    const bool blankLine = _row.size() == 1 && _row.front().empty();
    if (!blankLine) _rows.push_back(std::move(_row));
    _row.clear();
  }

  const char _separator;
  std::vector<CsvRow> _rows;
  CsvRow _row;
  std::string _buffer;
  bool _inQuotes = false;
  bool _quoted = false;
};

}  // namespace

std::vector<CsvRow> parseCsv(std::string_view text) {
  const std::string normalised = normaliseCsvText(text);
  CsvScanner scanner(csvSeparator(normalised));
  return scanner.scan(normalised);
}

}  // namespace corvanta
