#include "records/record_inserter.h"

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

std::string insertSql(const Entity& entity, const std::vector<const Field*>& fields, bool uid) {
  // The row's lasting identity is written with the row, as Records::save
  // writes it.
  std::string names = uid ? q("_uid") : "";
  std::string marks = uid ? "lower(hex(randomblob(16)))" : "";
  for (const Field* field : fields) {
    names += (names.empty() ? "" : ", ") + q(columnOf(*field));
    marks += marks.empty() ? "?" : ", ?";
  }
  if (names.empty()) return "INSERT INTO " + q(entity.name) + " DEFAULT VALUES";
  return "INSERT INTO " + q(entity.name) + " (" + names + ") VALUES (" + marks + ")";
}

}  // namespace

bool RecordInserter::fits(Records& records, const Entity& entity) {
  if (entity.kind == EntityKind::Line || !entity.rules.empty()) return false;
  for (const Field& field : entity.fields) {
    if (placeOf(field) == Place::Join) return false;
  }
  return records.reverseRules(entity).empty();
}

RecordInserter::RecordInserter(Records& records, const Entity& entity)
    : _records(records), _entity(entity), _insert([&] {
        for (const Field& field : entity.fields) {
          if (hasColumn(field)) _fields.push_back(&field);
          if (field.type == FieldType::Status && _status == nullptr) _status = &field;
        }
        return AppAccess::db(records.app())
            .prepare(insertSql(entity, _fields, records.hasUidColumn(entity)));
      }()) {
  _binds.reserve(_fields.size());
}

std::int64_t RecordInserter::insert(const Json& values) {
  std::vector<std::string> problems, refused, missingLabels, missingNames;
  _binds.clear();
  for (const Field* field : _fields) {
    const auto given = values.is_object() ? values.find(field->name) : values.end();
    Json value = values.is_object() && given != values.end() ? *given : Json();
    if (field->type == FieldType::AutoNumber) {
      if (value.is_null()) value = _records.nextNumber(_entity, *field);
    } else if (field->type == FieldType::Status) {
      if (value.is_null() && _entity.states && !_entity.states->order.empty()) {
        value = _entity.states->order.front();
      }
      // Without a flow any text is a state.
      if (!value.is_null() && _entity.states && !isFlowState(*_entity.states, textForm(value))) {
        problems.push_back(fieldLabel(*field) + ": \"" + textForm(value) + "\" is not a state");
        _binds.emplace_back(base::Null{});
        continue;
      }
    } else {
      try {
        value = coerce(*field, value, _records._zone);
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
    _binds.push_back(sqlValueOf(value));
  }
  if (!problems.empty()) throw RecordError(join(problems, ". "), refused);
  if (!missingLabels.empty())
    throw RecordError("Required: " + join(missingLabels, ", "), missingNames);
  execWrite(_insert, _binds);
  const std::int64_t id = AppAccess::db(_records.app()).lastInsertRowId();
  _records.event(_entity, id, "created",
                 _status != nullptr ? _records.stateOf(_entity, *_status, id) : std::nullopt);
  return id;
}

}  // namespace corvanta::detail
