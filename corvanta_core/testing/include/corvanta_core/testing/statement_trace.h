#pragma once
// The statements run on one SQLite connection while a StatementTrace lives,
// for tests that show which work reads the database on a thread (a screen's
// on the GUI thread, say) and how often.
//
// Threading: the connection's thread; install while nothing else traces it.

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::testing {

// The statements run on a connection while it lives.
class StatementTrace {
 public:
  explicit StatementTrace(sqlite3* db) : _db(db) {
    sqlite3_trace_v2(_db, SQLITE_TRACE_STMT, &StatementTrace::onStatement, this);
  }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;
  ~StatementTrace() { sqlite3_trace_v2(_db, 0, nullptr, nullptr); }
  // The statements whose text names the table.
  std::vector<std::string> naming(const std::string& table) const {
    std::vector<std::string> found;
    for (const std::string& sql : _statements) {
      if (sql.find("\"" + table + "\"") != std::string::npos ||
          sql.find(" " + table + " ") != std::string::npos) {
        found.push_back(sql);
      }
    }
    return found;
  }
  std::size_t count(const std::string& table) const { return naming(table).size(); }
  // How many statements hold the text.
  std::size_t containing(std::string_view text) const {
    return static_cast<std::size_t>(
        std::count_if(_statements.begin(), _statements.end(),
                      [&](const std::string& sql) { return sql.find(text) != std::string::npos; }));
  }

 private:
  static int onStatement(unsigned, void* self, void*, void* text) noexcept {
    static_cast<StatementTrace*>(self)->_statements.emplace_back(static_cast<const char*>(text));
    return 0;
  }
  sqlite3* _db;
  std::vector<std::string> _statements;
};

}  // namespace corvanta::testing
