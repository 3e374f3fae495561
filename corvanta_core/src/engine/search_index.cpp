#include "engine/search_index.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "base/log.h"
#include "base/text_walk.h"
#include "corvanta_core/sql_names.h"
#include "engine/write_log.h"

#include <sqlite3.h>

namespace corvanta::detail {
namespace {

const std::string kSearchPrefix = "cv_fts_";
constexpr std::string_view kTriggerMark = "__fts_";
// What picks the index triggers out of the schema table: an entity's own
// name may hold the mark, never at the end of a name made here.
const std::string kIsSearchTrigger =
    "substr(name, 1, 6) = 'cv_tr_' AND substr(name, -12) IN ('__fts_insert', '__fts_delete', "
    "'__fts_update')";
// The trigram tokenizer matches nothing shorter than three characters.
constexpr std::size_t kShortestRun = 3;

// A text as an SQL string literal.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

bool reservedByFts(std::string_view column) {
  std::string lower;
  for (char c : column)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "rank" || lower == "rowid";
}

// "<prefix>col1, <prefix>col2" over the quoted columns.
std::string listed(const std::vector<std::string>& columns, const std::string& prefix) {
  std::string out;
  for (const std::string& column : columns) out += (out.empty() ? "" : ", ") + prefix + q(column);
  return out;
}

SchemaObjects triggersOf(const std::string& table, const std::string& index,
                         const std::vector<std::string>& columns) {
  const std::string target = q(index);
  const std::string insertNew = "INSERT INTO " + target + " (rowid, " + listed(columns, "") +
                                ") VALUES (NEW." + q("id") + ", " + listed(columns, "NEW.") + ");";
  const std::string deleteOld = "INSERT INTO " + target + " (" + target + ", rowid, " +
                                listed(columns, "") + ") VALUES ('delete', OLD." + q("id") + ", " +
                                listed(columns, "OLD.") + ");";
  const std::string name = "cv_tr_" + table + std::string(kTriggerMark);
  const std::string on = " ON " + q(table) + " BEGIN ";
  return {
      {name + "insert",
       "CREATE TRIGGER " + q(name + "insert") + " AFTER INSERT" + on + insertNew + " END"},
      {name + "delete",
       "CREATE TRIGGER " + q(name + "delete") + " AFTER DELETE" + on + deleteOld + " END"},
      {name + "update", "CREATE TRIGGER " + q(name + "update") + " AFTER UPDATE OF " + q("id") +
                            ", " + listed(columns, "") + on + deleteOld + " " + insertNew + " END"},
  };
}

bool tableHasColumn(base::Database& db, const std::string& table, const std::string& column) {
  return sqlite3_table_column_metadata(db.handle(), nullptr, table.c_str(), column.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The text indexes present, by name, with their statements.
std::unordered_map<std::string, std::string> presentIndexes(base::Database& db) {
  base::Statement query = db.prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND substr(name, 1, "
      "length(?1)) = ?1 AND sql LIKE 'CREATE VIRTUAL TABLE%'");
  query.bind(1, kSearchPrefix);
  std::unordered_map<std::string, std::string> present;
  while (query.step()) present.emplace(query.getText(0), query.getOptionalText(1).value_or(""));
  return present;
}

struct PresentTrigger {
  std::string sql;
  bool archived = false;
};

std::unordered_map<std::string, PresentTrigger> presentTriggers(base::Database& db) {
  base::Statement query = db.prepare(
      "SELECT name, sql, substr(tbl_name, 1, 6) = '_arch_' FROM sqlite_master WHERE type = "
      "'trigger' AND " +
      kIsSearchTrigger);
  std::unordered_map<std::string, PresentTrigger> present;
  while (query.step()) {
    present.emplace(query.getText(0),
                    PresentTrigger{query.getOptionalText(1).value_or(""), query.getInt(2) != 0});
  }
  return present;
}

bool sameSql(const std::string& a, const std::string& b) { return sameStatement(a, b); }

// Fills the index afresh from its table, in one pass. The terms gathered
// in memory before each write to the file are kept at 8 MiB (FTS5's
// default is 1 MiB): a third of the time for a large table, for a few
// megabytes more while it runs.
void rebuild(base::Database& db, const std::string& index) {
  db.exec("INSERT INTO " + q(index) + " (" + q(index) + ", rank) VALUES ('hashsize', 8388608)");
  db.exec("INSERT INTO " + q(index) + " (" + q(index) + ") VALUES ('rebuild')");
}

}  // namespace

const std::string& searchTriggerCondition() { return kIsSearchTrigger; }

bool isSearchedField(const Field& field) {
  switch (field.type.id()) {
    case FieldType::Ref:
    case FieldType::Lines:
    case FieldType::Formula:
    case FieldType::Integer:
    case FieldType::Money:
    case FieldType::Boolean:
    case FieldType::Decimal:
    case FieldType::Percent:
      return false;
    default:
      return true;
  }
}

std::optional<SearchIndex> wantedSearchIndex(base::Database& db, const Entity& entity) {
  SearchIndex index;
  index.entity = &entity;
  for (const Field& field : entity.fields) {
    if (!isSearchedField(field)) continue;
    // A search reads the column named after the field.
    if (reservedByFts(field.name) || !tableHasColumn(db, entity.name, field.name)) return {};
    index.columns.push_back(field.name);
  }
  if (index.columns.empty() || !tableHasColumn(db, entity.name, "id")) return {};
  index.name = kSearchPrefix + entity.name;
  index.sql = "CREATE VIRTUAL TABLE " + q(index.name) + " USING fts5(" + listed(index.columns, "") +
              ", content=" + literal(entity.name) +
              ", content_rowid='id', tokenize='trigram case_sensitive 0', detail=none)";
  index.triggers = triggersOf(entity.name, index.name, index.columns);
  return index;
}

std::vector<SearchIndex> wantedSearchIndexes(base::Database& db, const AppModel& model) {
  std::vector<SearchIndex> wanted;
  for (const Entity& entity : model.entities) {
    if (std::optional<SearchIndex> index = wantedSearchIndex(db, entity))
      wanted.push_back(std::move(*index));
  }
  return wanted;
}

std::optional<SearchIndex> readySearchIndex(base::Database& db, const Entity& entity) {
  std::optional<SearchIndex> wanted = wantedSearchIndex(db, entity);
  if (!wanted) return {};
  base::Statement query =
      db.prepare("SELECT name, sql FROM sqlite_master WHERE name IN (?, ?, ?, ?)");
  query.bind(1, wanted->name);
  for (int i = 0; i < 3; ++i)
    query.bind(i + 2, wanted->triggers[static_cast<std::size_t>(i)].first);
  std::unordered_map<std::string, std::string> present;
  while (query.step()) present.emplace(query.getText(0), query.getOptionalText(1).value_or(""));
  const auto same = [&](const std::string& name, const std::string& sql) {
    auto found = present.find(name);
    return found != present.end() && sameSql(found->second, sql);
  };
  if (!same(wanted->name, wanted->sql)) return {};
  for (const auto& [name, sql] : wanted->triggers) {
    if (!same(name, sql)) return {};
  }
  return wanted;
}

int syncSearchIndexes(base::Database& db, const std::vector<SearchIndex>& wanted) {
  std::unordered_map<std::string, const std::string*> wantedTriggers;
  std::unordered_map<std::string, const SearchIndex*> wantedIndexes;
  for (const SearchIndex& index : wanted) {
    wantedIndexes.emplace(index.name, &index);
    for (const auto& [name, sql] : index.triggers) wantedTriggers.emplace(name, &sql);
  }
  const std::unordered_map<std::string, PresentTrigger> triggers = presentTriggers(db);
  for (const auto& [name, trigger] : triggers) {
    auto found = wantedTriggers.find(name);
    if (trigger.archived || found == wantedTriggers.end() || !sameSql(trigger.sql, *found->second))
      db.exec("DROP TRIGGER " + q(name));
  }
  const std::unordered_map<std::string, std::string> indexes = presentIndexes(db);
  for (const auto& [name, sql] : indexes) {
    auto found = wantedIndexes.find(name);
    if (found == wantedIndexes.end() || !sameSql(sql, found->second->sql))
      db.exec("DROP TABLE " + q(name));
  }
  int created = 0;
  for (const SearchIndex& index : wanted) {
    bool build = false;
    auto present = indexes.find(index.name);
    if (present == indexes.end() || !sameSql(present->second, index.sql)) {
      db.exec(index.sql);
      build = true;
      ++created;
    }
    for (const auto& [name, sql] : index.triggers) {
      auto kept = triggers.find(name);
      if (kept != triggers.end() && !kept->second.archived && sameSql(kept->second.sql, sql))
        continue;
      db.exec(sql);
      build = true;
      ++created;
    }
    if (build) rebuild(db, index.name);
  }
  return created;
}

bool syncSearchIndexesNeeded(base::Database& db, const std::vector<SearchIndex>& wanted) {
  const std::unordered_map<std::string, PresentTrigger> triggers = presentTriggers(db);
  const std::unordered_map<std::string, std::string> indexes = presentIndexes(db);
  std::size_t wantedTriggers = 0;
  for (const SearchIndex& index : wanted) {
    auto present = indexes.find(index.name);
    if (present == indexes.end() || !sameSql(present->second, index.sql)) return true;
    for (const auto& [name, sql] : index.triggers) {
      auto kept = triggers.find(name);
      if (kept == triggers.end() || kept->second.archived || !sameSql(kept->second.sql, sql))
        return true;
    }
    wantedTriggers += index.triggers.size();
  }
  return indexes.size() != wanted.size() || triggers.size() != wantedTriggers;
}

int syncSearchIndexes(base::Database& db, const AppModel& model) {
  return syncSearchIndexes(db, wantedSearchIndexes(db, model));
}

bool syncSearchIndexesNeeded(base::Database& db, const AppModel& model) {
  return syncSearchIndexesNeeded(db, wantedSearchIndexes(db, model));
}

void settleSearchIndexes(base::Database& db, const AppModel& model) {
  if (db.inTransaction()) return;
  try {
    std::vector<SearchIndex> wanted = wantedSearchIndexes(db, model);
    if (syncSearchIndexesNeeded(db, wanted)) {
      base::Transaction transaction(db);
      syncSearchIndexes(db, wanted);
      transaction.commit();
    }
  } catch (const std::exception& error) {
    base::logger("corvanta.search")->warn("the text index stays as it was: {}", error.what());
  }
  cutLargeLog(db);
}

void setAsideSearchTriggers(base::Database& db, const std::string& table) {
  base::Statement query =
      db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? AND " +
                 kIsSearchTrigger);
  query.bind(1, table);
  std::vector<std::string> names;
  while (query.step()) names.push_back(query.getText(0));
  for (const std::string& name : names) db.exec("DROP TRIGGER " + q(name));
}

void restoreSearchTriggers(base::Database& db, const Entity& entity) {
  const std::optional<SearchIndex> index = wantedSearchIndex(db, entity);
  if (!index) return;
  const std::unordered_map<std::string, std::string> present = presentIndexes(db);
  auto found = present.find(index->name);
  if (found == present.end() || !sameSql(found->second, index->sql)) return;
  rebuild(db, index->name);
  for (const auto& [name, sql] : index->triggers) {
    db.exec("DROP TRIGGER IF EXISTS " + q(name));
    db.exec(sql);
  }
}

std::optional<std::string> searchIndexQuery(std::string_view search) {
  // The character boundaries the tokenizer sees; a search that is not
  // UTF-8 is left to the scan.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < search.size();) {
    const base::Utf8Char c = base::utf8CharAt(search, pos);
    if (!c.valid) return std::nullopt;
    starts.push_back(pos);
    pos += c.length;
  }
  starts.push_back(search.size());
  std::vector<std::string> terms;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const char c = search[starts[i]];
    if (c == '%' || c == '_') {
      runStart = i + 1;
      continue;
    }
    if (i + 1 - runStart < kShortestRun) continue;
    // The three characters ending here: one trigram of the run.
    const std::size_t from = starts[i + 1 - kShortestRun];
    std::string term = "\"";
    for (char b : search.substr(from, starts[i + 1] - from))
      term += b == '"' ? "\"\"" : std::string(1, b);
    term += '"';
    if (std::find(terms.begin(), terms.end(), term) == terms.end())
      terms.push_back(std::move(term));
  }
  if (terms.empty()) return std::nullopt;
  std::string query;
  for (const std::string& term : terms) query += (query.empty() ? "" : " AND ") + term;
  return query;
}

}  // namespace corvanta::detail
