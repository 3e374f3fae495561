#pragma once
// The engine's text index of an entity's searched values: an external
// content FTS5 table "cv_fts_<entity>" over the entity's table, trigram
// tokenized and case-folded, holding which records hold each trigram
// (detail=none: no positions, which keeps it small and quick to build), kept
// in step by the triggers
// "cv_tr_<entity>__fts_insert", "__fts_delete" and "__fts_update". A search
// of three or more characters takes its candidates from the index and
// confirms each with the LIKE conditions it always used, so its results are
// those of the LIKE scan (the index folds more than LIKE does, never less).
//
// An index is filled over its table again whenever it or one of its
// triggers is made anew: a trigger missing for a while means writes the
// index did not see. A small table is filled at once; a large one in chunks
// on the writer's idle turns, and searches scan until it is complete
// (engine/search_index_build.h). Only objects whose names begin "cv_fts_" or
// "cv_tr_<table>__fts_", and the rows of _cv_search_builds, are read,
// dropped or created here.
//
// Indexes are made, changed and dropped only after a commit, in a
// transaction of their own (settleSearchIndexes), never under an
// operation's savepoint: SQLite fails the commit of a transaction in which
// an FTS5 table was made, written and then rolled back to a savepoint. An
// operation that changes the model leaves the index as it was (its triggers
// still read columns the table has, or were set aside), so until the
// settling a search may scan with LIKE alone.
//
// Threading: the GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/model.h"

namespace corvanta::detail {

// The SQL condition on the schema table's `name` that holds for the index
// triggers and no other object.
const std::string& searchTriggerCondition();

// Whether a search looks in the field's own values.
bool isSearchedField(const Field& field);

// The wanted index of one entity: its name, CREATE statement and triggers.
struct SearchIndex {
  const Entity* entity = nullptr;
  std::string name;
  std::string sql;
  SchemaObjects triggers;
  // The same triggers while a build is under way, by the same names.
  SchemaObjects buildTriggers;
  // The indexed columns, unquoted, in field order.
  std::vector<std::string> columns;
};

// The index the entity's table wants: none when no field is searched, when
// a searched column is missing from the table, or when a column's name is
// one FTS5 keeps for itself ("rank", "rowid").
std::optional<SearchIndex> wantedSearchIndex(base::Database& db, const Entity& entity);
std::vector<SearchIndex> wantedSearchIndexes(base::Database& db, const AppModel& model);

// The entity's index when it is present as wanted, with its lasting
// triggers and no build under way, so a search may take candidates from it.
std::optional<SearchIndex> readySearchIndex(base::Database& db, const Entity& entity);

// Outside any transaction: brings the indexes in step with the model in a
// transaction of its own when they are not (the large ones left to build on
// idle turns), and answers true. Inside a transaction it does nothing and
// answers false. A failure is logged, answers false and leaves the indexes
// as they were: searches scan until the next settling or the next open.
// The log a large write left is cut on the idle turns too
// (CorvantaApp::idleTurn).
bool settleSearchIndexes(base::Database& db, const AppModel& model);

// In the caller's transaction, which began with no FTS5 table made in it:
// brings the indexes and their triggers to `wanted`: drops stale ones,
// creates the missing ones and builds each index whose table or triggers
// were made anew (startSearchBuild), and forgets the builds of the indexes
// dropped. The triggers of archived tables are dropped (an archived table
// keeps no text index). Answers the number of objects created.
int syncSearchIndexes(base::Database& db, const std::vector<SearchIndex>& wanted);
bool syncSearchIndexesNeeded(base::Database& db, const std::vector<SearchIndex>& wanted);
// The same for the indexes the model's entities want.
int syncSearchIndexes(base::Database& db, const AppModel& model);
bool syncSearchIndexesNeeded(base::Database& db, const AppModel& model);

// Drops the text index triggers on the table (its present name), before a
// statement they would stand in the way of (dropping a column they read) or
// a bulk fill; the next sync, or restoreSearchTriggers, makes them again and
// builds the index over the table.
void setAsideSearchTriggers(base::Database& db, const std::string& table);
// Fills the entity's index over its table again and makes its triggers
// (startSearchBuild), when the index is present as the entity wants it;
// else leaves the making to the settling after the commit.
void restoreSearchTriggers(base::Database& db, const Entity& entity);

// Keeps an entity's ready text index in step with a bulk write of its rows
// (an import) set by set, in place of its triggers run for each row: made in
// the caller's transaction, it sets the triggers aside; for each part of the
// rows, the old entries of the rows it changes go out before (`changing`),
// and their new entries and those of the rows it added come in after
// (`changed`), each in one statement, so that no single statement grows with
// the whole write. finish() makes the triggers again, in the same
// transaction. Rolling the transaction back takes all of it back, triggers
// included. Nothing when the index is not ready (a build under way keeps its
// own triggers). Only the writer's rows may change meanwhile: every row
// added is above the table's last id, and a row added by one part may be
// changed by a later one.
class SearchIndexBulkWrite {
 public:
  // The upkeep of the entity's index, or none when it has no ready one.
  // `entity` must outlive it.
  static std::unique_ptr<SearchIndexBulkWrite> begin(base::Database& db, const Entity& entity);
  // Before the rows of these ids change: their entries go out.
  void changing(const std::vector<std::int64_t>& ids);
  // After the rows of these ids changed (or were refused and kept their
  // values): their entries come back in, with those of the rows added since
  // the last call.
  void changed(const std::vector<std::int64_t>& ids);
  // After the last part: the triggers back.
  void finish();

 private:
  SearchIndexBulkWrite(base::Database& db, SearchIndex index, std::int64_t last);

  base::Database& _db;
  SearchIndex _index;
  // The last id of the rows in the index: the table's last when the write
  // began, then that of the rows added as far as `changed`.
  std::int64_t _last;
  base::Statement _out;
  base::Statement _in;
  base::Statement _added;
};

// The FTS5 query that every record a LIKE pattern "%<search>%" matches also
// matches: each trigram of the pattern's literal runs between its wildcards
// ("%", "_"), a quoted term, joined by AND. None when no run has three
// characters, or the search is not UTF-8: the index cannot narrow it.
std::optional<std::string> searchIndexQuery(std::string_view search);

}  // namespace corvanta::detail
