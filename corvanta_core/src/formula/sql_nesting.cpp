// The measure of how deeply compiled SQL nests for SQLite's parser.

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "nesting.h"

namespace corvanta::detail {
namespace {

bool isWordChar(char c) {
  return base::isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The end of the quoted literal or name that starts at `at` ('' or "" escape
// the quote inside).
std::size_t quotedEnd(std::string_view sql, std::size_t at) {
  const char quote = sql[at];
  std::size_t i = at + 1;
  while (i < sql.size()) {
    if (sql[i] != quote) {
      ++i;
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == quote) {
      i += 2;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

}  // namespace

int sqlNesting(std::string_view sql) {
  // Entries held open at each level of parentheses; the first is the
  // statement's own level.
  std::vector<int> levels{0};
  int total = 0;
  int deepest = 0;
  auto add = [&](int entries) {
    levels.back() += entries;
    total += entries;
    deepest = std::max(deepest, total);
  };
  std::size_t i = 0;
  // A word just read: a parenthesis after it opens a function call.
  bool afterWord = false;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    const bool opensCall = afterWord && c == '(';
    afterWord = false;
    if (c == '\'' || c == '"') {
      i = quotedEnd(sql, i);
      add(1);
    } else if (isWordChar(c)) {
      const std::size_t start = i;
      while (i < sql.size() && isWordChar(sql[i])) ++i;
      add(base::toLower(sql.substr(start, i - start)) == "select" ? 3 : 1);
      afterWord = true;
    } else if (c == '(') {
      ++i;
      levels.push_back(0);
      // A call's parenthesis also holds its (empty) DISTINCT.
      add(opensCall ? 2 : 1);
    } else if (c == ')' && levels.size() > 1) {
      // The closed group is one expression of the level around it.
      ++i;
      total -= levels.back();
      levels.pop_back();
      add(1);
    } else if (c == ',') {
      // The list before the comma is one entry and the comma another.
      ++i;
      // A list shorter than that (one token before the first comma) grows.
      const int folded = (levels.size() > 1 ? 1 : 0) + 2;
      total += folded - levels.back();
      levels.back() = folded;
      deepest = std::max(deepest, total);
    } else {
      ++i;
      add(1);
    }
  }
  return deepest;
}

void checkSqlNesting(std::string_view sql) {
  if (sqlNesting(sql) > kMaxSqlNesting) throw FormulaError(kNestedTooDeeply);
}

}  // namespace corvanta::detail
