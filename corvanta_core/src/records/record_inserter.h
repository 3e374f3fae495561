#pragma once
// RecordInserter: new records of one entity saved one after another as
// Records::save saves a new record of values alone (no lines), with the same
// checks, refusals, time stamps and "created" events, through one prepared
// insert and one prepared event write, for imports of many rows. Only for
// entities whose records no rule checks and that have no many-links
// (`fits`); the caller's transaction holds the rows, and while the inserter
// lives nothing else writes rows of the entity.
//
// Threading: the GUI thread, as the Records it writes through.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"
#include "records/next_number.h"
#include "records/value_check.h"

namespace corvanta::detail {

// Writes a new record identity into `uid`: 32 lower-case hexadecimal digits
// of 16 bytes from SQLite's random source, as lower(hex(randomblob(16)))
// gives them.
void writeRandomUid(std::string& uid);

// The time stamps of rows written one after another; the date and time to
// the second are formatted once for all the stamps made within that second.
class RowStamps {
 public:
  // The text SQLite's strftime('%Y-%m-%dT%H:%M:%fZ', 'now') gives, the
  // default of a record's created_at and updated_at: the system clock's UTC
  // time to the millisecond.
  const std::string& created();
  // The text CorvantaApp::ts gives for the instant: UTC to the millisecond,
  // with the microseconds when there are any.
  const std::string& event(base::WallTime time);

 private:
  struct Second {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::string text;
  };
  // The instant's date and time to the second, kept in `second`.
  static const std::string& toSecond(Second& second, base::WallTime time);

  Second _createdSecond;
  Second _eventSecond;
  std::string _created;
  std::string _event;
};

class RecordInserter final : private AutoNumbers {
 public:
  // Whether new records of the entity can be saved this way.
  static bool fits(Records& records, const Entity& entity);

  // Where the records go. Into a table made empty in the caller's
  // transaction, the index and trigger that keep the rows' `_uid` are set
  // aside until finish() builds them over all the rows at once, and
  // finish() writes the rows' "created" events, all in one statement.
  enum class Table { Any, MadeEmpty };

  // `records` and `entity` must outlive the inserter.
  RecordInserter(Records& records, const Entity& entity, Table table = Table::Any);

  // After the last insert and before the caller's transaction commits:
  // builds what the constructor set aside. SQLite errors pass up.
  void finish();

  // Saves one new record of `values` (taken over: their texts move into the
  // row) and answers its id. Throws RecordError for a refused record, which
  // leaves nothing written; a failing database passes on as
  // base::SqliteError.
  std::int64_t insert(base::Json values);

  // The values of a record by place instead of by name: one slot per field
  // with a column of its own, null where the record has no value.
  std::size_t slotCount() const { return _fields.size(); }
  // The slot of the field, if it has one.
  std::optional<std::size_t> slotOf(std::string_view field) const;
  // insert() of the values in `row` (slotCount() of them), which are taken
  // over and left null.
  std::int64_t insertRow(std::vector<base::Json>& row);

 private:
  // The next number of an auto-number field of a row given none.
  std::int64_t next(const Field& field) override;
  // After a row is written: moves each auto-number field's next number on
  // past the one written.
  void countNumbers();
  // The "created" event of every row of the table made empty.
  void writeCreatedEvents();
  // The new record's state as the event records it.
  std::optional<std::string> stateOf(std::int64_t id) const;

  Records& _records;
  const Entity& _entity;
  ValueCheck _check;
  std::vector<const Field*> _fields;
  const Field* _status = nullptr;
  bool _setAside = false;
  bool _searchSetAside = false;
  bool _eventsAtFinish = false;
  // Binds ahead of the fields' values: the time stamp, and the identity
  // where the table keeps one.
  std::size_t _leading = 1;
  // Where the status field's value stands in _binds.
  std::size_t _statusBind = 0;
  // Per field of _fields: the next number of an auto-number field.
  std::vector<NextNumber> _nextNumbers;
  base::Statement _insert;
  base::Statement _event;
  std::vector<base::SqlValue> _binds;
  // The slots insert() fills by name.
  std::vector<base::Json> _row;
  RowStamps _stamps;
};

}  // namespace corvanta::detail
