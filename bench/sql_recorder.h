#pragma once
// Records the statements that change record tables while an operation runs
// on a connection, so a benchmark can run the same SQL by itself as its
// baseline: ALTER, CREATE and DROP statements, writes to tables that are not
// the engine's own ("_cv_..." tables other than the temporary "_cv_tmp_"
// names) and the schema edits (writable_schema). Reads, savepoints and the
// engine's journal and model writes are left out. Statements are kept with
// their bound values written in.
//
// Threading: the connection's thread; install while nothing else traces it.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace bench {

class SqlRecorder {
 public:
  explicit SqlRecorder(sqlite3* db) : _db(db) {
    sqlite3_trace_v2(_db, SQLITE_TRACE_STMT, &SqlRecorder::onStatement, this);
  }
  SqlRecorder(const SqlRecorder&) = delete;
  SqlRecorder& operator=(const SqlRecorder&) = delete;
  ~SqlRecorder() { sqlite3_trace_v2(_db, 0, nullptr, nullptr); }

  const std::vector<std::string>& statements() const { return _statements; }

  // Whether a statement is part of what an operation does to the data.
  static bool changesRecords(std::string_view sql) {
    const std::string head = upperHead(sql, 12);
    for (std::string_view word : {"ALTER ", "CREATE ", "DROP "}) {
      if (head.starts_with(word)) return true;
    }
    if (head.starts_with("PRAGMA")) {
      return sql.find('=') != std::string_view::npos &&
             (sql.find("writable_schema") != std::string_view::npos ||
              sql.find("schema_version") != std::string_view::npos);
    }
    std::string_view rest;
    for (std::string_view word : {"UPDATE ", "INSERT INTO ", "DELETE FROM "}) {
      if (head.starts_with(word)) rest = sql.substr(word.size());
    }
    if (rest.empty()) return false;
    while (!rest.empty() && (rest.front() == '"' || rest.front() == ' ')) rest.remove_prefix(1);
    return !rest.starts_with("_cv_") || rest.starts_with("_cv_tmp_");
  }

 private:
  static std::string upperHead(std::string_view sql, std::size_t n) {
    std::string head;
    for (char c : sql.substr(0, n)) head += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return head;
  }

  static int onStatement(unsigned, void* self, void* statement, void* text) noexcept {
    auto* recorder = static_cast<SqlRecorder*>(self);
    // Statements run by triggers arrive as "-- <text>"; the trigger runs
    // again in the baseline by itself.
    const char* unexpanded = static_cast<const char*>(text);
    if (unexpanded != nullptr && std::string_view(unexpanded).starts_with("--")) return 0;
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (expanded == nullptr) return 0;
    try {
      if (changesRecords(expanded)) recorder->_statements.emplace_back(expanded);
    } catch (...) {
      // Out of memory while recording: the baseline is only shorter.
    }
    sqlite3_free(expanded);
    return 0;
  }

  sqlite3* _db;
  std::vector<std::string> _statements;
};

}  // namespace bench
