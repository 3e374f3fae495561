#pragma once
// Building a text index (engine/search_index.h) over a large table without
// holding the writer: the index of a table of at most kSearchBuildChunk rows
// is filled at once; a larger one is filled afterwards, kSearchBuildChunk
// rows in id order per short transaction (advanceSearchBuilds, called on the
// writer's idle turns), and only then takes its lasting triggers. Between
// the chunks, turns of their own merge the chunks' segments, a bounded
// step each, so that no turn pays for a whole merge.
//
// A build under way is kept in the engine's table _cv_search_builds: one row
// per index, `done_through` the highest id filled so far (NULL before the
// first chunk). Every row at or below the mark is in the index; none above
// it is. Its triggers, the "build" triggers of SearchIndex, keep the rows
// below the mark in step and leave the others to the build, so a row the
// index never saw is never deleted from it. A search does not use an index
// while its build is recorded (readySearchIndex), so it scans with LIKE. An
// app closed mid-build carries on from the mark when it opens again; a model
// change makes the index anew (and its build starts over) or drops it with
// its build row (syncSearchIndexes).
//
// Threading: the GUI thread.

#include <cstdint>

#include "base/sqlite.h"
#include "corvanta_core/model.h"
#include "engine/search_index.h"

namespace corvanta::detail {

inline constexpr std::int64_t kSearchBuildChunk = 1000;
// The pages of the index one turn's merge step writes: some milliseconds,
// about what a chunk takes. A step ends only between two terms, so one that
// meets a term found in most rows of a large index takes longer.
inline constexpr int kSearchMergePages = 64;

// In the caller's transaction, with the index made as wanted and its
// triggers dropped: fills the index over a small table and makes its
// lasting triggers, or empties it and records a build from the table's
// first row with the build triggers.
void startSearchBuild(base::Database& db, const SearchIndex& index);

// Whether the index has a build under way.
bool searchBuildRecorded(base::Database& db, const std::string& index);

// Outside any transaction: in a transaction of its own, a merge step of one
// build under way, or when its segments need none, its next chunk; when the
// table has no row left above the mark, gives the index its lasting
// triggers and forgets the build. A build
// the model no longer wants is settled first (settleSearchIndexes). Answers
// whether a build remains; a failure is logged and answers false, leaving
// the build where it was for the next call.
bool advanceSearchBuilds(base::Database& db, const AppModel& model);

}  // namespace corvanta::detail
