#pragma once
// The parts of an entity's list statement that depend only on the model and
// the table: the stored columns the record's values come from, the compiled
// formula columns, the joins that bring the titles of single-valued links,
// the searched columns and the default order. Built once per entity, model
// and schema; see Records::plan.
//
// Threading: plain values; the pointers point into the model it was built
// from and die with it.

#include <string>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/model.h"

namespace corvanta::detail {

// One single-valued link of the entity, numbered in field order.
struct ListLink {
  const Field* field = nullptr;
  // "r<i>" when the target exists; links without a target keep their number.
  std::string alias;
  const Entity* target = nullptr;
  // The target's title column, quoted.
  std::string titleColumn;
  // The target's title field when it has one by that name.
  const Field* titleField = nullptr;
  // The target's text index, quoted, when it is ready and holds the title
  // column; else empty.
  std::string titleIndex;
};

// One entry of RowData::values: its key and the result column that holds it
// (-1: the table lacks the column, so the value is null).
struct ListValue {
  std::string key;
  int column = -1;
};

// One key of a list's order, over the table ("t", with its joins) and over
// the list's own select ("s"); a list's order ends with the id, which tells
// every two records apart.
struct OrderTerm {
  std::string overTable;
  std::string overSelect;
  // " COLLATE NOCASE", or empty.
  std::string collate;
  bool descending = false;
};

// The terms as an ORDER BY list over the table or the select, every
// direction turned around when `reversed` (which lists the same records
// exactly back to front: the id breaks every tie, and nulls change ends
// with the direction).
std::string orderSql(const std::vector<OrderTerm>& terms, bool overSelect, bool reversed = false);

struct ListPlan {
  const Entity* entity = nullptr;
  // PRAGMA schema_version of the file when the table's columns were read.
  std::int64_t schemaVersion = 0;
  // "SELECT <columns>, ... FROM "<entity>" t <joins> " up to where WHERE
  // goes: only the columns a record's values need, which keeps the rows
  // that ORDER BY sorts small.
  std::string selectFrom;
  // selectFrom in its parts: "SELECT <columns> FROM " and the joins.
  std::string selectColumns;
  std::string joins;
  // Result column of "id" (-1 when the table lacks it).
  int idColumn = -1;
  // RowData::values in their order.
  std::vector<ListValue> values;
  // Result column of the first link title; the others follow in link order.
  int firstTitleColumn = 0;
  std::vector<const Field*> formulas;
  // Links whose target exists, in field order.
  std::vector<ListLink> links;
  std::vector<const Field*> manyLinks;
  // What a search looks in: one condition per searched column and link,
  // each with one parameter, the LIKE pattern; the links' come last, in
  // link order.
  std::vector<std::string> searchConditions;
  // How many of searchConditions are the entity's own columns'.
  std::size_t searchedColumns = 0;
  // The entity's text index, quoted, when it is ready; else empty.
  std::string searchIndex;
  std::vector<OrderTerm> defaultOrder;
};

// The WHERE clause of one list call and its order, as Records::listFilter
// builds them from the call's options.
struct ListFilter {
  std::vector<std::string> conditions;
  std::vector<base::SqlValue> binds;
  // "WHERE <conditions joined by AND>", or empty.
  std::string where;
  std::vector<OrderTerm> terms;
  // orderSql of the terms over the table, and over the list's select named
  // "s" (as sourced by an aggregate that needs a formula's result).
  std::string order;
  std::string orderInSelect;
  // Whether a condition names a formula's result, which only the list's own
  // select holds.
  bool readsFormula = false;
};

// What every list call starts from (see Records::startList): valid until
// the next call on the same Records.
struct ListStart {
  const Entity& entity;
  ListFilter filter;
  const ListPlan& plan;
};

// The records of the list for an aggregate: the list's own select as "s"
// when a formula's result is needed (`formulas`), else its table as "t",
// joined to the links only when something reads their titles (`titles`,
// or a condition of the filter).
struct AggregateSource {
  std::string sql;
  std::string from;
};
AggregateSource aggregateSource(const ListPlan& plan, const ListFilter& filter, bool formulas,
                                bool titles);

// The SQL of the key a list groups the field's records by, read from the
// table or select named `from` ("t" or "s"): a formula's result name (only
// in a select that holds it), else its column; a yes/no field's key is 1
// for the records whose value is 1 and 0 for every other.
std::string groupKeySql(const Field& field, const std::string& from);

// The condition a search for `search` (trimmed, not empty) adds, its
// parameters appended to `binds`: the plan's search conditions joined by OR,
// matched by exactly the records they match. When the text indexes can
// narrow the search (a run of three or more characters between wildcards),
// the records are first taken from them and the conditions confirm each.
// Otherwise a link's title is looked for among the target's records whose
// title matches, read once before the first record (what a scan of every
// record wants), or, for the links `titlesById` marks (by their place in
// plan.links), in the title of each record's own target, looked up by id:
// what a scan that stops after its first matches wants when the target's
// table is large, since it then reads nothing of that table up front.
std::string searchCondition(const ListPlan& plan, std::string_view search,
                            std::vector<base::SqlValue>& binds,
                            const std::vector<bool>& titlesById = {});

// Whether the SQL reads the title column of one of the plan's links.
bool readsLinks(const ListPlan& plan, const std::string& sql);
// Whether a condition of the filter reads such a title column.
bool conditionsReadLinks(const ListPlan& plan, const ListFilter& filter);

// The plan of the entity under the model, for the columns its table has in
// the database at schema version `schemaVersion`. Throws FormulaError when a
// formula field no longer compiles.
ListPlan makeListPlan(const AppModel& model, const Entity& entity, base::Database& db,
                      std::int64_t schemaVersion);

// "t.\"<title column>\"" of the entity: its title field's column when that
// field exists and has one, else id (unqualified).
std::string titleColumnOf(const Entity& entity);

}  // namespace corvanta::detail
