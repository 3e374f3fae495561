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
  const bool yes = (value.is_boolean() && value.get<bool>()) || (value.is_number() && value == 1);
  return yes;
}

// The keys a field's groups come in first, in that order.
std::vector<Json> fixedKeys(const Entity& entity, const Field& field) {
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

std::string refLabel(const Field& field, const RowData& row) {
  auto title = row.titles.find(field.name);
  if (title != row.titles.end()) return title->second;
  return "#" + textForm(row[field.name]);
}

}  // namespace

std::vector<RowGroup> Records::groupRows(const Entity& entity, const Field& field,
                                         const std::vector<RowData>& rows) const {
  std::vector<RowGroup> met;
  std::unordered_map<std::string, std::size_t> byKey;
  for (const RowData& row : rows) {
    Json key = rowKey(field, row);
    auto [at, added] = byKey.emplace(base::dumpCompact(key), met.size());
    if (added) met.push_back(RowGroup{"", {}, std::move(key)});
    met[at->second].rows.push_back(row);
  }
  std::vector<bool> taken(met.size(), false);
  std::vector<std::size_t> order;
  const auto take = [&](std::size_t index) {
    if (taken[index]) return;
    taken[index] = true;
    order.push_back(index);
  };
  const std::vector<Json> fixed = fixedKeys(entity, field);
  if (!fixed.empty() || field.type == FieldType::Status || field.type == FieldType::Choice ||
      field.type == FieldType::Boolean) {
    for (const Json& key : fixed) {
      auto found = byKey.find(base::dumpCompact(key));
      if (found != byKey.end()) take(found->second);
    }
  } else {
    std::vector<std::pair<std::string, std::size_t>> linked;
    for (std::size_t i = 0; i < met.size(); ++i) {
      if (met[i].value.is_number_integer())
        linked.emplace_back(base::toLower(refLabel(field, met[i].rows.front())), i);
    }
    std::stable_sort(linked.begin(), linked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [label, index] : linked) take(index);
  }
  for (std::size_t i = 0; i < met.size(); ++i) {
    if (!met[i].value.is_null()) take(i);
  }
  for (std::size_t i = 0; i < met.size(); ++i) take(i);

  std::vector<RowGroup> groups;
  groups.reserve(order.size());
  for (std::size_t index : order) {
    RowGroup& group = met[index];
    if (group.value.is_null()) {
      group.label = detail::noValueLabel(field);
    } else if (field.type == FieldType::Boolean) {
      group.label = detail::yesNoLabel(field, group.value.get<bool>());
    } else if (field.type == FieldType::Ref) {
      group.label = refLabel(field, group.rows.front());
    } else {
      group.label = titleCase(textForm(group.value));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace corvanta
