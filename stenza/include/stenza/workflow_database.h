#pragma once
// WorkflowDatabase: the engine's relational store, the one SQLite file
// "workflow.sqlite" in the runtime folder. The connection opens lazily at the
// first statement: WAL journal, 5000 ms busy time-out, creation of a new file
// or upgrade of an older schema to version 8 (in one transaction, so a crash
// midway leaves the old schema intact), then foreign keys on.
//
// Writes go through the table layer: each is checked against its table's
// column rules before any SQL runs, values are always bound as parameters,
// and watchers of the written tables (and of the tables a delete cascades
// to) are told afterwards — at commit for writes inside a transaction.
//
// Threading: use from one thread; watchers are called on it, synchronously
// after the write that concerns them.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sqlite.h"
#include "stenza/errors.h"
#include "stenza/schema.h"
#include "stenza/table_values.h"

namespace stenza {

namespace detail {
using Watchers = std::map<std::uint64_t, std::pair<std::set<std::string>, std::function<void()>>>;
}

// Ends its watch when destroyed; harmless after the database is gone.
class WatchHandle {
 public:
  WatchHandle() = default;
  WatchHandle(std::weak_ptr<detail::Watchers> watchers, std::uint64_t id)
      : _watchers(std::move(watchers)), _id(id) {}
  WatchHandle(WatchHandle&& other) noexcept = default;
  WatchHandle& operator=(WatchHandle&& other) noexcept;
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;
  ~WatchHandle() { cancel(); }
  void cancel();

 private:
  std::weak_ptr<detail::Watchers> _watchers;
  std::uint64_t _id = 0;
};

// A prepared statement lent for one execution, with its bindings cleared;
// reset when the lease ends, so it holds no read snapshot afterwards.
class StatementLease {
 public:
  StatementLease(base::Statement& statement, bool* inUse) : _statement(&statement), _inUse(inUse) {}
  explicit StatementLease(std::unique_ptr<base::Statement> own)
      : _own(std::move(own)), _statement(_own.get()) {}
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  ~StatementLease();

  base::Statement& operator*() const { return *_statement; }
  base::Statement* operator->() const { return _statement; }

 private:
  std::unique_ptr<base::Statement> _own;
  base::Statement* _statement;
  bool* _inUse = nullptr;
};

class WorkflowDatabase {
 public:
  static constexpr std::string_view kFileName = "workflow.sqlite";

  // The database object for "workflow.sqlite" in the folder; touches nothing
  // until the first statement.
  static std::unique_ptr<WorkflowDatabase> file(const std::filesystem::path& folder);
  explicit WorkflowDatabase(std::filesystem::path path);
  WorkflowDatabase(const WorkflowDatabase&) = delete;
  WorkflowDatabase& operator=(const WorkflowDatabase&) = delete;
  ~WorkflowDatabase();

  const std::filesystem::path& path() const { return _path; }

  // The open connection, opening it first when needed. Throws the opening's
  // error; after a failed creation or upgrade step, or after close, every
  // call throws.
  base::Database& connection();

  // Plain insert; returns the new row id.
  std::int64_t insert(const TableSpec& table, const WriteValues& values);
  // INSERT OR IGNORE; returns the number of rows written (0 or 1).
  int insertOrIgnore(const TableSpec& table, const WriteValues& values);
  // Insert, or on a conflict of the primary key update the given columns.
  void upsert(const TableSpec& table, const WriteValues& values);
  // Writes only the present slots; no slot changes nothing. Returns the
  // number of rows changed.
  int update(const TableSpec& table, const WriteValues& values, const Where& where);
  int remove(const TableSpec& table, const Where& where);

  // Rows of a select, each turned into a value by `read`.
  template <typename Row, typename Read>
  std::vector<Row> select(std::string_view sql, const std::vector<base::SqlValue>& binds,
                          Read read) {
    StatementLease statement = prepared(sql);
    statement->bindAll(binds);
    std::vector<Row> rows;
    while (statement->step()) rows.push_back(read(*statement));
    return rows;
  }

  // The statement for `sql`, prepared once per connection and kept for the
  // next call with the same text (a fresh one while the kept one is lent
  // out). Throws the preparation's error.
  StatementLease prepared(std::string_view sql);

  // Runs body in one transaction; a throwing body rolls everything back and
  // rethrows. Watchers hear of its writes once it has committed. Nested
  // calls join the outer transaction.
  void transaction(const std::function<void()>& body);

  // Calls `changed` at once and again after every write to one of the tables.
  // A watcher that throws is logged and does not fail the write.
  WatchHandle watch(std::set<std::string> tables, std::function<void()> changed);
  // A watched query: `listener` gets the rows now and after relevant writes.
  template <typename Row>
  WatchHandle watchQuery(std::set<std::string> tables, std::function<std::vector<Row>()> query,
                         std::function<void(const std::vector<Row>&)> listener) {
    return watch(std::move(tables),
                 [query = std::move(query), listener = std::move(listener)] { listener(query()); });
  }

  // Ends the object for good; later statements throw.
  void close();

 private:
  enum class State { unopened, open, failed, closed };

  void open();
  void wrote(const TableSpec& table, bool deleted);
  void notify(const std::set<std::string>& tables);

  std::filesystem::path _path;
  State _state = State::unopened;
  std::exception_ptr _failure;
  std::unique_ptr<base::Database> _db;
  struct CachedStatement {
    base::Statement statement;
    bool inUse = false;
  };
  // Looked up by the text as given, without a copy of it.
  struct StatementTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Declared after _db: finalized before the connection closes.
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>, StatementTextHash,
                     std::equal_to<>>
      _statements;
  int _transactionDepth = 0;
  std::set<std::string> _pendingTables;
  std::shared_ptr<detail::Watchers> _watchers = std::make_shared<detail::Watchers>();
  std::uint64_t _nextWatch = 1;
};

// Tells whether one of some tables was written since it was made (writes
// inside a transaction count once it commits): rows read from them ahead
// still hold while written() is false. Use on the database's thread.
class TableWriteMark {
 public:
  TableWriteMark(WorkflowDatabase& database, std::set<std::string> tables);
  bool written() const { return *_written; }

 private:
  std::shared_ptr<bool> _written = std::make_shared<bool>(false);
  WatchHandle _watch;
};

// The error of a statement on a closed object, or of a file whose schema is
// newer than this engine reads.
class WorkflowDatabaseError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

}  // namespace stenza
