/*
 * Works out from the model which FTS5 table and triggers an entity should have, compares their SQL
 * text with the schema table, and drops or makes what differs. wantedSearchIndex is the one source
 * of that wish, used for syncing, for searching and for bulk writes alike. Filling is handed to
 * startSearchBuild, and a row in _cv_search_builds decides which of an index's two trigger sets
 * counts as right. A bulk write replaces the triggers for a while and must call begin, then
 * changing and changed around each part, then finish. searchIndexQuery turns a search into the
 * FTS5 expression that picks candidates.
 */
#include "engine/search_index.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "base/text_walk.h"
#include "corvanta_core/sql_names.h"
#include "engine/search_index_build.h"

#include <sqlite3.h>

namespace corvanta::detail {
namespace {

const std::string kSearchPrefix = "cv_fts_";
// A table "orders" gets "cv_fts_orders" and "cv_tr_orders__fts_insert". The condition below counts
// on these spellings: "cv_tr_" has 6 characters and "__fts_insert", like its two siblings, has 12.
constexpr std::string_view kTriggerMark = "__fts_";
// What picks the index triggers out of the schema table: an entity's own
// name may hold the mark, never at the end of a name made here.
const std::string kIsSearchTrigger =
    "substr(name, 1, 6) = 'cv_tr_' AND substr(name, -12) IN ('__fts_insert', '__fts_delete', "
    "'__fts_update')";
// The trigram tokenizer matches nothing shorter than three characters.
constexpr std::size_t kShortestRun = 3;

// Folded to lower case because SQLite compares column names without case, so "Rank" clashes as
// well.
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

// "SELECT <lead><prefix>id, <prefix>col1, ... WHERE <prefix>id <= <the
// build's mark>": the values a build trigger writes, only for a row the
// build has passed (a row it has not reached is indexed when it gets there).
std::string passedRow(const std::string& index, const std::vector<std::string>& columns,
                      const std::string& prefix, bool building, const std::string& lead = "") {
  std::string row = lead + prefix + q("id") + ", " + listed(columns, prefix);
  if (!building) return "VALUES (" + row + ")";
  // With the mark at 500, a write to row 400 reaches the index and one to row 600 selects nothing.
  // Without a row in _cv_search_builds the comparison is with NULL and nothing is written, so
  // these triggers are of use only while the build is recorded.
  return "SELECT " + row + " WHERE " + prefix + q("id") +
         " <= (SELECT done_through FROM _cv_search_builds WHERE name = " +
         base::quoteLiteral(index) + ")";
}

// The index's triggers; while a build is under way (`building`), they
// touch only the rows below its mark: FTS5 answers a 'delete' of a row it
// never indexed by corrupting the index.
SchemaObjects triggersOf(const std::string& table, const std::string& index,
                         const std::vector<std::string>& columns, bool building) {
  const std::string target = q(index);
  const std::string insertNew = "INSERT INTO " + target + " (rowid, " + listed(columns, "") + ") " +
                                passedRow(index, columns, "NEW.", building) + ";";
  // FTS5 takes commands as an insert into a column named like the table itself. The 'delete' must
  // carry the old values, since an external content index keeps no copy from which to find the
  // entries.
  const std::string deleteOld = "INSERT INTO " + target + " (" + target + ", rowid, " +
                                listed(columns, "") + ") " +
                                passedRow(index, columns, "OLD.", building, "'delete', ") + ";";
  const std::string name = "cv_tr_" + table + std::string(kTriggerMark);
  const std::string on = " ON " + q(table) + " BEGIN ";
  // readySearchIndex counts on exactly three entries here. The update trigger takes the old entry
  // out before the new one goes in, and fires only when the statement sets the id or an indexed
  // column.
  return {
      {name + "insert",
       "CREATE TRIGGER " + q(name + "insert") + " AFTER INSERT" + on + insertNew + " END"},
      {name + "delete",
       "CREATE TRIGGER " + q(name + "delete") + " AFTER DELETE" + on + deleteOld + " END"},
      {name + "update", "CREATE TRIGGER " + q(name + "update") + " AFTER UPDATE OF " + q("id") +
                            ", " + listed(columns, "") + on + deleteOld + " " + insertNew + " END"},
  };
}

// A missing table answers false just as a missing column does.
bool tableHasColumn(base::Database& db, const std::string& table, const std::string& column) {
  return sqlite3_table_column_metadata(db.handle(), nullptr, table.c_str(), column.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The text indexes present, by name, with their statements.
std::unordered_map<std::string, std::string> presentIndexes(base::Database& db) {
  // FTS5's own backing tables share the prefix, but their statements are plain CREATE TABLE, so
  // the last condition leaves them out. The prefix is compared with substr because "_" is a
  // wildcard in LIKE.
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
  // Taken from the table's present name, since a trigger keeps its own name when its table is
  // renamed.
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

// The indexes with a build under way.
std::unordered_set<std::string> presentBuilds(base::Database& db) {
  base::Statement query = db.prepare("SELECT name FROM _cv_search_builds");
  std::unordered_set<std::string> present;
  while (query.step()) present.insert(query.getText(0));
  return present;
}

// What the text index objects are now.
struct Present {
  std::unordered_map<std::string, std::string> indexes;
  std::unordered_map<std::string, PresentTrigger> triggers;
  std::unordered_set<std::string> builds;
};

Present presentObjects(base::Database& db) {
  return {presentIndexes(db), presentTriggers(db), presentBuilds(db)};
}

// Whether the index is present as wanted.
bool kept(const Present& present, const SearchIndex& index) {
  auto found = present.indexes.find(index.name);
  // A changed list of searched fields changes the CREATE statement, so such an index counts as not
  // kept and is made anew.
  return found != present.indexes.end() && sameStatement(found->second, index.sql);
}

// The triggers a kept index must have: its build's while one is recorded.
const SchemaObjects& expectedTriggers(const Present& present, const SearchIndex& index) {
  return present.builds.contains(index.name) ? index.buildTriggers : index.triggers;
}

// A trigger on an archived table counts as missing even when its name and text fit.
bool hasTrigger(const Present& present, const std::string& name, const std::string& sql) {
  auto found = present.triggers.find(name);
  return found != present.triggers.end() && !found->second.archived &&
         sameStatement(found->second.sql, sql);
}

bool triggersInPlace(const Present& present, const SearchIndex& index) {
  for (const auto& [name, sql] : expectedTriggers(present, index)) {
    if (!hasTrigger(present, name, sql)) return false;
  }
  return true;
}

// Drops the triggers no kept index expects, the indexes not wanted as they
// are, and the builds of the indexes dropped.
void dropStale(base::Database& db, const Present& present, const std::vector<SearchIndex>& wanted) {
  // Points at the SQL inside `wanted`, which must stay unchanged while this runs.
  std::unordered_map<std::string, const std::string*> expected;
  std::unordered_set<std::string> keptIndexes;
  for (const SearchIndex& index : wanted) {
    if (!kept(present, index)) continue;
    keptIndexes.insert(index.name);
    for (const auto& [name, sql] : expectedTriggers(present, index)) expected.emplace(name, &sql);
  }
  // Triggers go before the tables, so none is left writing to an index that is gone. One is
  // dropped when it sits on an archived table, belongs to no kept index, or differs in its text.
  for (const auto& [name, trigger] : present.triggers) {
    auto found = expected.find(name);
    if (trigger.archived || found == expected.end() || !sameStatement(trigger.sql, *found->second))
      db.exec("DROP TRIGGER " + q(name));
  }
  for (const auto& [name, sql] : present.indexes) {
    // Dropping the virtual table takes its backing tables along.
    if (!keptIndexes.contains(name)) db.exec("DROP TABLE " + q(name));
  }
  for (const std::string& name : present.builds) {
    if (keptIndexes.contains(name)) continue;
    db.prepare("DELETE FROM _cv_search_builds WHERE name = ?").bind(1, name).exec();
  }
}

}  // namespace

const std::string& searchTriggerCondition() { return kIsSearchTrigger; }

// Types not listed here count as searched, so a new field type joins the index, and changes its
// statement, unless it is added to the list.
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

// One unusable column gives up the whole index. Leaving out just that column would lose matches,
// because a record that matches only there would never become a candidate.
std::optional<SearchIndex> wantedSearchIndex(base::Database& db, const Entity& entity) {
  SearchIndex index;
  // Borrowed, not copied: the entity, and so the model that holds it, must outlive the index.
  index.entity = &entity;
  for (const Field& field : entity.fields) {
    if (!isSearchedField(field)) continue;
    // A search reads the column named after the field.
    if (reservedByFts(field.name) || !tableHasColumn(db, entity.name, field.name)) return {};
    index.columns.push_back(field.name);
  }
  if (index.columns.empty() || !tableHasColumn(db, entity.name, "id")) return {};
  index.name = kSearchPrefix + entity.name;
  // With detail=none FTS5 refuses phrases, and under the trigram tokenizer a term longer than
  // three characters is one. That is why searchIndexQuery quotes exactly three characters per
  // term.
  index.sql = "CREATE VIRTUAL TABLE " + q(index.name) + " USING fts5(" + listed(index.columns, "") +
              ", content=" + base::quoteLiteral(entity.name) +
              ", content_rowid='id', tokenize='trigram case_sensitive 0', detail=none)";
  index.triggers = triggersOf(entity.name, index.name, index.columns, false);
  index.buildTriggers = triggersOf(entity.name, index.name, index.columns, true);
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

// Looks up just the four names concerned instead of reading all index objects. Whatever is missing
// or different gives an empty answer, which tells the caller not to use the index.
std::optional<SearchIndex> readySearchIndex(base::Database& db, const Entity& entity) {
  std::optional<SearchIndex> wanted = wantedSearchIndex(db, entity);
  if (!wanted) return {};
  base::Statement query =
      db.prepare("SELECT name, sql FROM sqlite_master WHERE name IN (?, ?, ?, ?)");
  query.bind(1, wanted->name);
  // The index name takes parameter 1 and the three trigger names take 2 to 4.
  for (int i = 0; i < 3; ++i)
    query.bind(i + 2, wanted->triggers[static_cast<std::size_t>(i)].first);
  std::unordered_map<std::string, std::string> present;
  while (query.step()) present.emplace(query.getText(0), query.getOptionalText(1).value_or(""));
  const auto same = [&](const std::string& name, const std::string& sql) {
    auto found = present.find(name);
    return found != present.end() && sameStatement(found->second, sql);
  };
  if (!same(wanted->name, wanted->sql)) return {};
  for (const auto& [name, sql] : wanted->triggers) {
    if (!same(name, sql)) return {};
  }
  if (searchBuildRecorded(db, wanted->name)) return {};
  return wanted;
}

int syncSearchIndexes(base::Database& db, const std::vector<SearchIndex>& wanted) {
  // Read once, before anything is dropped. It still holds for the loop below, because dropStale
  // leaves kept indexes and their expected triggers alone.
  const Present present = presentObjects(db);
  dropStale(db, present, wanted);
  int created = 0;
  for (const SearchIndex& index : wanted) {
    if (kept(present, index)) {
      // This also passes over an index whose build is under way with its build triggers in place,
      // so a sync does not start that build again.
      if (triggersInPlace(present, index)) continue;
    } else {
      db.exec(index.sql);
      ++created;
    }
    // A trigger missing for a while means writes the index did not see: it
    // is filled again over its table.
    for (const auto& [name, sql] : index.triggers) db.exec("DROP TRIGGER IF EXISTS " + q(name));
    startSearchBuild(db, index);
    // A new index counts as 4 objects, its table and three triggers; a kept one that only lost a
    // trigger counts as 3.
    created += static_cast<int>(index.triggers.size());
  }
  return created;
}

// The loop proves that each wanted object is there; the sizes then reveal leftovers. With two
// indexes wanted and three present, 3 != 2 asks for a sync.
bool syncSearchIndexesNeeded(base::Database& db, const std::vector<SearchIndex>& wanted) {
  const Present present = presentObjects(db);
  std::size_t wantedTriggers = 0;
  std::size_t builds = 0;
  for (const SearchIndex& index : wanted) {
    if (!kept(present, index) || !triggersInPlace(present, index)) return true;
    wantedTriggers += index.triggers.size();
    if (present.builds.contains(index.name)) ++builds;
  }
  return present.indexes.size() != wanted.size() || present.triggers.size() != wantedTriggers ||
         present.builds.size() != builds;
}

int syncSearchIndexes(base::Database& db, const AppModel& model) {
  return syncSearchIndexes(db, wantedSearchIndexes(db, model));
}

bool syncSearchIndexesNeeded(base::Database& db, const AppModel& model) {
  return syncSearchIndexesNeeded(db, wantedSearchIndexes(db, model));
}

bool settleSearchIndexes(base::Database& db, const AppModel& model) {
  if (db.inTransaction()) return false;
  try {
    std::vector<SearchIndex> wanted = wantedSearchIndexes(db, model);
    // Checked before a transaction is opened, so the usual case, with nothing to do, writes
    // nothing. syncSearchIndexes reads the present objects again inside the transaction.
    if (syncSearchIndexesNeeded(db, wanted)) {
      base::Transaction transaction(db);
      syncSearchIndexes(db, wanted);
      transaction.commit();
    }
    return true;
  } catch (const std::exception& error) {
    base::logger("corvanta.search")->warn("the text index stays as it was: {}", error.what());
    return false;
  }
}

// Found by the table they sit on and not by their names, which may still hold an earlier table
// name. The names are collected first so that the schema does not change while it is being read.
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
  // An index that is absent or differs is left without triggers here.
  if (found == present.end() || !sameStatement(found->second, index->sql)) return;
  for (const auto& [name, sql] : index->triggers) db.exec("DROP TRIGGER IF EXISTS " + q(name));
  startSearchBuild(db, *index);
}

namespace {

// "... SELECT <lead>id, col1, ... FROM <table> WHERE id IN (the ids of ?1,
// a JSON array) AND id <= ?2": the entries of the listed rows that were in
// the index when a bulk write began.
std::string listedRows(const SearchIndex& index, const std::string& lead) {
  // Ids above ?2 are not in the index yet. Taking one out would be a 'delete' of a row never
  // indexed, and putting one in would double it, since `_added` brings it in.
  return "SELECT " + lead + q("id") + ", " + listed(index.columns, "") + " FROM " +
         q(index.entity->name) + " WHERE " + q("id") +
         " IN (SELECT value FROM json_each(?1)) AND " + q("id") + " <= ?2 ORDER BY " + q("id");
}

// The ids 3 and 7 become "[3,7]". As one bound value the list can have any length while the
// prepared statement stays the same.
std::string idList(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

}  // namespace

std::unique_ptr<SearchIndexBulkWrite> SearchIndexBulkWrite::begin(base::Database& db,
                                                                  const Entity& entity) {
  std::optional<SearchIndex> index = readySearchIndex(db, entity);
  if (!index) return nullptr;
  // Left in place, the triggers would index each row a second time beside the set statements.
  for (const auto& [name, sql] : index->triggers) db.exec("DROP TRIGGER " + q(name));
  // An empty table gives 0, so rows with positive ids then count as added.
  const std::int64_t last =
      db.scalarInt("SELECT coalesce(max(" + q("id") + "), 0) FROM " + q(entity.name));
  return std::unique_ptr<SearchIndexBulkWrite>(
      new SearchIndexBulkWrite(db, std::move(*index), last));
}

// The statements are built from `_index`, as `index` has been moved from by then. This works
// because `_index` is declared before them and is therefore initialised first.
SearchIndexBulkWrite::SearchIndexBulkWrite(base::Database& db, SearchIndex index, std::int64_t last)
    : _db(db),
      _index(std::move(index)),
      _last(last),
      _out(db.prepare("INSERT INTO " + q(_index.name) + " (" + q(_index.name) + ", rowid, " +
                      listed(_index.columns, "") + ") " + listedRows(_index, "'delete', "))),
      _in(db.prepare("INSERT INTO " + q(_index.name) + " (rowid, " + listed(_index.columns, "") +
                     ") " + listedRows(_index, ""))),
      _added(db.prepare("INSERT INTO " + q(_index.name) + " (rowid, " + listed(_index.columns, "") +
                        ") SELECT " + q("id") + ", " + listed(_index.columns, "") + " FROM " +
                        q(_index.entity->name) + " WHERE " + q("id") + " > ? ORDER BY " +
                        q("id"))) {}

// Must run before the write: the statement reads the values from the table, and FTS5 needs them
// exactly as they were indexed.
void SearchIndexBulkWrite::changing(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  _out.bind(1, idList(ids)).bind(2, _last).exec();
}

void SearchIndexBulkWrite::changed(const std::vector<std::int64_t>& ids) {
  if (!ids.empty()) _in.bind(1, idList(ids)).bind(2, _last).exec();
  // Runs even without changed ids, for a part that only adds rows. If `_last` is 10 and the part
  // added 11 and 12, those two are indexed here and `_last` becomes 12, so a later part can change
  // row 11 like an older one.
  _added.bind(1, _last).exec();
  _last = _db.scalarInt("SELECT coalesce(max(" + q("id") + "), 0) FROM " + q(_index.entity->name));
}

// The lasting triggers return without a build, as the entries were kept in step. No `changed` may
// follow: rows written from here on are indexed by the triggers, and it would index them again.
void SearchIndexBulkWrite::finish() {
  for (const auto& [name, sql] : _index.triggers) _db.exec(sql);
}

// The search "ab_cdef" has the runs "ab", too short to use, and "cdef", so the answer is "cde" AND
// "def". Records may hold these trigrams apart from each other, so the result is a set of
// candidates and not of matches.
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
  // The end serves as one more boundary, so that starts[i + 1] exists for the last character too.
  starts.push_back(search.size());
  std::vector<std::string> terms;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    // The first byte is enough: both wildcards are ASCII, and UTF-8 never uses ASCII bytes inside
    // a longer character.
    const char c = search[starts[i]];
    if (c == '%' || c == '_') {
      runStart = i + 1;
      continue;
    }
    // The run's length up to and including this character. In "a%bcd" the run starts at 2, and
    // only at i = 4 does it reach 3, giving "bcd".
    if (i + 1 - runStart < kShortestRun) continue;
    // The three characters ending here: one trigram of the run.
    const std::size_t from = starts[i + 1 - kShortestRun];
    std::string term = "\"";
    // A quote inside an FTS5 string is written twice; a single one would end the term early.
    for (char b : search.substr(from, starts[i + 1] - from))
      term += b == '"' ? "\"\"" : std::string(1, b);
    term += '"';
    // A repeated trigram adds nothing to an AND: "aaaa" yields "aaa" twice and keeps one.
    if (std::find(terms.begin(), terms.end(), term) == terms.end())
      terms.push_back(std::move(term));
  }
  if (terms.empty()) return std::nullopt;
  std::string query;
  for (const std::string& term : terms) query += (query.empty() ? "" : " AND ") + term;
  return query;
}

}  // namespace corvanta::detail
