#include "records/record_inserter.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "base/check.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "engine/search_index.h"
#include "records/row_reader.h"
#include "records/write_statement.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The row's lasting identity and its time stamps are written with the row,
// as Records::save has them written: the stamps' two columns take the first
// parameter, the identity the second.
std::string insertSql(const Entity& entity, const std::vector<const Field*>& fields, bool uid) {
  std::string names = q("created_at") + ", " + q("updated_at");
  std::string marks = "?1, ?1";
  if (uid) {
    names += ", " + q("_uid");
    marks += ", ?2";
  }
  for (const Field* field : fields) {
    names += ", " + q(columnOf(*field));
    marks += ", ?";
  }
  return "INSERT INTO " + q(entity.name) + " (" + names + ") VALUES (" + marks + ")";
}

// Writes `value` in decimal with at least `width` digits.
void appendPadded(std::string& out, std::int64_t value, int width) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || count < width);
  while (count > 0) out += digits[--count];
}

}  // namespace

void writeRandomUid(std::string& uid) {
  unsigned char bytes[16];
  sqlite3_randomness(sizeof bytes, bytes);
  constexpr char kHex[] = "0123456789abcdef";
  uid.resize(2 * sizeof bytes);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    uid[2 * i] = kHex[bytes[i] >> 4];
    uid[2 * i + 1] = kHex[bytes[i] & 0xf];
  }
}

const std::string& RowStamps::toSecond(Second& second, base::WallTime time) {
  const std::int64_t at = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  if (at != second.second) {
    second.second = at;
    second.text = base::formatUtc(time, "%Y-%m-%dT%H:%M:%S");
  }
  return second.text;
}

const std::string& RowStamps::created() {
  using namespace std::chrono;
  const base::WallTime now = base::SystemClock().now();
  const std::int64_t millis = duration_cast<milliseconds>(now - floor<seconds>(now)).count();
  _created = toSecond(_createdSecond, now);
  _created += '.';
  appendPadded(_created, millis, 3);
  _created += 'Z';
  return _created;
}

const std::string& RowStamps::event(base::WallTime time) {
  using namespace std::chrono;
  const std::int64_t micros = duration_cast<microseconds>(time - floor<seconds>(time)).count();
  _event = toSecond(_eventSecond, time);
  _event += '.';
  appendPadded(_event, micros / 1000, 3);
  if (micros % 1000 != 0) appendPadded(_event, micros % 1000, 3);
  _event += 'Z';
  return _event;
}

bool RecordInserter::fits(Records& records, const Entity& entity) {
  if (entity.kind == EntityKind::Line || !entity.rules.empty()) return false;
  for (const Field& field : entity.fields) {
    if (placeOf(field) == Place::Join) return false;
  }
  return records.reverseRules(entity).empty();
}

RecordInserter::RecordInserter(Records& records, const Entity& entity, Table table)
    : _records(records),
      _entity(entity),
      _check(entity, records._zone),
      _insert([&] {
        const bool uid = records.hasUidColumn(entity);
        _leading = uid ? 2 : 1;
        if (uid && table == Table::MadeEmpty) {
          setAsideUidKeepers(AppAccess::db(records.app()), entity);
          _setAside = true;
        }
        // The text index is built over the filled table in one pass, far
        // cheaper than its triggers run for each row.
        if (table == Table::MadeEmpty) {
          setAsideSearchTriggers(AppAccess::db(records.app()), entity.name);
          _searchSetAside = true;
          _eventsAtFinish = true;
        }
        for (const Field& field : entity.fields) {
          if (field.type == FieldType::Status && _status == nullptr) {
            _status = &field;
            _statusBind = _fields.size() + _leading;
          }
          if (hasColumn(field)) _fields.push_back(&field);
        }
        return AppAccess::db(records.app()).prepare(insertSql(entity, _fields, uid));
      }()),
      _event(AppAccess::db(records.app())
                 .prepare("INSERT INTO _cv_events (ts, entity, record, event, state, actor, "
                          "fires, depth, chain) VALUES (?, ?, ?, 'created', ?, ?, ?, ?, "
                          "nullif(?, ''))")) {
  // What every event of these records shares is bound once: a statement
  // keeps its bindings across its runs.
  _event.bind(2, entity.name)
      .bind(5, records._actor)
      .bind(6, records._fires ? 1 : 0)
      .bind(7, records._depth)
      .bind(8, records._chain);
  _binds.reserve(_fields.size() + _leading);
  _nextNumbers.resize(_fields.size());
}

