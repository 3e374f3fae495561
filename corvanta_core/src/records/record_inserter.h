#pragma once
// RecordInserter: new records of one entity saved one after another as
// Records::save saves a new record of values alone (no lines), with the same
// checks, refusals and "created" events, through one prepared insert, for
// imports of many rows. Only for entities whose records no rule checks and
// that have no many-links (`fits`); the caller's transaction holds the rows.
//
// Threading: the engine's thread, as the Records it writes through.

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

class RecordInserter {
 public:
  // Whether new records of the entity can be saved this way.
  static bool fits(Records& records, const Entity& entity);

  // `records` and `entity` must outlive the inserter.
  RecordInserter(Records& records, const Entity& entity);

  // Saves one new record and answers its id. Throws RecordError for a
  // refused record, which leaves nothing written; a failing database passes
  // on as base::SqliteError.
  std::int64_t insert(const base::Json& values);

 private:
  Records& _records;
  const Entity& _entity;
  std::vector<const Field*> _fields;
  const Field* _status = nullptr;
  base::Statement _insert;
  std::vector<base::SqlValue> _binds;
};

}  // namespace corvanta::detail
