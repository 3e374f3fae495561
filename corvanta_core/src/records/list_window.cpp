// What a list shown a window at a time reads besides its windows: its
// count, its money totals and its groups, each one aggregate over the
// records the list holds.

#include <fmt/format.h>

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

// The list's groups by the field, each with its key, its row count and
// its link's title, in the order the list first shows them: each record
// numbered by the list's order, each group placed by its first number. One
// grouped statement, whatever the number of records or groups.
std::string groupsSql(const detail::ListStart& list, const Field& field,
                      const detail::ListLink* link) {
  // An order by a formula names its result, which only the list's select
  // holds.
  const bool orderReadsFormula =
      !list.filter.order.starts_with("t.") && !detail::readsLinks(list.plan, list.filter.order);
  const bool formulas =
      list.filter.readsFormula || field.type == FieldType::Formula || orderReadsFormula;
  const Source source =
      sourceOf(list.plan, list.filter, formulas,
               link != nullptr || detail::readsLinks(list.plan, list.filter.order));
  std::string title = "NULL";
  if (link != nullptr) {
    title = formulas ? "s." + q(field.name + ":title") : link->alias + "." + link->titleColumn;
  }
  const bool stored = field.type == FieldType::Formula || hasColumn(field);
  const std::string key = stored ? detail::groupKeySql(field, source.from) : std::string("NULL");
  const std::string& order = formulas ? list.filter.orderInSelect : list.filter.order;
  return "SELECT k, count(*), max(title) FROM (SELECT " + key + " AS k, " + title +
         " AS title, row_number() OVER (ORDER BY " + order + ") AS n FROM " + source.sql +
         ") GROUP BY 1 ORDER BY min(n)";
}

}  // namespace

std::int64_t Records::listCount(std::string_view entityName, const ListOptions& options) {
  const detail::ListStart list = startList(entityName, options);
  const Source source = sourceOf(list.plan, list.filter, list.filter.readsFormula, false);
  base::Statement count = detail::AppAccess::db(_app).prepare("SELECT count(*) FROM " + source.sql);
  count.bindAll(list.filter.binds);
  return count.step() ? count.getInt(0) : 0;
}

std::vector<double> Records::listTotals(std::string_view entityName, const ListOptions& options,
                                        const std::vector<std::string>& fields) {
  const detail::ListStart list = startList(entityName, options);
  if (fields.empty()) return {};
  const Entity& owner = list.entity;
  bool formulas = list.filter.readsFormula;
  for (const std::string& field : fields) {
    const Field* found = owner.field(field);
    formulas = formulas || (found != nullptr && found->type == FieldType::Formula);
  }
  const Source source = sourceOf(list.plan, list.filter, formulas, false);
  std::string sums;
  for (const std::string& field : fields) {
    const Field* found = owner.field(field);
    const std::string value = found != nullptr ? valueSql(*found, source.from) : "NULL";
    if (!sums.empty()) sums += ", ";
    sums += fmt::format("total(CASE WHEN typeof({0}) IN ('integer', 'real') THEN {0} END)", value);
  }
  base::Statement read =
      detail::AppAccess::db(_app).prepare("SELECT " + sums + " FROM " + source.sql);
  read.bindAll(list.filter.binds);
  std::vector<double> totals(fields.size(), 0.0);
  if (read.step()) {
    for (std::size_t i = 0; i < fields.size(); ++i) totals[i] = read.getDouble(int(i));
  }
  return totals;
}

std::vector<GroupCount> Records::listGroups(std::string_view entityName,
                                            const std::string& fieldName,
                                            const ListOptions& options) {
  const detail::ListStart list = startList(entityName, options);
  const Entity& owner = list.entity;
  const Field* field = owner.field(fieldName);
  if (field == nullptr) throw RecordError("no field \"" + owner.name + "." + fieldName + "\"");
  const detail::ListLink* link = nullptr;
  for (const detail::ListLink& candidate : list.plan.links) {
    if (candidate.field == field) link = &candidate;
  }
  base::Statement grouped = detail::AppAccess::db(_app).prepare(groupsSql(list, *field, link));
  grouped.bindAll(list.filter.binds);
  std::vector<detail::MetGroup> met;
  std::vector<std::int64_t> counts;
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
    met.push_back({std::move(value), std::move(label)});
    counts.push_back(grouped.getInt(1));
  }
  std::vector<GroupCount> groups;
  groups.reserve(met.size());
  for (std::size_t index : detail::groupOrder(owner, *field, met)) {
    groups.push_back({detail::groupLabel(*field, met[index]), met[index].key, counts[index]});
  }
  return groups;
}

}  // namespace corvanta
