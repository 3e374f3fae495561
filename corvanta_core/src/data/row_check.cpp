#include "data/row_check.h"

#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/records/row_data.h"
#include "corvanta_core/records/values.h"
#include "corvanta_core/sql_names.h"
#include "data/rule_check.h"
#include "outline/text_helpers.h"
#include "records/group_labels.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The key of a unique field's value: the field, then the value's JSON.
std::string uniqueKey(const Field& field, const Json& value) {
  return field.name + '\x1f' + value.dump();
}

}  // namespace

RowCheck::RowCheck(const Entity& entity, const LocalTimeZone& zone) : _entity(entity), _zone(zone) {
  for (const Field& field : entity.fields) {
    if (field.unique && hasColumn(field)) _unique.push_back(&field);
  }
}

void RowCheck::stored(const RowData& row) {
  for (const Field* field : _unique) {
    const Json& value = row[field->name];
    if (!value.is_null()) _stored.emplace(uniqueKey(*field, value), row.id);
  }
}

std::optional<std::string> RowCheck::refusal(const Json& values, std::optional<std::int64_t> id,
                                             RowWrites& writes, std::int64_t newId) const {
  const bool isNew = !id;
  std::vector<std::string> problems, missing;
  Json written = Json::object();
  for (const Field& field : _entity.fields) {
    if (!hasColumn(field)) continue;
    const auto given = values.find(field.name);
    const bool isGiven = given != values.end();
    if (!isNew && !isGiven) continue;
    Json value = isGiven ? *given : Json();
    if (field.type == FieldType::AutoNumber) continue;
    if (field.type == FieldType::Status) {
      const bool first =
          isNew && value.is_null() && _entity.states && !_entity.states->order.empty();
      if (first) value = _entity.states->order.front();
      if (!value.is_null() && _entity.states && !isFlowState(*_entity.states, textForm(value))) {
        problems.push_back(fieldLabel(field) + ": \"" + textForm(value) + "\" is not a state");
        continue;
      }
    } else {
      try {
        value = coerce(field, value, _zone);
      } catch (const FormatRefusal& refusal) {
        problems.push_back(fieldLabel(field) + ": " + refusal.reason());
        continue;
      }
    }
    if (value.is_null() && field.required) missing.push_back(fieldLabel(field));
    written[field.name] = std::move(value);
  }
  if (!problems.empty()) return join(problems, ". ");
  if (!missing.empty()) return "Required: " + join(missing, ", ");
  const std::int64_t owner = id.value_or(newId);
  std::vector<std::string> keys;
  for (const Field* field : _unique) {
    const auto found = written.find(field->name);
    if (found == written.end() || found->is_null()) continue;
    std::string key = uniqueKey(*field, *found);
    auto taken = writes.unique.find(key);
    const bool takenNow = taken != writes.unique.end();
    auto storedTaken = _stored.find(key);
    const std::int64_t holder =
        takenNow ? taken->second : (storedTaken != _stored.end() ? storedTaken->second : owner);
    if (holder != owner) return titleCase(columnOf(*field)) + " must be unique";
    keys.push_back(std::move(key));
  }
  if (_rules) {
    if (std::optional<std::string> refused = _rules->refusal(written, id, owner)) return refused;
  }
  for (std::string& key : keys) writes.unique[std::move(key)] = owner;
  return std::nullopt;
}

}  // namespace corvanta::detail
