/*
 * Tells whether a row would be refused, without writing it. stored() first takes in the unique
 * values of existing records, from rows carrying the fields that storedFields() names. refusal()
 * then settles a row's values, compares the unique ones with those and with the earlier rows' in
 * writes, and asks the rules last.
 */
#include "data/row_check.h"

#include "corvanta_core/records/row_data.h"
#include "corvanta_core/sql_names.h"
#include "data/rule_check.h"
#include "records/value_check.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The key of a unique field's value: the field, then the value's JSON.
std::string uniqueKey(const Field& field, const Json& value) {
  // The dump keeps types apart: the number 1 and the text "1" give different keys.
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

std::vector<std::string> RowCheck::storedFields() const {
  std::vector<std::string> names;
  for (const Field* field : _unique) names.push_back(field->name);
  return names;
}

std::optional<std::string> RowCheck::refusal(const Json& values, std::optional<std::int64_t> id,
                                             RowWrites& writes, std::int64_t newId) const {
  ValueCheck settled(_entity, _zone);
  Json written = Json::object();
  // Auto numbers are left out: the save takes them as it writes.
  settled.settleAll(values, !id, nullptr, [&](const Field& field, Json value) {
    written[field.name] = std::move(value);
  });
  if (std::optional<RecordError> refused = settled.refusal()) return refused->what();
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
    // A record may keep its own value: if record 7 holds A1, saving A1 to 7 passes this test and
    // saving it to another is refused. New rows need distinct newId values, or two sharing a value
    // would count as one owner.
    if (holder != owner) return notUniqueText(columnOf(*field));
    keys.push_back(std::move(key));
  }
  if (_rules) {
    if (std::optional<std::string> refused = _rules->refusal(written, id, owner)) return refused;
  }
  // Keys are claimed only once the checks have passed, so a refused row takes no value from later
  // ones.
  for (std::string& key : keys) writes.unique[std::move(key)] = owner;
  return std::nullopt;
}

}  // namespace corvanta::detail
