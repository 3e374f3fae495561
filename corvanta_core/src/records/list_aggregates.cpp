// What a list shown a window at a time reads besides its windows: its
// count, its money totals, its groups and its order, each one aggregate
// over the records the list holds.

#include "corvanta_core/records/list_aggregates.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "base/sqlite.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/records/values.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/group_labels.h"
#include "records/list_plan.h"
#include "records/ordered_ids.h"
#include "records/row_reader.h"

namespace corvanta {
namespace {

using base::Json;

// The SQL of the field's value in the source; null for a field without one.
std::string valueSql(const Field& field, const std::string& from) {
  if (field.type == FieldType::Formula) return from + "." + q(field.name);
  if (hasColumn(field)) return from + "." + q(columnOf(field));
  return "NULL";
}

// The statements that give a list's groups by a field in the order the
// list first shows them: each group placed by its first record under the
// list's order, whose terms are a lead key and the id (or the id alone).
// One grouped statement finds each group's count, title and first lead
// key, and ranks the groups by it; only groups that tie there are told
// apart by a second grouped statement: by the first id among their
// records that hold that lead key.
struct GroupStatements {
  detail::AggregateSource source;
  std::string key;
  std::string title = "NULL";
  // The lead term over the source, and the id's.
  std::string lead;
  std::string id;
  const detail::OrderTerm* leadTerm = nullptr;
  const detail::OrderTerm* idTerm = nullptr;
  // Whether the source ends in the list's WHERE clause, which further
  // conditions extend.
  bool sourceFiltered = false;

  GroupStatements(const detail::ListStart& list, const Field& field, const detail::ListLink* link) {
    const detail::ListFilter& filter = list.filter;
    // An order by a formula names its result, which only the list's select
    // holds.
    const bool orderReadsFormula =
        !filter.order.starts_with("t.") && !detail::readsLinks(list.plan, filter.order);
    const bool formulas =
        filter.readsFormula || field.type == FieldType::Formula || orderReadsFormula;
    source =
        detail::aggregateSource(list.plan, filter, formulas,
                                link != nullptr || detail::readsLinks(list.plan, filter.order));
    sourceFiltered = !formulas && !filter.where.empty();
    if (link != nullptr)
      title = formulas ? "s." + q(field.name + ":title") : link->alias + "." + link->titleColumn;
    const bool stored = field.type == FieldType::Formula || hasColumn(field);
    key = stored ? detail::groupKeySql(field, source.from) : std::string("NULL");
    idTerm = &filter.terms.back();
    id = formulas ? idTerm->overSelect : idTerm->overTable;
    if (filter.terms.size() > 1) {
      leadTerm = &filter.terms.front();
      lead = formulas ? leadTerm->overSelect : leadTerm->overTable;
    }
  }

  static std::string extreme(bool descending) { return descending ? "max" : "min"; }

  // Key, count, title, first lead key (the first id without a lead term)
  // and the rank of that, in rank order. The groups are ranked by the
  // grouping select itself: a select around it would put the list's
  // formulas one level deeper than every other read of the list does,
  // deeper than the formulas are checked to be read.
  std::string ranked() const {
    const std::string collate = leadTerm ? leadTerm->collate : "";
    const bool descending = leadTerm ? leadTerm->descending : idTerm->descending;
    std::string first = extreme(descending) + "(" + (leadTerm ? lead + collate : id) + ")";
    // Nulls come first in an ascending order, which min() passes over.
    if (leadTerm && !descending)
      first = "CASE WHEN count(" + lead + ") < count(*) THEN NULL ELSE " + first + " END";
    return "SELECT " + key + " AS k, count(*) AS c, max(" + title +
           ") AS title, dense_rank() OVER (ORDER BY " + first + collate +
           (descending ? " DESC" : " ASC") + ") AS place, " + first + " AS first FROM " +
           source.sql + " GROUP BY 1 ORDER BY place";
  }

  // The condition that the record holds the first lead key `?` of a shared
  // place and belongs to one of the groups whose keys follow.
  std::string tiedAt(const std::string& keys, bool nullKey) const {
    return "(" + lead + leadTerm->collate + " IS ? AND (" + key + " IN (" + keys + ")" +
           (nullKey ? " OR " + key + " IS NULL" : "") + "))";
  }

