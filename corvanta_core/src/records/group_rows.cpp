// Splitting listed rows into labelled groups for grouped lists and boards.

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "records/group_labels.h"

namespace corvanta {
namespace {

using base::Json;

Json rowKey(const Field& field, const RowData& row) {
  const Json& value = row[field.name];
  if (field.type != FieldType::Boolean) return value;
  // Yes/no values are reduced to true or false, so 1 and true share a group, as do 0, false and
  // null. Such a field therefore has no group for a missing value.
  return detail::isYes(value);
}

// The keys a field's groups come in first, in that order.
std::vector<Json> fixedKeys(const Entity& entity, const Field& field) {
  // The list stays empty for a status without states or a choice without options; groupOrder then
  // leaves the groups as met.
  std::vector<Json> keys;
  if (field.type == FieldType::Status && entity.states) {
    for (const std::string& state : entity.states->order) keys.emplace_back(state);
    for (const std::string& state : entity.states->side) keys.emplace_back(state);
  } else if (field.type == FieldType::Choice && field.options) {
    for (const std::string& option : *field.options) keys.emplace_back(option);
  } else if (field.type == FieldType::Boolean) {
    keys = {Json(true), Json(false)};
  }
  return keys;
}

// groupRows calls this for fields of every type, but groupLabel shows the result only for links.
std::string refLabel(const Field& field, const RowData& row) {
  auto title = row.titles.find(field.name);
  if (title != row.titles.end()) return title->second;
  return "#" + textForm(row[field.name]);
}

}  // namespace

namespace detail {

bool isYes(const Json& value) {
  // Text does not count here, and a floating 1.0 equals 1.
  return (value.is_boolean() && value.get<bool>()) || (value.is_number() && value == 1);
}

bool hasFixedOrder(const Field& field) {
  return field.type == FieldType::Status || field.type == FieldType::Choice ||
         field.type == FieldType::Boolean;
}

bool hasFixedPlace(const Entity& entity, const Field& field, const Json& key) {
  const std::vector<Json> fixed = fixedKeys(entity, field);
  return std::find(fixed.begin(), fixed.end(), key) != fixed.end();
}

// Each stage takes what the earlier ones left, and `taken` keeps an index from entering twice, so
// the result holds every index of `met` exactly once. With options low and high and met keys high,
// null, odd, low, the order is 3, 0, 2, 1.
std::vector<std::size_t> groupOrder(const Entity& entity, const Field& field,
                                    const std::vector<MetGroup>& met) {
  std::unordered_map<std::string, std::size_t> byKey;
  // Keys are compared by their JSON text, so the string "1" and the number 1 stay apart.
  for (std::size_t i = 0; i < met.size(); ++i) byKey.emplace(base::dumpCompact(met[i].key), i);
  std::vector<bool> taken(met.size(), false);
  std::vector<std::size_t> order;
  const auto take = [&](std::size_t index) {
    if (taken[index]) return;
    taken[index] = true;
    order.push_back(index);
  };
  if (hasFixedOrder(field)) {
    for (const Json& key : fixedKeys(entity, field)) {
      auto found = byKey.find(base::dumpCompact(key));
      if (found != byKey.end()) take(found->second);
    }
  } else {
    std::vector<std::pair<std::string, std::size_t>> linked;
    for (std::size_t i = 0; i < met.size(); ++i) {
      if (met[i].key.is_number_integer()) linked.emplace_back(base::toLower(met[i].linkLabel), i);
    }
    // The sort is stable, so groups whose labels differ only in case keep the order in which they
    // were met.
    std::stable_sort(linked.begin(), linked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [label, index] : linked) take(index);
  }
  for (std::size_t i = 0; i < met.size(); ++i) {
    if (!met[i].key.is_null()) take(i);
  }
  // Only the null key can still be left here, which puts it last.
  for (std::size_t i = 0; i < met.size(); ++i) take(i);
  return order;
}

std::string groupLabel(const Field& field, const MetGroup& group) {
  // Null must be handled before the yes/no case, since get<bool>() throws on it. That case also
  // needs a real boolean key, which rowKey supplies.
  if (group.key.is_null()) return noValueLabel(field);
  if (field.type == FieldType::Boolean) return yesNoLabel(field, group.key.get<bool>());
  if (field.type == FieldType::Ref) return group.linkLabel;
  return titleCase(textForm(group.key));
}

}  // namespace detail

std::vector<RowGroup> Records::groupRows(const Entity& entity, const Field& field,
                                         const std::vector<RowData>& rows) const {
  // `met` and `grouped` grow together, so one index names the same group in both; `byKey` maps a
  // key's JSON text to that index. Rows keep their listed order within a group.
  std::vector<detail::MetGroup> met;
  std::vector<RowGroup> grouped;
  std::unordered_map<std::string, std::size_t> byKey;
  for (const RowData& row : rows) {
    Json key = rowKey(field, row);
    auto [at, added] = byKey.emplace(base::dumpCompact(key), met.size());
    if (added) {
      // The key is copied here because the next line moves it into the group.
      met.push_back({key, refLabel(field, row)});
      grouped.push_back(RowGroup{"", {}, std::move(key)});
    }
    grouped[at->second].rows.push_back(row);
  }
  std::vector<RowGroup> groups;
  groups.reserve(met.size());
  for (std::size_t index : detail::groupOrder(entity, field, met)) {
    // Moving the group out relies on groupOrder naming each index once; a repeated index would
    // yield a group already emptied.
    RowGroup& group = grouped[index];
    group.label = detail::groupLabel(field, met[index]);
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace corvanta
