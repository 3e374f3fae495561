/*
 * Runs writes against the SQLite file of the workflow database and tells watchers which tables
 * changed. The file is opened, and its schema created or upgraded, on the first call that needs
 * the connection. A write builds its SQL text, leases a prepared statement from a cache keyed by
 * that text, binds values by position and reports its table through wrote(). Inside transaction()
 * the table names collect in _pendingTables and the watchers hear of them after the commit;
 * outside, they hear at once.
 */
#include "stenza/workflow_database.h"

#include <fmt/format.h>

#include "base/log.h"
#include "entity/schema_migration.h"

namespace stenza {
namespace {

// Distinct statement texts kept per connection; texts built for lists of
// varying length are many, so the cache is emptied of idle entries when full.
constexpr std::size_t kKeptStatements = 128;

// Tables whose rows SQLite deletes along with a deleted row of the key.
std::set<std::string> cascadeTargets(std::string_view table) {
  // Must mirror the ON DELETE CASCADE clauses in schema_tables.cpp. One level is enough: instances
  // do not cascade from definitions, so deleting a definition never sets off the instance
  // cascades.
  if (table == "workflow_instances") {
    return {"workflow_execution_logs", "workflow_wait_states", "workflow_pending_approvals",
            "workflow_callback_states", "workflow_parked_nodes"};
  }
  if (table == "workflow_definitions") return {"workflow_schedules", "workflow_triggers"};
  return {};
}

// Appends the name as a quoted identifier, as base::quoteIdentifier words
// it: the statement texts of the writes are built on every call (the cache
// of prepared statements is keyed by them), so they are built in one string.
void appendIdentifier(std::string& out, std::string_view name) {
  out += '"';
  for (char c : name) {
    // A quote inside a name is doubled, so that it does not end the identifier.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Keeps the order of the slots, which bindSlots follows too; the two must agree or values land in
// the wrong columns.
std::string columnList(const WriteValues& values) {
  std::string out;
  for (const auto& slot : values) {
    if (!out.empty()) out += ", ";
    appendIdentifier(out, slot.column);
  }
  return out;
}

std::string insertSql(std::string_view verb, const TableSpec& table, const WriteValues& values) {
  std::string sql;
  // The size is only an estimate that spares reallocations; longer names still fit.
  sql.reserve(32 + table.name.size() + values.size() * 28);
  sql.append(verb).append(" INTO ");
  appendIdentifier(sql, table.name);
  // SQLite has no form with an empty column list, so a row without slots needs this wording.
  if (values.empty()) return sql.append(" DEFAULT VALUES");
  sql += " (";
  sql += columnList(values);
  sql += ") VALUES (";
  for (std::size_t i = 0; i < values.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ')';
  return sql;
}

// Binds the slots' values in order from parameter `first` on; returns the
// index after the last.
int bindSlots(base::Statement& statement, const WriteValues& values, int first = 1) {
  for (const auto& slot : values) statement.bind(first++, slot.value);
  return first;
}

void bindWhere(base::Statement& statement, const Where& where, int first) {
  for (const auto& value : where.binds) statement.bind(first++, value);
}

}  // namespace

WatchHandle& WatchHandle::operator=(WatchHandle&& other) noexcept {
  if (this != &other) {
    // Ends the watch held so far, which would otherwise stay registered with no handle left to
    // remove it. The self-check above keeps a self-assignment from cancelling the watch it should
    // keep.
    cancel();
    _watchers = std::move(other._watchers);
    _id = other._id;
  }
  return *this;
}

// The list of watchers is held weakly, so a handle may outlive the database, and a second cancel
// does nothing.
void WatchHandle::cancel() {
  if (auto watchers = _watchers.lock()) watchers->erase(_id);
  _watchers.reset();
}

std::unique_ptr<WorkflowDatabase> WorkflowDatabase::file(const std::filesystem::path& folder) {
  return std::make_unique<WorkflowDatabase>(folder / kFileName);
}

WorkflowDatabase::WorkflowDatabase(std::filesystem::path path) : _path(std::move(path)) {}

WorkflowDatabase::~WorkflowDatabase() = default;

// Resets the statement before giving it back, because a statement left in mid-run can keep its
// lock on the database. The flag is null for a statement that is not in the cache.
StatementLease::~StatementLease() {
  _statement->reset();
  if (_inUse != nullptr) *_inUse = false;
}

// Returns a statement that is ready to bind, opening the database if need be. The lease points
// into the cache entry, so an entry must stay in the cache for as long as it is in use.
StatementLease WorkflowDatabase::prepared(std::string_view sql) {
  base::Database& db = connection();
  auto found = _statements.find(sql);
  if (found != _statements.end()) {
    CachedStatement& cached = *found->second;
    // The same text is already leased further up the call chain; binding it again would disturb
    // that run, so this caller gets a statement of its own that is not cached.
    if (cached.inUse) return StatementLease(std::make_unique<base::Statement>(db, sql));
    cached.statement.reset();
    // SQLite keeps bound values across a reset, so they are cleared separately.
    cached.statement.clearBindings();
    cached.inUse = true;
    return StatementLease(cached.statement, &cached.inUse);
  }
  if (_statements.size() >= kKeptStatements) {
    // Entries in use are spared because leases point at them, so the cache can grow past its limit
    // while many are leased.
    std::erase_if(_statements, [](const auto& entry) { return !entry.second->inUse; });
  }
  auto cached = std::make_unique<CachedStatement>(CachedStatement{base::Statement(db, sql)});
  CachedStatement& kept = *cached;
  _statements.emplace(std::string(sql), std::move(cached));
  kept.inUse = true;
  return StatementLease(kept.statement, &kept.inUse);
}

// A failed opening is final for this object: later calls rethrow the stored exception without
// trying again. A closed database does not reopen either.
base::Database& WorkflowDatabase::connection() {
  switch (_state) {
    case State::open:
      return *_db;
    case State::failed:
      std::rethrow_exception(_failure);
    case State::closed:
      throw WorkflowDatabaseError("The workflow database " + _path.string() + " is closed");
    case State::unopened:
      break;
  }
  open();
  return *_db;
}

void WorkflowDatabase::open() {
  // Failing to reach the file leaves the object unopened, to be tried again.
  std::filesystem::create_directories(_path.parent_path());
  auto db = std::make_unique<base::Database>(_path.string());
  // The journal mode cannot change inside a transaction, so it is set before one starts. The busy
  // timeout makes a statement wait up to 5 seconds for another connection's lock before failing.
  db->exec("PRAGMA journal_mode = WAL");
  db->exec("PRAGMA busy_timeout = 5000");
  // Tables are created, upgraded and rebuilt with foreign keys off, whatever
  // the library's default.
  db->exec("PRAGMA foreign_keys = OFF");
  try {
    const auto readVersion = [&] {
      const auto version = db->scalarInt("PRAGMA user_version;");
      if (version > kWorkflowSchemaVersion) {
        throw WorkflowDatabaseError(fmt::format(
            "The workflow database {} is at schema version {}; this engine reads up to {}",
            _path.string(), version, kWorkflowSchemaVersion));
      }
      return version;
    };
    // A file already at the current version skips the transaction, and with it the write lock.
    if (readVersion() != kWorkflowSchemaVersion) {
      // One transaction for every step and the version: a crash midway
      // leaves the file as it was. The version is read again under the
      // write lock: another process may have laid out or converted the file
      // since the read above.
      base::Transaction transaction(*db);
      const auto version = readVersion();
      // SQLite reports version 0 for a file where none was ever set, which is how a new file is
      // recognised. If another process has just finished the upgrade, neither branch runs.
      if (version == 0) {
        detail::createSchema(*db);
      } else if (version != kWorkflowSchemaVersion) {
        detail::upgradeSchema(*db, static_cast<int>(version));
      }
      db->exec(fmt::format("PRAGMA user_version = {};", kWorkflowSchemaVersion));
      transaction.commit();
    }
    // Has to follow the commit, since SQLite ignores this setting inside a transaction. Without it
    // neither references nor cascades would be enforced.
    db->exec("PRAGMA foreign_keys = ON");
  } catch (...) {
    _failure = std::current_exception();
    _state = State::failed;
    base::logger("stenza.WorkflowDatabase")->error("Opening {} failed", _path.string());
    throw;
  }
  // The connection becomes a member only once everything has succeeded, so an open state implies a
  // current schema.
  _db = std::move(db);
  _state = State::open;
}

std::int64_t WorkflowDatabase::insert(const TableSpec& table, const WriteValues& values) {
  checkWrite(table, values, WriteKind::insert);
  auto& db = connection();
  StatementLease statement = prepared(insertSql("INSERT", table, values));
  bindSlots(*statement, values);
  statement->exec();
  // Read before wrote(), because a watcher called from there may insert a row of its own and
  // change the last row id.
  auto rowId = db.lastInsertRowId();
  wrote(table, false);
  return rowId;
}

// Returns 0 when SQLite skips the row, and the watchers are then not told. OR IGNORE also skips
// rows that break a NOT NULL or CHECK rule, so 0 does not always mean a duplicate key.
int WorkflowDatabase::insertOrIgnore(const TableSpec& table, const WriteValues& values) {
  checkWrite(table, values, WriteKind::insert);
  auto& db = connection();
  StatementLease statement = prepared(insertSql("INSERT OR IGNORE", table, values));
  bindSlots(*statement, values);
  statement->exec();
  int changed = db.changes();
  if (changed > 0) wrote(table, false);
  return changed;
}

// Inserts the row or, if its primary key exists, overwrites the other given columns; columns
// without a slot keep their stored values. The conflict target comes from table.primaryKey, so the
// table must list one. Watchers are told even if the row was already there and nothing changed.
void WorkflowDatabase::upsert(const TableSpec& table, const WriteValues& values) {
  checkWrite(table, values, WriteKind::upsert);
  std::string keys;
  for (auto key : table.primaryKey) keys += (keys.empty() ? "" : ", ") + base::quoteIdentifier(key);
  std::string updates;
  for (const auto& slot : values) {
    if (std::find(table.primaryKey.begin(), table.primaryKey.end(), slot.column) !=
        table.primaryKey.end()) {
      continue;
    }
    auto column = base::quoteIdentifier(slot.column);
    updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
  }
  // If only key columns are given there is nothing to set, and DO NOTHING takes the place of an
  // empty SET list.
  auto sql = insertSql("INSERT", table, values) + " ON CONFLICT (" + keys + ") DO " +
             (updates.empty() ? "NOTHING" : "UPDATE SET " + updates);
  StatementLease statement = prepared(sql);
  bindSlots(*statement, values);
  statement->exec();
  wrote(table, false);
}

int WorkflowDatabase::update(const TableSpec& table, const WriteValues& values,
                             const Where& where) {
  checkWrite(table, values, WriteKind::update);
  // Without slots there is no valid SET list; the call returns before opening the database.
  if (values.empty()) return 0;
  std::string sql;
  sql.reserve(32 + table.name.size() + values.size() * 28 + where.sql.size());
  sql += "UPDATE ";
  appendIdentifier(sql, table.name);
  sql += " SET ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sql += ", ";
    appendIdentifier(sql, values[i].column);
    sql += " = ?";
  }
  sql.append(" WHERE ").append(where.sql);
  auto& db = connection();
  StatementLease statement = prepared(sql);
  // The SET placeholders come first in the text: two slots take parameters 1 and 2, and the
  // condition starts at 3.
  bindWhere(*statement, where, bindSlots(*statement, values));
  statement->exec();
  // SQLite counts the rows matched, including those that already held the new values.
  int changed = db.changes();
  if (changed > 0) wrote(table, false);
  return changed;
}

int WorkflowDatabase::remove(const TableSpec& table, const Where& where) {
  auto& db = connection();
  std::string sql;
  sql.reserve(32 + table.name.size() + where.sql.size());
  sql += "DELETE FROM ";
  appendIdentifier(sql, table.name);
  sql.append(" WHERE ").append(where.sql);
  StatementLease statement = prepared(sql);
  bindWhere(*statement, where, 1);
  statement->exec();
  // Rows deleted by a cascade are not in this count, though wrote() reports their tables.
  int changed = db.changes();
  if (changed > 0) wrote(table, true);
  return changed;
}

// A nested call simply joins the outer transaction. If the outer body catches an exception from a
// nested one, the nested writes stay and are committed with the rest.
void WorkflowDatabase::transaction(const std::function<void()>& body) {
  auto& db = connection();
  if (_transactionDepth > 0) {
    body();
    return;
  }
  base::Transaction transaction(db);
  ++_transactionDepth;
  try {
    body();
  } catch (...) {
    --_transactionDepth;
    // The writes are not committed, so their tables must not be reported by a later transaction.
    _pendingTables.clear();
    throw;
  }
  // The depth drops before the watchers run, so a watcher that writes is outside this transaction
  // and its own writes are reported at once.
  --_transactionDepth;
  transaction.commit();
  auto tables = std::move(_pendingTables);
  _pendingTables.clear();
  notify(tables);
}

// Calls the listener once right away, so that it can load its first state, and then after writes
// to the given tables. The watch lasts until the handle is cancelled.
WatchHandle WorkflowDatabase::watch(std::set<std::string> tables, std::function<void()> changed) {
  auto id = _nextWatch++;
  _watchers->emplace(id, std::make_pair(std::move(tables), changed));
  changed();
  return WatchHandle(_watchers, id);
}

void WorkflowDatabase::wrote(const TableSpec& table, bool deleted) {
  std::set<std::string> tables = {std::string(table.name)};
  if (deleted) tables.merge(cascadeTargets(table.name));
  if (_transactionDepth > 0) {
    _pendingTables.merge(tables);
    return;
  }
  notify(tables);
}

void WorkflowDatabase::notify(const std::set<std::string>& tables) {
  // The callbacks are copied out before the first one runs, so a callback may add or cancel
  // watches without upsetting the loop. One cancelled by an earlier callback still runs this time.
  std::vector<std::function<void()>> due;
  for (const auto& [id, watcher] : *_watchers) {
    const auto& watched = watcher.first;
    bool hit = std::any_of(tables.begin(), tables.end(),
                           [&](const std::string& table) { return watched.contains(table); });
    if (hit) due.push_back(watcher.second);
  }
  for (const auto& callback : due) {
    // The write has happened; a failing listener must not report it failed.
    try {
      callback();
    } catch (const std::exception& error) {
      base::logger("stenza.WorkflowDatabase")
          ->warn("A watcher of {} failed: {}", _path.string(), error.what());
    }
  }
}

// The listener captures _written and not the mark itself. It runs during this initialisation, so
// _written must be declared ahead of _watch.
TableWriteMark::TableWriteMark(WorkflowDatabase& database, std::set<std::string> tables)
    : _watch(database.watch(std::move(tables), [written = _written] { *written = true; })) {
  // The watch reports once as it starts.
  *_written = false;
}

void WorkflowDatabase::close() {
  // Prepared statements must be released before their connection, and no lease may be outstanding,
  // as leases point into this cache.
  _statements.clear();
  _db.reset();
  _state = State::closed;
}

}  // namespace stenza