  // Key and first id of the groups named by `ties`: tiedAt conditions
  // joined by OR, one per shared place. Read from the source as it stands,
  // for the same reason as the ranks.
  std::string firstIds(const std::string& ties) const {
    return "SELECT " + key + " AS k, " + extreme(idTerm->descending) + "(" + id + ") FROM " +
           source.sql + (sourceFiltered ? " AND (" : " WHERE (") + ties + ") GROUP BY 1";
  }
};

// A group as the ranked statement answers it.
struct RankedGroup {
  base::SqlValue key;
  Json keyJson;
  std::int64_t count = 0;
  Json title;
  std::int64_t place = 0;
  base::SqlValue first;
  // The first id among its records that hold the first lead key, for
  // groups that share their place.
  std::int64_t firstId = 0;
};

// The groups in the order the list first shows them.
std::vector<RankedGroup> rankedGroups(base::Database& db, const GroupStatements& statements,
                                      const std::vector<base::SqlValue>& binds) {
  base::Statement ranked = db.prepare(statements.ranked());
  ranked.bindAll(binds);
  std::vector<RankedGroup> groups;
  while (ranked.step()) {
    groups.push_back({ranked.getValue(0), detail::columnJson(ranked, 0), ranked.getInt(1),
                      detail::columnJson(ranked, 2), ranked.getInt(3), ranked.getValue(4)});
  }
  // Ids tell every two groups apart.
  if (statements.leadTerm == nullptr) return groups;
  // The places that groups share, each as one condition over its groups.
  std::vector<base::SqlValue> tied = binds;
  std::string ties;
  for (std::size_t i = 0, end = 0; i < groups.size(); i = end) {
    while (end < groups.size() && groups[end].place == groups[i].place) ++end;
    if (end - i < 2) continue;
    tied.push_back(groups[i].first);
    std::string keys;
    bool nullKey = false;
    for (std::size_t g = i; g < end; ++g) {
      if (std::holds_alternative<base::Null>(groups[g].key)) {
        nullKey = true;
        continue;
      }
      keys += keys.empty() ? "?" : ", ?";
      tied.push_back(groups[g].key);
    }
    ties += std::string(ties.empty() ? "" : " OR ") + statements.tiedAt(keys, nullKey);
  }
  if (ties.empty()) return groups;
  base::Statement firsts = db.prepare(statements.firstIds(ties));
  firsts.bindAll(tied);
  while (firsts.step()) {
    const base::SqlValue key = firsts.getValue(0);
    for (RankedGroup& group : groups) {
      if (group.key == key) group.firstId = firsts.getInt(1);
    }
  }
  const bool descending = statements.idTerm->descending;
  std::stable_sort(groups.begin(), groups.end(), [descending](const auto& a, const auto& b) {
    if (a.place != b.place) return a.place < b.place;
    return descending ? a.firstId > b.firstId : a.firstId < b.firstId;
  });
  return groups;
}

}  // namespace

ListAggregates::ListAggregates(Records& records)
    : _records(records),
      _orderedIds(std::make_unique<detail::OrderedIds>()),
      _keptTotals(std::make_unique<detail::KeptTotals>()),
      _keptCounts(std::make_unique<detail::KeptCounts>()) {}

ListAggregates::~ListAggregates() = default;

void ListAggregates::clear() {
  _orderedIds->clear();
  _keptTotals->clear();
  _keptCounts->clear();
}

std::int64_t ListAggregates::count(std::string_view entityName, const ListOptions& options) {
  const detail::ListStart list = _records.startList(entityName, options);
  return count(list.plan, list.filter);
}

std::int64_t ListAggregates::count(const detail::ListPlan& plan, const detail::ListFilter& filter) {
  base::Database& db = detail::AppAccess::db(_records._app);
  std::string key = detail::listDataKey(db, plan, filter, _records._planGeneration);
  if (const std::int64_t* kept = _keptCounts->find(key)) return *kept;
  const detail::AggregateSource source =
      detail::aggregateSource(plan, filter, filter.readsFormula, false);
  base::Statement count = db.prepare("SELECT count(*) FROM " + source.sql);
  count.bindAll(filter.binds);
  const std::int64_t counted = count.step() ? count.getInt(0) : 0;
  _keptCounts->keep(std::move(key), counted);
  return counted;
}

std::shared_ptr<const ListAggregates::Ids> ListAggregates::order(const detail::ListPlan& plan,
                                                                 const detail::ListFilter& filter) {
  return _orderedIds->of(detail::AppAccess::db(_records._app), plan, filter,
                         _records._planGeneration);
}

std::shared_ptr<const ListAggregates::Ids> ListAggregates::keptOrder(
    const detail::ListPlan& plan, const detail::ListFilter& filter) {
  return _orderedIds->kept(detail::AppAccess::db(_records._app), plan, filter,
                           _records._planGeneration);
}

void ListAggregates::readAhead(std::string_view entityName, const ListOptions& options,
                               const std::vector<std::string>& fields) {
  ListOptions whole = options;
  whole.offset.reset();
  whole.limit.reset();
  const detail::ListStart list = _records.startList(entityName, whole);
  order(list.plan, list.filter);
  if (!fields.empty()) totals(entityName, whole, fields);
}

void ListAggregates::readAheadGroups(std::string_view entityName, const ListOptions& options,
                                     const std::string& field,
                                     const std::vector<GroupCount>& groups,
                                     const std::vector<std::string>& fields) {
  ListOptions whole = options;
  whole.offset.reset();
  whole.limit.reset();
  ListOptions group = whole;
  std::size_t read = 0;
  for (const GroupCount& counted : groups) {
    if (read == detail::OrderedIds::kKeptLists) break;
    // Every window of a shorter group is read by offset from one end.
    if (counted.count <= 2 * _records._windowReach) continue;
    group.group = ListOptions::Group{field, counted.value};
    const detail::ListStart list = _records.startList(entityName, group);
    order(list.plan, list.filter);
    ++read;
  }
  if (!fields.empty()) totals(entityName, whole, fields);
}

std::vector<double> ListAggregates::totals(std::string_view entityName, const ListOptions& options,
                                           const std::vector<std::string>& fields) {
  const detail::ListStart list = _records.startList(entityName, options);
  if (fields.empty()) return {};
  const Entity& owner = list.entity;
  bool formulas = list.filter.readsFormula;
  for (const std::string& field : fields) {
    const Field* found = owner.field(field);
    formulas = formulas || (found != nullptr && found->type == FieldType::Formula);
  }
  base::Database& db = detail::AppAccess::db(_records._app);
  std::string key = detail::listDataKey(db, list.plan, list.filter, _records._planGeneration);
  for (const std::string& field : fields) key += "\x1f" + field;
  if (const std::vector<double>* kept = _keptTotals->find(key)) return *kept;
  const detail::AggregateSource source =
      detail::aggregateSource(list.plan, list.filter, formulas, false);
  std::string sums;
  for (const std::string& field : fields) {
    const Field* found = owner.field(field);
    const std::string value = found != nullptr ? valueSql(*found, source.from) : "NULL";
    if (!sums.empty()) sums += ", ";
    sums += fmt::format("total(CASE WHEN typeof({0}) IN ('integer', 'real') THEN {0} END)", value);
  }
  base::Statement read = db.prepare("SELECT " + sums + " FROM " + source.sql);
  read.bindAll(list.filter.binds);
  std::vector<double> totals(fields.size(), 0.0);
  if (read.step()) {
    for (std::size_t i = 0; i < fields.size(); ++i) totals[i] = read.getDouble(int(i));
  }
  _keptTotals->keep(std::move(key), totals);
  return totals;
}

std::vector<GroupCount> ListAggregates::groups(std::string_view entityName,
                                               const std::string& fieldName,
                                               const ListOptions& options) {
  const detail::ListStart list = _records.startList(entityName, options);
  const Entity& owner = list.entity;
  const Field* field = owner.field(fieldName);
  if (field == nullptr) throw RecordError("no field \"" + owner.name + "." + fieldName + "\"");
  const detail::ListLink* link = nullptr;
  for (const detail::ListLink& candidate : list.plan.links) {
    if (candidate.field == field) link = &candidate;
  }
  const GroupStatements statements(list, *field, link);
  std::vector<detail::MetGroup> met;
  std::vector<std::int64_t> counts;
  CorvantaApp& app = _records._app;
  const std::optional<std::string>& currency = app.model().currency;
  for (RankedGroup& group :
       rankedGroups(detail::AppAccess::db(app), statements, list.filter.binds)) {
    Json value = std::move(group.keyJson);
    if (field->type == FieldType::Boolean) value = detail::isYes(value);
    std::string label = "#" + textForm(value);
    if (link != nullptr && !group.title.is_null()) {
      const Json& shown = group.title;
      label = link->titleField ? formatValue(*link->titleField, shown, currency, _records._zone)
                               : "#" + textForm(shown);
    }
    met.push_back({std::move(value), std::move(label)});
    counts.push_back(group.count);
  }
  std::vector<GroupCount> groups;
  groups.reserve(met.size());
  for (std::size_t index : detail::groupOrder(owner, *field, met)) {
    groups.push_back({detail::groupLabel(*field, met[index]), met[index].key, counts[index]});
  }
  keepGroupCounts(owner, fieldName, options, groups);
  return groups;
}

void ListAggregates::keepGroupCounts(const Entity& owner, const std::string& fieldName,
                                     const ListOptions& options,
                                     const std::vector<GroupCount>& groups) {
  base::Database& db = detail::AppAccess::db(_records._app);
  const detail::ListPlan& listPlan = _records.plan(owner);
  // A group's windows near its end are read from its count: the list
  // with the group's condition, as those windows read it. Only as many as
  // are kept, the first shown first.
  ListOptions group = options;
  const std::size_t kept = std::min(groups.size(), detail::KeptCounts::kCapacity);
  for (std::size_t g = 0; g < kept; ++g) {
    const GroupCount& counted = groups[g];
    group.group = ListOptions::Group{fieldName, counted.value};
    _keptCounts->keep(detail::listDataKey(db, listPlan, _records.listFilter(owner, group),
                                          _records._planGeneration),
                      counted.count);
  }
}

}  // namespace corvanta
