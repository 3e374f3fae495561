/*
 * Builds the SQL pieces from which lists of one entity's records are read, and combines them for
 * single calls. makeListPlan reads the table's actual columns first, so that a field the table
 * lacks yields null, and lays out the result as stored columns, then formulas, then link titles.
 * The other functions work on the finished plan: searchCondition and aggregateSource join its
 * pieces with a call's search or filter. The aliases t (table), s (select) and r<i> (link) tie the
 * pieces together, and since parameters go by position, binds must be appended in the order their
 * SQL appears.
 */
#include "records/list_plan.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/sql_names.h"
#include "engine/search_index.h"

namespace corvanta::detail {
namespace {

// The entity's own order. A master's ties in title are broken by id as
// well, so that every way of reading the list (a page, a window deep in it,
// the ids in order) puts them in the same places.
std::vector<OrderTerm> defaultOrderOf(const Entity& entity) {
  // Each term is spelled for both sources at once, so a caller can order the table or the select
  // without building the terms again.
  const auto column = [](const std::string& name, bool descending, std::string collate = "") {
    return OrderTerm{"t." + q(name), "s." + q(name), std::move(collate), descending};
  };
  switch (entity.kind.id()) {
    case EntityKind::Line:
      return {column("position", false), column("id", false)};
    case EntityKind::Master: {
      const Field* title = entity.field(entity.title);
      if (title && hasColumn(*title))
        return {column(columnOf(*title), false, " COLLATE NOCASE"), column("id", false)};
      return {column("id", false)};
    }
    default:
      // The first date field in field order decides, latest first. SQLite sorts null below every
      // value, so records without a date come last.
      for (const Field& field : entity.fields) {
        if (field.type == FieldType::Date || field.type == FieldType::Datetime)
          return {column(columnOf(field), true), column("id", true)};
      }
      return {column("id", true)};
  }
}

std::unordered_set<std::string> tableColumns(base::Database& db, const std::string& table) {
  std::unordered_set<std::string> columns;
  base::Statement info = db.prepare("SELECT name FROM pragma_table_info(?)");
  info.bind(1, table);
  while (info.step()) columns.insert(info.getText(0));
  return columns;
}

// The stored values of the entity's records, in RowData::values order, each
// named once in the select list when the table has its column.
std::string selectValues(const Entity& entity, base::Database& db, ListPlan& plan) {
  const std::unordered_set<std::string> present = tableColumns(db, entity.name);
  std::unordered_map<std::string, int> selected;
  std::string columns;
  // Every key gets its entry in plan.values, even when its column is missing, so the positions
  // there do not depend on the table. Keys that share a column share its result column.
  const auto add = [&](std::string key, const std::string& column) {
    int index = -1;
    if (present.contains(column)) {
      // The size before insertion is the new column's number: id gets 0, a missing column gets -1
      // and uses up no number, and the next one present gets 1.
      auto [found, added] = selected.emplace(column, static_cast<int>(selected.size()));
      if (added) columns += (columns.empty() ? "t." : ", t.") + q(column);
      index = found->second;
    }
    plan.values.push_back({std::move(key), index});
  };
  add("id", "id");
  plan.idColumn = plan.values.back().column;
  if (entity.kind == EntityKind::Line) {
    add("parent_id", "parent_id");
    add("position", "position");
  }
  // Formula values come after the stored columns; their result columns are
  // numbered once all stored ones are known.
  std::vector<std::size_t> formulaSlots;
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Formula) {
      formulaSlots.push_back(plan.values.size());
      plan.values.push_back({field.name, -1});
    } else if (hasColumn(field)) {
      add(field.name, columnOf(field));
    }
  }
  // Without any column the table is missing: the statement still names it,
  // so preparing it reports that.
  if (columns.empty()) columns = "NULL";
  // With three stored columns and two formulas, the formulas get 3 and 4 and the first title 5.
  // The minimum of 1 leaves room for the lone NULL in column 0. This holds only while makeListPlan
  // appends the formulas and then the titles in this same order.
  int next = std::max(static_cast<int>(selected.size()), 1);
  for (std::size_t slot : formulaSlots) plan.values[slot].column = next++;
  plan.firstTitleColumn = next;
  return columns;
}

// Notes the target's text index on the link when it holds the title.
void indexTitle(base::Database& db, ListLink& link) {
  const Field* title = link.titleField;
  // When titleColumnOf fell back to id, the names differ and titleIndex stays empty, so searches
  // read that title with LIKE.
  if (title == nullptr || !isSearchedField(*title) || q(title->name) != link.titleColumn) return;
  std::optional<SearchIndex> index = readySearchIndex(db, *link.target);
  if (!index) return;
  link.titleIndex = q(index->name);
}

}  // namespace

// The result is quoted but has no alias: the joined select puts the link's alias before it, while
// subqueries on the target use it bare.
std::string titleColumnOf(const Entity& entity) {
  const Field* title = entity.field(entity.title);
  return q(title && hasColumn(*title) ? columnOf(*title) : std::string("id"));
}

