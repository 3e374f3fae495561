// What a list shown a window at a time reads besides its windows: its
// count, its money totals and its groups, each one aggregate over the
// records the list holds.

#include <fmt/format.h>

#include <unordered_map>

#include "base/sqlite.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/records/values.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/group_labels.h"
#include "records/list_plan.h"
#include "records/row_reader.h"

namespace corvanta {
namespace {

using base::Json;

// The records of the list for an aggregate: the list's own select as "s"
// when a formula's result is needed, else its table as "t", joined to the
// links only when something reads their titles.
struct Source {
  std::string sql;
  std::string from;
};

Source sourceOf(const detail::ListPlan& plan, const detail::ListFilter& filter, bool formulas,
                bool titles) {
  if (formulas) return {"(" + plan.selectFrom + filter.where + ") s", "s"};
  bool links = titles;
  for (const std::string& condition : filter.conditions)
    links = links || detail::readsLinks(plan, condition);
  return {q(plan.entity->name) + " t " + (links ? plan.joins + " " : "") + filter.where, "t"};
}

// The SQL of the field's value in the source; null for a field without one.
std::string valueSql(const Field& field, const std::string& from) {
  if (field.type == FieldType::Formula) return from + "." + q(field.name);
  if (hasColumn(field)) return from + "." + q(columnOf(field));
  return "NULL";
}

}  // namespace

std::int64_t Records::listCount(std::string_view entityName, const ListOptions& options) {
  const std::string name(entityName);
  // The view may live in the model that the refresh replaces.
  std::optional<SavedView> view;
  if (options.view) view = *options.view;
  const Entity& owner = entity(name);
  const detail::ListFilter filter = listFilter(owner, options, view ? &*view : nullptr);
  const Source source = sourceOf(plan(owner), filter, filter.readsFormula, false);
  base::Statement count = detail::AppAccess::db(_app).prepare("SELECT count(*) FROM " + source.sql);
  count.bindAll(filter.binds);
  return count.step() ? count.getInt(0) : 0;
}

std::vector<double> Records::listTotals(std::string_view entityName, const ListOptions& options,
                                        const std::vector<std::string>& fields) {
  const std::string name(entityName);
  std::optional<SavedView> view;
  if (options.view) view = *options.view;
  const Entity& owner = entity(name);
  if (fields.empty()) return {};
  const detail::ListFilter filter = listFilter(owner, options, view ? &*view : nullptr);
  bool formulas = filter.readsFormula;
  for (const std::string& field : fields) {
    const Field* found = owner.field(field);
    formulas = formulas || (found != nullptr && found->type == FieldType::Formula);
  }
  const Source source = sourceOf(plan(owner), filter, formulas, false);
  std::string sums;
  for (const std::string& field : fields) {
    const Field* found = owner.field(field);
    const std::string value = found != nullptr ? valueSql(*found, source.from) : "NULL";
    if (!sums.empty()) sums += ", ";
    sums += fmt::format("total(CASE WHEN typeof({0}) IN ('integer', 'real') THEN {0} END)", value);
  }
  base::Statement read =
      detail::AppAccess::db(_app).prepare("SELECT " + sums + " FROM " + source.sql);
  read.bindAll(filter.binds);
  std::vector<double> totals(fields.size(), 0.0);
  if (read.step()) {
    for (std::size_t i = 0; i < fields.size(); ++i) totals[i] = read.getDouble(int(i));
  }
  return totals;
}

std::vector<GroupCount> Records::listGroups(std::string_view entityName,
                                            const std::string& fieldName,
                                            const ListOptions& options) {
  const std::string name(entityName);
  std::optional<SavedView> view;
  if (options.view) view = *options.view;
  const Entity& owner = entity(name);
  const Field* field = owner.field(fieldName);
  if (field == nullptr) throw RecordError("no field \"" + owner.name + "." + fieldName + "\"");
  const detail::ListFilter filter = listFilter(owner, options, view ? &*view : nullptr);
  const detail::ListPlan& listPlan = plan(owner);
  const detail::ListLink* link = nullptr;
  for (const detail::ListLink& candidate : listPlan.links) {
    if (candidate.field == field) link = &candidate;
  }
  const bool formulas = filter.readsFormula || field->type == FieldType::Formula;
  const Source source = sourceOf(listPlan, filter, formulas, link != nullptr);
  std::string title = "NULL";
  if (link != nullptr) {
    title = formulas ? "s." + q(field->name + ":title") : link->alias + "." + link->titleColumn;
  }
  const bool stored = field->type == FieldType::Formula || hasColumn(*field);
  const std::string key = stored ? detail::groupKeySql(*field, source.from) : std::string("NULL");
  base::Statement grouped = detail::AppAccess::db(_app).prepare(
      "SELECT " + key + ", count(*), max(" + title + ") FROM " + source.sql + " GROUP BY 1");
  grouped.bindAll(filter.binds);
  std::vector<detail::MetGroup> met;
  std::vector<std::int64_t> counts;
  std::unordered_map<std::string, std::size_t> byKey;
  const std::optional<std::string>& currency = _app.model().currency;
  while (grouped.step()) {
    Json value = detail::columnJson(grouped, 0);
    if (field->type == FieldType::Boolean) value = detail::isYes(value);
    std::string label = "#" + textForm(value);
    if (link != nullptr && !grouped.isNull(2)) {
      const Json shown = detail::columnJson(grouped, 2);
      label = link->titleField ? formatValue(*link->titleField, shown, currency, _zone)
                               : "#" + textForm(shown);
    }
    byKey.emplace(base::dumpCompact(value), met.size());
    met.push_back({std::move(value), std::move(label)});
    counts.push_back(grouped.getInt(1));
  }

  // Keys that no order of their own places come in the order the list
  // first shows them: the list is read in its order until each was seen.
  std::size_t unplaced = 0;
  for (const detail::MetGroup& group : met) {
    if (!group.key.is_null() && !detail::hasFixedPlace(owner, *field, group.key)) ++unplaced;
  }
  if (unplaced >= 2 && stored) {
    int column = -1;
    for (const detail::ListValue& value : listPlan.values) {
      if (value.key == field->name) column = value.column;
    }
    std::vector<detail::MetGroup> ordered;
    std::vector<std::int64_t> orderedCounts;
    std::vector<bool> seen(met.size(), false);
    if (column >= 0) {
      base::Statement walk = detail::AppAccess::db(_app).prepare(
          listPlan.selectFrom + filter.where + " ORDER BY " + filter.order);
      walk.bindAll(filter.binds);
      while (ordered.size() < met.size() && walk.step()) {
        Json value = detail::columnJson(walk, column);
        if (field->type == FieldType::Boolean) value = detail::isYes(value);
        auto found = byKey.find(base::dumpCompact(value));
        if (found == byKey.end() || seen[found->second]) continue;
        seen[found->second] = true;
        ordered.push_back(met[found->second]);
        orderedCounts.push_back(counts[found->second]);
      }
    }
    for (std::size_t i = 0; i < met.size(); ++i) {
      if (seen[i]) continue;
      ordered.push_back(met[i]);
      orderedCounts.push_back(counts[i]);
    }
    met = std::move(ordered);
    counts = std::move(orderedCounts);
  }

  std::vector<GroupCount> groups;
  groups.reserve(met.size());
  for (std::size_t index : detail::groupOrder(owner, *field, met)) {
    groups.push_back({detail::groupLabel(*field, met[index]), met[index].key, counts[index]});
  }
  return groups;
}

}  // namespace corvanta
