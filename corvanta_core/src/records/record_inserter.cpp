#include "records/record_inserter.h"

#include <fmt/format.h>

#include <chrono>
#include <iterator>

#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "outline/text_helpers.h"
#include "records/group_labels.h"
#include "records/row_reader.h"
#include "records/write_statement.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The row's lasting identity and its time stamps are written with the row,
// as Records::save has them written: the stamps' two columns take the first
// parameter.
std::string insertSql(const Entity& entity, const std::vector<const Field*>& fields, bool uid) {
  std::string names = q("created_at") + ", " + q("updated_at");
  std::string marks = "?1, ?1";
  if (uid) {
    names += ", " + q("_uid");
    marks += ", lower(hex(randomblob(16)))";
  }
  for (const Field* field : fields) {
    names += ", " + q(columnOf(*field));
    marks += ", ?";
  }
  return "INSERT INTO " + q(entity.name) + " (" + names + ") VALUES (" + marks + ")";
}

}  // namespace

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
  const std::int64_t millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  _created = toSecond(_createdSecond, now);
  fmt::format_to(std::back_inserter(_created), ".{:03}Z", millis);
  return _created;
}

const std::string& RowStamps::event(base::WallTime time) {
  using namespace std::chrono;
  const std::int64_t micros =
      duration_cast<microseconds>(time.time_since_epoch()).count() % 1000000;
  _event = toSecond(_eventSecond, time);
  fmt::format_to(std::back_inserter(_event), ".{:03}", micros / 1000);
  if (micros % 1000 != 0) fmt::format_to(std::back_inserter(_event), "{:03}", micros % 1000);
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
      _insert([&] {
        const bool uid = records.hasUidColumn(entity);
        if (uid && table == Table::MadeEmpty) {
          setAsideUidKeepers(AppAccess::db(records.app()), entity);
          _setAside = true;
        }
        for (const Field& field : entity.fields) {
          if (field.type == FieldType::Status && _status == nullptr) {
            _status = &field;
            _statusBind = _fields.size() + 1;
          }
          if (hasColumn(field)) _fields.push_back(&field);
        }
        return AppAccess::db(records.app()).prepare(insertSql(entity, _fields, uid));
      }()),
      _event(AppAccess::db(records.app())
                 .prepare("INSERT INTO _cv_events (ts, entity, record, event, state, actor, "
                          "fires, depth) VALUES (?, ?, ?, 'created', ?, ?, ?, ?)")) {
  // What every event of these records shares is bound once: a statement
  // keeps its bindings across its runs.
  _event.bind(2, entity.name)
      .bind(5, records._actor)
      .bind(6, records._fires ? 1 : 0)
      .bind(7, records._depth);
  _binds.reserve(_fields.size() + 1);
  _nextNumbers.resize(_fields.size());
}

void RecordInserter::finish() {
  if (!_setAside) return;
  restoreUidKeepers(AppAccess::db(_records.app()), _entity);
  _setAside = false;
}

void RecordInserter::countNumbers() {
  for (std::size_t f = 0; f < _fields.size(); ++f) {
    std::optional<std::int64_t>& next = _nextNumbers[f];
    if (!next) continue;
    // A number given with the row leaves the table's highest to be read
    // again.
    const auto* written = std::get_if<std::int64_t>(&_binds[f + 1]);
    if (written != nullptr && *written == *next) {
      ++*next;
    } else {
      next.reset();
    }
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

std::int64_t RecordInserter::insert(const Json& values) {
  std::vector<std::string> problems, refused, missingLabels, missingNames;
  _binds.clear();
  _binds.emplace_back(base::Null{});
  static const Json kMissing;
  for (std::size_t f = 0; f < _fields.size(); ++f) {
    const Field* field = _fields[f];
    const auto found = values.is_object() ? values.find(field->name) : values.end();
    const Json& given = values.is_object() && found != values.end() ? *found : kMissing;
    Json value;
    if (field->type == FieldType::AutoNumber) {
      // The table's highest number is read once, not again for every row.
      std::optional<std::int64_t>& next = _nextNumbers[f];
      if (given.is_null() && !next) next = _records.nextNumber(_entity, *field);
      value = given.is_null() ? Json(*next) : given;
    } else if (field->type == FieldType::Status) {
      const bool first = given.is_null() && _entity.states && !_entity.states->order.empty();
      value = first ? Json(_entity.states->order.front()) : given;
      // Without a flow any text is a state.
      if (!value.is_null() && _entity.states && !isFlowState(*_entity.states, textForm(value))) {
        problems.push_back(fieldLabel(*field) + ": \"" + textForm(value) + "\" is not a state");
        _binds.emplace_back(base::Null{});
        continue;
      }
    } else {
      try {
        value = coerce(*field, given, _records._zone);
      } catch (const FormatRefusal& refusal) {
        problems.push_back(fieldLabel(*field) + ": " + refusal.reason());
        refused.push_back(field->name);
        _binds.emplace_back(base::Null{});
        continue;
      }
    }
    if (value.is_null() && field->required) {
      missingLabels.push_back(fieldLabel(*field));
      missingNames.push_back(field->name);
    }
    _binds.push_back(sqlValueOf(std::move(value)));
  }
  if (!problems.empty()) throw RecordError(join(problems, ". "), refused);
  if (!missingLabels.empty())
    throw RecordError("Required: " + join(missingLabels, ", "), missingNames);
  _binds.front() = _stamps.created();
  execWrite(_insert, _binds);
  countNumbers();
  const std::int64_t id = AppAccess::db(_records.app()).lastInsertRowId();
  _event.bind(1, _stamps.event(_records.app().clock().now()))
      .bind(3, id)
      .bind(4, stateOf(id))
      .exec();
  return id;
}

}  // namespace corvanta::detail