std::string orderSql(const std::vector<OrderTerm>& terms, bool overSelect, bool reversed) {
  std::string sql;
  for (const OrderTerm& term : terms) {
    if (!sql.empty()) sql += ", ";
    // Reversing flips each term by itself: a descending date with a descending id becomes
    // ascending in both.
    sql += (overSelect ? term.overSelect : term.overTable) + term.collate +
           (term.descending != reversed ? " DESC" : " ASC");
  }
  return sql;
}

AggregateSource aggregateSource(const ListPlan& plan, const ListFilter& filter, bool formulas,
                                bool titles) {
  // The WHERE stays inside the parentheses, where t and the link aliases its conditions may name
  // still exist; outside them only s can be seen.
  if (formulas) return {"(" + plan.selectFrom + filter.where + ") s", "s"};
  // The joins are LEFT JOINs on the target's id, so leaving them out loses no record of the list.
  const bool links = titles || conditionsReadLinks(plan, filter);
  return {q(plan.entity->name) + " t " + (links ? plan.joins + " " : "") + filter.where, "t"};
}

std::string groupKeySql(const Field& field, const std::string& from) {
  const std::string value =
      from + "." + q(field.type == FieldType::Formula ? field.name : columnOf(field));
  // So 1 and 1.0 give 1, while null, 0, 2 and any text give 0. The typeof test keeps text from
  // being converted and compared as a number.
  if (field.type != FieldType::Boolean) return value;
  return "(CASE WHEN typeof(" + value + ") IN ('integer', 'real') AND " + value +
         " = 1 THEN 1 ELSE 0 END)";
}

bool readsLinks(const ListPlan& plan, const std::string& sql) {
  for (const ListLink& link : plan.links) {
    // The dot is part of the match, so that r1 is not found in r10.
    if (sql.find(link.alias + ".") != std::string::npos) return true;
  }
  return false;
}

bool conditionsReadLinks(const ListPlan& plan, const ListFilter& filter) {
  return std::any_of(filter.conditions.begin(), filter.conditions.end(),
                     [&](const std::string& condition) { return readsLinks(plan, condition); });
}

namespace {

std::string matching(const std::string& index) {
  return "SELECT rowid FROM " + index + " WHERE " + index + " MATCH ?";
}

// The ids of the records the indexes name for the query: a superset of the
// records the LIKE conditions match.
std::string candidatesSql(const ListPlan& plan, const std::string& query,
                          const std::string& pattern, std::vector<base::SqlValue>& binds) {
  std::string candidates;
  // searchCondition asks for candidates only when the entity's own columns are indexed or there
  // are none, so searchIndex is set here.
  if (plan.searchedColumns > 0) {
    candidates = matching(plan.searchIndex);
    binds.push_back(query);
  }
  for (const ListLink& link : plan.links) {
    std::string targets;
    // A target without an index still has to contribute, by LIKE. Left out, records that match
    // only through this link's title would be missing from the candidates.
    if (link.titleIndex.empty()) {
      targets =
          "SELECT \"id\" FROM " + q(link.target->name) + " WHERE " + link.titleColumn + " LIKE ?";
      binds.push_back(pattern);
    } else {
      targets = matching(link.titleIndex);
      binds.push_back(query);
    }
    // UNION ALL may repeat an id, which makes no difference inside the IN that takes this SQL.
    candidates += (candidates.empty() ? "" : " UNION ALL ") + std::string("SELECT \"id\" FROM ") +
                  q(plan.entity->name) + " WHERE " + q(columnOf(*link.field)) + " IN (" + targets +
                  ")";
  }
  return candidates;
}

// The plan's LIKE conditions joined by OR; with a query, a link's title is
// looked for only among the target records its index names, else as
// `titlesById` says.
std::string confirmationSql(const ListPlan& plan, const std::optional<std::string>& query,
                            const std::string& pattern, std::vector<base::SqlValue>& binds,
                            const std::vector<bool>& titlesById) {
  std::string any;
  for (std::size_t i = 0; i < plan.searchConditions.size(); ++i) {
    any += any.empty() ? "" : " OR ";
    // Conditions past the own columns pair with plan.links by position: with two searched columns,
    // condition 3 belongs to links[1].
    const ListLink* link =
        i < plan.searchedColumns ? nullptr : &plan.links[i - plan.searchedColumns];
    const std::size_t place = i - plan.searchedColumns;
    // A vector shorter than the links, such as the empty default, leaves the remaining links
    // unmarked. The length test has to come before the element is read.
    if (!query && link != nullptr && place < titlesById.size() && titlesById[place]) {
      any += "EXISTS (SELECT 1 FROM " + q(link->target->name) + " WHERE \"id\" = t." +
             q(columnOf(*link->field)) + " AND " + link->titleColumn + " LIKE ?)";
      binds.push_back(pattern);
      continue;
    }
    if (!query || link == nullptr || link->titleIndex.empty()) {
      any += plan.searchConditions[i];
      binds.push_back(pattern);
      continue;
    }
    // This form takes two parameters where the others take one: the index query first, then the
    // pattern.
    any += "t." + q(columnOf(*link->field)) + " IN (SELECT \"id\" FROM " + q(link->target->name) +
           " WHERE \"id\" IN (" + matching(link->titleIndex) + ") AND " + link->titleColumn +
           " LIKE ?)";
    binds.push_back(*query);
    binds.push_back(pattern);
  }
  // The parentheses keep the ORs together once the condition is joined to others by AND.
  return "(" + any + ")";
}

}  // namespace