void RecordInserter::finish() {
  if (_eventsAtFinish) writeCreatedEvents();
  _eventsAtFinish = false;
  if (_setAside) restoreUidKeepers(AppAccess::db(_records.app()), _entity);
  _setAside = false;
  if (_searchSetAside) restoreSearchTriggers(AppAccess::db(_records.app()), _entity);
  _searchSetAside = false;
}

void RecordInserter::writeCreatedEvents() {
  // Every row of a table made empty is one this inserter wrote: their
  // events go in one statement, in the rows' order, at the time of the
  // writing. The state is the column's value, as stateOf reads it back.
  const std::string state = _status != nullptr ? q(columnOf(*_status)) : "NULL";
  AppAccess::db(_records.app())
      .prepare(
          "INSERT INTO _cv_events (ts, entity, record, event, state, actor, fires, depth, chain) "
          "SELECT ?, ?, " +
          q("id") + ", 'created', " + state + ", ?, ?, ?, nullif(?, '') FROM " + q(_entity.name) +
          " ORDER BY " + q("id"))
      .bind(1, _stamps.event(_records.app().clock().now()))
      .bind(2, _entity.name)
      .bind(3, _records._actor)
      .bind(4, _records._fires ? 1 : 0)
      .bind(5, _records._depth)
      .bind(6, _records._chain)
      .exec();
}

void RecordInserter::countNumbers() {
  for (std::size_t f = 0; f < _fields.size(); ++f) {
    if (_fields[f]->type != FieldType::AutoNumber) continue;
    const auto* written = std::get_if<std::int64_t>(&_binds[f + _leading]);
    _nextNumbers[f].wrote(written != nullptr ? std::optional(*written) : std::nullopt);
  }
}

std::optional<std::string> RecordInserter::stateOf(std::int64_t id) const {
  if (_status == nullptr) return std::nullopt;
  const base::SqlValue& bound = _binds[_statusBind];
  if (std::holds_alternative<base::Null>(bound)) return std::nullopt;
  // A state stored as text reads back as the text bound; any other value
  // is read back as the column holds it.
  if (const auto* text = std::get_if<std::string>(&bound)) return *text;
  return _records.stateOf(_entity, *_status, id);
}

std::int64_t RecordInserter::next(const Field& field) {
  const auto slot = std::find(_fields.begin(), _fields.end(), &field) - _fields.begin();
  return _nextNumbers[static_cast<std::size_t>(slot)].take(_records, _entity, field);
}

std::optional<std::size_t> RecordInserter::slotOf(std::string_view field) const {
  for (std::size_t f = 0; f < _fields.size(); ++f) {
    if (_fields[f]->name == field) return f;
  }
  return std::nullopt;
}

std::int64_t RecordInserter::insert(Json values) {
  _row.assign(_fields.size(), Json());
  for (std::size_t f = 0; f < _fields.size() && values.is_object(); ++f) {
    const auto found = values.find(_fields[f]->name);
    if (found != values.end()) _row[f] = std::move(*found);
  }
  return insertRow(_row);
}

std::int64_t RecordInserter::insertRow(std::vector<Json>& row) {
  CHECK(row.size() == _fields.size(), "a row of {} values for {} fields", row.size(),
        _fields.size());
  _check.clear();
  // The leading binds keep their texts' room from the row before.
  _binds.resize(_leading);
  for (std::size_t f = 0; f < _fields.size(); ++f) {
    std::optional<Json> value = _check.settle(*_fields[f], std::move(row[f]), true, this);
    // A value left out is refused, and so is the row; it holds its place.
    _binds.push_back(value ? sqlValueOf(std::move(*value)) : base::SqlValue(base::Null{}));
  }
  _check.raise();
  _binds.front() = _stamps.created();
  if (_leading == 2) {
    if (!std::holds_alternative<std::string>(_binds[1])) _binds[1] = std::string();
    writeRandomUid(std::get<std::string>(_binds[1]));
  }
  execWriteUncopied(_insert, _binds);
  countNumbers();
  const std::int64_t id = AppAccess::db(_records.app()).lastInsertRowId();
  if (_eventsAtFinish) return id;
  // The event's time is bound without a copy and let go once written.
  _event.bindUncopied(1, _stamps.event(_records.app().clock().now()))
      .bind(3, id)
      .bind(4, stateOf(id));
  try {
    _event.exec();
  } catch (...) {
    _event.bind(1, base::Null{});
    throw;
  }
  _event.bind(1, base::Null{});
  return id;
}

}  // namespace corvanta::detail
