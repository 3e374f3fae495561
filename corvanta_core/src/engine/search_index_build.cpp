#include "engine/search_index_build.h"

#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "corvanta_core/sql_names.h"

namespace corvanta::detail {
namespace {

// Segments merged at a time. Eight rather than FTS5's four halves the
// merging over the index's life, each merge being larger.
constexpr int kMergeSegments = 8;

// FTS5's merging as it writes: `segments` at a time, or none for 0.
void setMerging(base::Database& db, const SearchIndex& index, int segments) {
  db.exec("INSERT INTO " + q(index.name) + " (" + q(index.name) + ", rank) VALUES ('automerge', " +
          std::to_string(segments) + ")");
}

// In the caller's transaction: a bounded step of merging the index's
// segments, about kSearchMergePages pages of them, where some level holds
// kMergeSegments or more (or a merge is under way). Answers whether there
// was any to do; FTS5 counts the pages it writes as changes, and a step
// with nothing to merge makes at most one.
bool mergeSome(base::Database& db, const SearchIndex& index) {
  const std::int64_t before = db.totalChanges();
  db.exec("INSERT INTO " + q(index.name) + " (" + q(index.name) + ", rank) VALUES ('merge', " +
          std::to_string(kSearchMergePages) + ")");
  return db.totalChanges() - before >= 2;
}

void makeTriggers(base::Database& db, const SchemaObjects& triggers) {
  for (const auto& [name, sql] : triggers) db.exec(sql);
}

void forgetBuild(base::Database& db, const std::string& index) {
  db.prepare("DELETE FROM _cv_search_builds WHERE name = ?").bind(1, index).exec();
}

// ", col1, col2, ..." quoted: what a chunk copies into the index beside the id.
std::string indexedColumns(const SearchIndex& index) {
  std::string out;
  for (const std::string& column : index.columns) out += ", " + q(column);
  return out;
}

// The table's ids above the mark, from the first: all of them when no
// chunk was filled yet.
std::string above(const std::optional<std::int64_t>& mark) {
  return mark ? " WHERE " + q("id") + " > " + std::to_string(*mark) : "";
}

bool rowsAbove(base::Database& db, const std::string& table, std::int64_t mark) {
  return db.scalarInt("SELECT EXISTS (SELECT 1 FROM " + table + above(mark) + ")") != 0;
}

// Fills the chunk of rows above the mark into the index, in the caller's
// transaction; when it was the last, gives the index its lasting triggers
// and forgets the build, else moves the mark to the chunk's last id.
void fillChunk(base::Database& db, const SearchIndex& index,
               const std::optional<std::int64_t>& mark) {
  const std::string table = q(index.entity->name);
  base::Statement chunk = db.prepare("SELECT max(" + q("id") + "), count(*) FROM (SELECT " +
                                     q("id") + " FROM " + table + above(mark) + " ORDER BY " +
                                     q("id") + " LIMIT " + std::to_string(kSearchBuildChunk) + ")");
  chunk.step();
  const std::int64_t rows = chunk.getInt(1);
  const std::optional<std::int64_t> last =
      rows > 0 ? std::optional<std::int64_t>(chunk.getInt(0)) : std::nullopt;
  if (last) {
    const std::string upTo =
        (mark ? " AND " : " WHERE ") + q("id") + " <= " + std::to_string(*last);
    db.exec("INSERT INTO " + q(index.name) + " (rowid" + indexedColumns(index) + ") SELECT " +
            q("id") + indexedColumns(index) + " FROM " + table + above(mark) + upTo + " ORDER BY " +
            q("id"));
  }
  if (rows < kSearchBuildChunk || !rowsAbove(db, table, *last)) {
    for (const auto& [name, sql] : index.triggers) db.exec("DROP TRIGGER IF EXISTS " + q(name));
    makeTriggers(db, index.triggers);
    // From here on the triggers' few rows at a time merge as they write.
    setMerging(db, index, kMergeSegments);
    forgetBuild(db, index.name);
    return;
  }
  db.prepare("UPDATE _cv_search_builds SET done_through = ? WHERE name = ?")
      .bind(1, *last)
      .bind(2, index.name)
      .exec();
}

const SearchIndex* findIndex(const std::vector<SearchIndex>& wanted, const std::string& name) {
  for (const SearchIndex& index : wanted) {
    if (index.name == name) return &index;
  }
  return nullptr;
}

}  // namespace

void startSearchBuild(base::Database& db, const SearchIndex& index) {
  const std::int64_t rows =
      db.scalarInt("SELECT count(*) FROM (SELECT 1 FROM " + q(index.entity->name) + " LIMIT " +
                   std::to_string(kSearchBuildChunk + 1) + ")");
  if (rows <= kSearchBuildChunk) {
    db.exec("INSERT INTO " + q(index.name) + " (" + q(index.name) + ") VALUES ('rebuild')");
    makeTriggers(db, index.triggers);
    forgetBuild(db, index.name);
    return;
  }
  db.exec("INSERT INTO " + q(index.name) + " (" + q(index.name) + ") VALUES ('delete-all')");
  // Each chunk adds a segment to the index. Merged as FTS5 writes, the
  // merge would fall on the chunk that tips a level over; the build
  // merges in turns of their own instead (mergeSome), eight segments at a
  // time.
  setMerging(db, index, 0);
  db.exec("INSERT INTO " + q(index.name) + " (" + q(index.name) + ", rank) VALUES ('usermerge', " +
          std::to_string(kMergeSegments) + ")");
  db.prepare("INSERT OR REPLACE INTO _cv_search_builds (name, done_through) VALUES (?, NULL)")
      .bind(1, index.name)
      .exec();
  makeTriggers(db, index.buildTriggers);
}

bool searchBuildRecorded(base::Database& db, const std::string& index) {
  base::Statement query = db.prepare("SELECT 1 FROM _cv_search_builds WHERE name = ?");
  query.bind(1, index);
  return query.step();
}

bool advanceSearchBuilds(base::Database& db, const AppModel& model) {
  if (db.inTransaction()) return false;
  try {
    const std::vector<SearchIndex> wanted = wantedSearchIndexes(db, model);
    if (syncSearchIndexesNeeded(db, wanted)) {
      settleSearchIndexes(db, model);
      if (syncSearchIndexesNeeded(db, wanted)) return false;
    }
    base::Transaction transaction(db);
    base::Statement next =
        db.prepare("SELECT name, done_through FROM _cv_search_builds ORDER BY name LIMIT 1");
    if (!next.step()) return false;
    const std::string name = next.getText(0);
    const std::optional<std::int64_t> mark =
        next.isNull(1) ? std::nullopt : std::optional<std::int64_t>(next.getInt(1));
    next.reset();
    // In step with the model (above), every build is of a wanted index.
    const SearchIndex* index = findIndex(wanted, name);
    if (index == nullptr) return false;
    // A turn merges while there is merging to do, else fills a chunk.
    if (!mergeSome(db, *index)) fillChunk(db, *index, mark);
    transaction.commit();
    return db.scalarInt("SELECT EXISTS (SELECT 1 FROM _cv_search_builds)") != 0;
  } catch (const std::exception& error) {
    base::logger("corvanta.search")->warn("the text index build waits: {}", error.what());
    return false;
  }
}

}  // namespace corvanta::detail