std::string searchCondition(const ListPlan& plan, std::string_view search,
                            std::vector<base::SqlValue>& binds,
                            const std::vector<bool>& titlesById) {
  const std::string pattern = "%" + std::string(search) + "%";
  // Candidates must include every match. If the entity has searched columns but no ready index, a
  // record matching only in those would be lost, so the indexes of its links are not used either.
  const bool ownIndexed = plan.searchedColumns == 0 || !plan.searchIndex.empty();
  const bool anyIndexed = !plan.searchIndex.empty() ||
                          std::any_of(plan.links.begin(), plan.links.end(),
                                      [](const ListLink& l) { return !l.titleIndex.empty(); });
  const std::optional<std::string> query =
      ownIndexed && anyIndexed ? searchIndexQuery(search) : std::nullopt;
  // titlesById has an effect only on this path; confirmationSql passes over it when there is a
  // query.
  if (!query) return confirmationSql(plan, query, pattern, binds, titlesById);
  // The candidates' parameters come first, as their SQL does.
  const std::string candidates = candidatesSql(plan, *query, pattern, binds);
  // With one indexed own column and one indexed link, the binds run query, query for the
  // candidates, then pattern, query, pattern for the confirmation.
  return "(t.\"id\" IN (" + candidates + ") AND " +
         confirmationSql(plan, query, pattern, binds, titlesById) + ")";
}

ListPlan makeListPlan(const AppModel& model, const Entity& entity, base::Database& db,
                      std::int64_t schemaVersion) {
  ListPlan plan;
  plan.entity = &entity;
  plan.schemaVersion = schemaVersion;
  std::string columns = selectValues(entity, db, plan);
  for (const std::string& select : formulaSelects(model, entity)) columns += ", " + select;
  std::string joins;
  int number = 0;
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Formula) plan.formulas.push_back(&field);
    if (field.type == FieldType::Ref && field.many) plan.manyLinks.push_back(&field);
    if (field.type != FieldType::Ref || field.many) continue;
    // The number is taken before the target is checked. Of three links whose second has no target,
    // the aliases are r0 and r2, yet their titles fill adjacent result columns.
    const int index = number++;
    const Entity* target = field.target ? model.entity(*field.target) : nullptr;
    if (!target) continue;
    ListLink link{&field, "r" + std::to_string(index), target, titleColumnOf(*target),
                  target->field(target->title)};
    if (!joins.empty()) joins += ' ';
    // LEFT JOIN keeps records whose link is empty or points at no record; their title is null.
    joins += "LEFT JOIN " + q(target->name) + " " + link.alias + " ON " + link.alias +
             ".\"id\" = t." + q(columnOf(field));
    // The result name, such as "customer:title", is how an outer query reads the title from s.
    columns += ", " + link.alias + "." + link.titleColumn + " AS " + q(field.name + ":title");
    indexTitle(db, link);
    plan.links.push_back(std::move(link));
  }
  plan.selectColumns = "SELECT " + columns + " FROM ";
  plan.joins = joins;
  // The trailing space lets a WHERE clause be appended directly.
  plan.selectFrom = plan.selectColumns + q(entity.name) + " t " + joins + " ";
  for (const Field& field : entity.fields) {
    if (isSearchedField(field)) plan.searchConditions.push_back("t." + q(field.name) + " LIKE ?");
  }
  // Counted before the links' conditions are added, since this number marks where they begin.
  plan.searchedColumns = plan.searchConditions.size();
  if (plan.searchedColumns > 0) {
    if (std::optional<SearchIndex> index = readySearchIndex(db, entity))
      plan.searchIndex = q(index->name);
  }
  // A link's title is looked for in its target's table once, not through
  // the join for every record.
  for (const ListLink& link : plan.links) {
    // The subquery names no link alias, so this condition does not make readsLinks ask for the
    // joins.
    plan.searchConditions.push_back("t." + q(columnOf(*link.field)) + " IN (SELECT \"id\" FROM " +
                                    q(link.target->name) + " WHERE " + link.titleColumn +
                                    " LIKE ?)");
  }
  plan.defaultOrder = defaultOrderOf(entity);
  return plan;
}

}  // namespace corvanta::detail
