#pragma once
// Record identity and the engine's own indexes and triggers on the record
// tables. Every entity table carries a `_uid` TEXT column, filled by the
// trigger "cv_tr_<entity>___uid" after each insert that left it NULL and kept
// unique by "cv_ix_<entity>___uid"; line order, single links and many links
// get "cv_ix_" indexes. Only objects whose names begin "cv_ix_" or "cv_tr_"
// are ever read, dropped or created here, less the text index's triggers,
// which syncSearchIndexes keeps.
//
// Threading: the GUI thread; callers hold the write transaction.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/model.h"

namespace corvanta {

// Name and CREATE statement, in order; a later entry of the same name
// replaces the earlier statement.
using SchemaObjects = std::vector<std::pair<std::string, std::string>>;

SchemaObjects wantedIndexes(const AppModel& model);
SchemaObjects wantedTriggers(const AppModel& model);

// The present objects of the type ("index" or "trigger") whose names begin
// with the prefix, as the schema table lists them; objects of archived tables
// ("_arch_...") are left out: they stay with their table until a restore
// brings it back, or until a live table wants their name.
SchemaObjects presentObjects(base::Database& db, const std::string& type,
                             const std::string& prefix);
SchemaObjects presentIndexes(base::Database& db);

// Whether two statements are the same once white space, quotes, backticks
// and square brackets are removed and letters lower-cased; a missing
// statement is never the same as anything.
bool sameStatement(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The entities whose table has no `_uid` column, in model order.
std::vector<const Entity*> entitiesWithoutUid(base::Database& db, const AppModel& model);

// Brings `_uid` columns, indexes and triggers in step with the model and
// answers how many indexes and triggers it created. SQLite errors pass up.
int syncIndexes(base::Database& db, const AppModel& model);

// Whether syncIndexes would change anything; only reads.
bool syncIndexesNeeded(base::Database& db, const AppModel& model);

// For many rows written at once into a table made in the caller's
// transaction: setAsideUidKeepers drops the entity's `_uid` index and
// trigger, and restoreUidKeepers builds them again over the filled table, one
// sort of the finished column in place of an index insert and a trigger run
// per row. Every row written in between must carry its `_uid`. SQLite errors
// pass up (a repeated `_uid` as a constraint error); a rollback of the
// caller's transaction brings the objects back as they were.
void setAsideUidKeepers(base::Database& db, const Entity& entity);
void restoreUidKeepers(base::Database& db, const Entity& entity);

}  // namespace corvanta
