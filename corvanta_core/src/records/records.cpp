// Reading records: lists, single records, counts and id lookups.

#include "corvanta_core/records/records.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/sqlite.h"
#include "base/text_walk.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/list_plan.h"
#include "records/row_reader.h"

namespace corvanta {
namespace {

using base::Json;

// Room made ahead for a list with a limit up to this many rows.
constexpr std::int64_t kReservedRows = 10'000;

std::string noEntity(std::string_view name) { return "no entity \"" + std::string(name) + "\""; }

// A LIMIT's value: past the largest limit SQLite takes, none (a negative
// one).
std::int64_t sqlLimit(std::size_t limit) {
  // The largest size_t, which the unlimited eachRecord passes, becomes -1 here; a limit of 50
  // stays 50.
  return limit > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
             ? -1
             : static_cast<std::int64_t>(limit);
}

// Whether the list reads the value of that name from a column: a column
// the table lacks reads as null.
bool readsColumn(const detail::ListPlan& plan, const std::string& name) {
  return std::any_of(plan.values.begin(), plan.values.end(), [&](const detail::ListValue& value) {
    return value.key == name && value.column >= 0;
  });
}

// The WHERE conditions of a `where` map, in map order; unknown keys and
// fields without a column add nothing.
void addWhere(const Entity& entity, const Json& where, std::vector<std::string>& conditions,
              std::vector<base::SqlValue>& binds) {
  if (!where.is_object()) return;
  // Each condition with a question mark is pushed together with its bind, because the binds are
  // matched to the marks by position alone.
  for (const auto& [key, value] : where.items()) {
    std::string column;
    if (key == "id") {
      column = "id";
    } else {
      const Field* field = entity.field(key);
      if (!field || !hasColumn(*field)) continue;
      column = columnOf(*field);
    }
    // In SQL a comparison with NULL is never true, so a null is asked for with IS NULL and needs
    // no bind.
    if (value.is_null()) {
      conditions.push_back("t." + q(column) + " IS NULL");
      continue;
    }
    conditions.push_back("t." + q(column) + " = ?");
    binds.push_back(detail::sqlValueOf(value));
  }
}

// Whether a page can be chosen from the table's ids alone before its rows
// are read: the order reads only the table's columns and no condition
// reads a joined title.
bool pageFirst(const detail::ListPlan& plan, const std::vector<std::string>& conditions,
               const std::string& order) {
  // An order by a link's title starts with the link's alias and one by a formula with the
  // formula's name, so neither passes this test. Both need more than the bare table that the
  // page's ids are chosen from.
  if (plan.idColumn < 0 || !order.starts_with("t.")) return false;
  if (detail::readsLinks(plan, order)) return false;
  for (const std::string& condition : conditions) {
    if (detail::readsLinks(plan, condition)) return false;
  }
  return true;
}

// The links of a search's first window whose titles are best looked up by
// id: the window is found by a scan in the table's own order that stops
// after it, and a link's target holds at least as many records as the
// entity, so looking up the title of each record passed costs no more than
// reading the target's matching titles through first (the largest ids
// stand in for the counts).
std::vector<bool> titlesById(base::Database& db, const detail::ListPlan& plan,
                             const std::vector<detail::OrderTerm>& order) {
  std::vector<bool> byId(plan.links.size(), false);
  // Any other order has to see all the matches before the first window is known, so the scan would
  // not stop early.
  if (order.size() != 1 || order.front().overTable != "t.\"id\"") return byId;
  const auto largestId = [&db](const std::string& table) {
    return db.scalarInt("SELECT coalesce(max(rowid), 0) FROM " + q(table));
  };
  // An empty table counts as 0. With a largest id of 500 here, a link to a table reaching 800 is
  // looked up by id, and one to a table reaching 40 is not.
  const std::int64_t records = largestId(plan.entity->name);
  for (std::size_t i = 0; i < plan.links.size(); ++i)
    byId[i] = largestId(plan.links[i].target->name) >= records;
  return byId;
}

// The list's order: the sort's field, then the id in the same direction;
// the entity's own order without a sort (or with one by a field it lacks).
std::vector<detail::OrderTerm> orderBy(const detail::ListPlan& plan,
                                       const std::optional<Sort>& sort) {
  // The id as last term makes the order total. Without it, records with equal values could change
  // places between two statements, and neighbouring windows could repeat one record and miss
  // another.
  if (!sort) return plan.defaultOrder;
  const Field* field = plan.entity->field(sort->field);
  if (!field) return plan.defaultOrder;
  const bool desc = sort->descending;
  // Each term is spelled twice: over the joined tables, and over the columns of a select named s.
  const auto order = [desc](std::string key, std::string selected, std::string collate = "") {
    return std::vector<detail::OrderTerm>{
        {std::move(key), std::move(selected), std::move(collate), desc},
        {"t.\"id\"", "s.\"id\"", "", desc}};
  };
  // Links are tried before plain columns, so that a link sorts by its target's title, letter case
  // ignored, and not by the id it holds.
  for (const detail::ListLink& link : plan.links) {
    if (link.field == field)
      return order(link.alias + "." + link.titleColumn, "s." + q(field->name + ":title"),
                   " COLLATE NOCASE");
  }
  if (hasColumn(*field)) return order("t." + q(columnOf(*field)), "s." + q(columnOf(*field)));
  if (field->type == FieldType::Formula) return order(q(field->name), "s." + q(field->name));
  return plan.defaultOrder;
}

}  // namespace

Records::Records(CorvantaApp& app, RecordsOptions options)
    : _app(app),
      _actor(std::move(options.actor)),
      _fires(options.fires),
      _depth(options.depth),
      _chain(std::move(options.chain)),
      _zone(options.zone ? *options.zone : LocalTimeZone::system()),
      _windowReach(options.windowReach),
      _lists(std::make_unique<ListAggregates>(*this)) {}

Records::~Records() = default;

// The refresh may replace the model, so entities and fields taken from it earlier must not be used
// after this call. A method that has taken its entity reads _app.model() from then on, which does
// not refresh.
const AppModel& Records::model() {
  _app.refresh();
  return _app.model();
}

const Entity& Records::entity(std::string_view name) {
  // The name may point into the model that the refresh replaces.
  const std::string wanted(name);
  const Entity* found = model().entity(wanted);
  if (!found) throw RecordError(noEntity(wanted));
  return *found;
}

// What is cleared here was built from one generation of the model and may point into it. The new
// generation is noted last, once nothing of the old one is left.
void Records::dropStalePlans() {
  if (_planGeneration == _app.modelGeneration()) return;
  _plans.clear();
  _lists->clear();
  _ruleSql.clear();
  _statements.clear();
  _reverseRules.clear();
  _uidColumns.clear();
  _planGeneration = _app.modelGeneration();
}

// The reference holds until the entity's plan is made anew or the plans are dropped, so callers
// take it afresh for each read instead of keeping it.
const detail::ListPlan& Records::plan(const Entity& entity) {
  dropStalePlans();
  // A plan names the table's columns; a column added or dropped behind the
  // model's back (or a table rebuilt) changes the schema version.
  base::Statement& version = statement("PRAGMA schema_version");
  const std::int64_t schema = version.step() ? version.getInt(0) : 0;
  // Just one row is stepped to, so the statement is reset here and not left open in the middle of
  // its run.
  version.reset();
  auto found = _plans.find(entity.name);
  // The entity is compared by address as well as by name, because a plan refers to the very object
  // it was made from.
  if (found != _plans.end() && found->second->entity == &entity &&
      found->second->schemaVersion == schema) {
    return *found->second;
  }
  auto made = std::make_unique<detail::ListPlan>(
      detail::makeListPlan(_app.model(), entity, detail::AppAccess::db(_app), schema));
  return *(_plans[entity.name] = std::move(made));
}

// A condition over a missing value can come out as NULL. Turned into 0 it counts as not met, so
// the result is a plain yes or no wherever it is put.
std::string Records::conditionSql(const Entity& entity, const Json& condition) {
  return "coalesce((" + compileCondition(_app.model(), entity, condition) + "), 0)";
}

std::vector<RowData> Records::list(std::string_view entityName, const ListOptions& options) {
  return runList(entity(entityName), options);
}

void Records::eachRecord(std::string_view entityName,
                         const std::function<void(const RowData&)>& take) {
  eachRecord(entityName, std::numeric_limits<std::int64_t>::min(),
             std::numeric_limits<std::size_t>::max(), take);
}

// Goes through a table in pieces by id instead of by offset, so records added or deleted between
// calls do not shift the next piece. With ids 3, 7 and 9 and a limit of 2, the first call answers
// 7, a call after 7 answers 9, and a call after 9 answers nothing. `take` runs with the statement
// still open, and fillMany is not called for these rows.
std::optional<std::int64_t> Records::eachRecord(std::string_view entityName, std::int64_t afterId,
                                                std::size_t limit,
                                                const std::function<void(const RowData&)>& take) {
  const detail::ListPlan& listPlan = plan(entity(entityName));
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      listPlan.selectFrom + "WHERE t.\"id\" > ? ORDER BY t.\"id\" LIMIT ?");
  statement.bind(1, afterId).bind(2, sqlLimit(limit));
  detail::RowReader reader(listPlan, _app.model().currency, _zone);
  std::optional<std::int64_t> last;
  while (statement.step()) {
    RowData row;
    reader.read(statement, row);
    last = row.id;
    take(row);
  }
  return last;
}

// Pages as the overload above does, but selects just the named values and joins no links, so a
// link gives the value of its column without its target's title.
std::optional<std::int64_t> Records::eachRecord(std::string_view entityName,
                                                const std::vector<std::string>& fields,
                                                std::int64_t afterId, std::size_t limit,
                                                const std::function<void(const RowData&)>& take) {
  const Entity& owner = entity(entityName);
  const detail::ListPlan& listPlan = plan(owner);
  // The id is column 0, so the value of fields[i] is column i + 1. A name without a value still
  // selects NULL, as leaving it out would move the later values under the wrong names.
  std::string columns = "t.\"id\"";
  for (const std::string& name : fields) {
    // A name the list holds no value under reads as null, as there.
    const Field* field = owner.field(name);
    if (field != nullptr && field->type == FieldType::Formula) {
      columns += ", (" + compileFormula(_app.model(), owner, *field).sql + ")";
    } else if (readsColumn(listPlan, name)) {
      // A name the plan reads from a column need not be a field of the entity; it is then the
      // column's own name.
      columns += ", t." + q(field != nullptr ? columnOf(*field) : name);
    } else {
      columns += ", NULL";
    }
  }
  base::Statement statement =
      detail::AppAccess::db(_app).prepare("SELECT " + columns + " FROM " + q(owner.name) +
                                          " t WHERE t.\"id\" > ? ORDER BY t.\"id\" LIMIT ?");
  statement.bind(1, afterId).bind(2, sqlLimit(limit));
  std::optional<std::int64_t> last;
  while (statement.step()) {
    RowData row;
    row.entity = owner.name;
    row.id = statement.getInt(0);
    // Appending to the underlying container skips the object's search for an equal key. The values
    // keep the order of `fields`, and a name given twice is stored twice.
    auto& values = static_cast<Json::object_t::Container&>(row.values.get_ref<Json::object_t&>());
    values.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
      values.emplace_back(fields[i], detail::columnJson(statement, static_cast<int>(i) + 1));
    last = row.id;
    take(row);
  }
  return last;
}

detail::ListStart Records::startList(std::string_view entityName, const ListOptions& options) {
  const Entity& owner = entity(entityName);
  // Braced values are evaluated from left to right, so the filter is made first and plan() then
  // finds the plan it used.
  return {owner, listFilter(owner, options), plan(owner)};
}

// Turns the options into SQL text and binds, which the page reads, the count and the kept order
// all work from. Each part adds its condition and its bind in the same step, so the binds stand in
// the order of their question marks. `firstWindow` changes just how a search looks up link titles,
// not which records match.
detail::ListFilter Records::listFilter(const Entity& entity, const ListOptions& options,
                                       bool firstWindow) {
  const detail::ListPlan& listPlan = plan(entity);
  const SavedView* view = options.view ? &*options.view : nullptr;
  detail::ListFilter filter;
  // A sort given in the options goes before the one listSort finds for the entity and view.
  filter.terms = orderBy(listPlan, options.sort ? options.sort : listSort(entity, view));
  std::vector<std::string>& conditions = filter.conditions;
  std::vector<base::SqlValue>& binds = filter.binds;
  if (view && !view->filter.is_null()) conditions.push_back(conditionSql(entity, view->filter));
  if (options.parentId) {
    conditions.push_back("t.\"parent_id\" = ?");
    binds.push_back(*options.parentId);
  }
  addWhere(entity, options.where, conditions, binds);
  const std::string_view search =
      options.search ? base::trimUnicodeSpace(*options.search) : std::string_view();
  // A search of nothing but spaces adds no condition, so the list comes back unsearched.
  if (!search.empty() && !listPlan.searchConditions.empty()) {
    conditions.push_back(detail::searchCondition(
        listPlan, search, binds,
        firstWindow ? titlesById(detail::AppAccess::db(_app), listPlan, filter.terms)
                    : std::vector<bool>{}));
  }
  if (options.group) {
    const Field* field = entity.field(options.group->field);
    // Unlike an unknown key in `where`, which is passed over, an unknown group field is refused:
    // ignoring it would show the whole list as if it were the group.
    if (field == nullptr || (!hasColumn(*field) && field->type != FieldType::Formula))
      throw RecordError("no field \"" + entity.name + "." + options.group->field + "\"");
    // readPage must not choose ids from the bare table in this case, because the formula's name
    // that the condition uses exists only in the full select.
    filter.readsFormula = field->type == FieldType::Formula;
    const std::string key = detail::groupKeySql(*field, "t");
    // A formula's result is named by its select; SQLite finds it there.
    const std::string named = filter.readsFormula ? q(field->name) : key;
    if (options.group->value.is_null()) {
      conditions.push_back(named + " IS NULL");
    } else {
      conditions.push_back(named + " = ?");
      binds.push_back(detail::sqlValueOf(options.group->value));
    }
  }
  if (options.holds) {
    const Field* field = entity.field(options.holds->field);
    if (field == nullptr || field->type != FieldType::Ref || !field->many)
      throw RecordError("no many-valued link \"" + entity.name + "." + options.holds->field + "\"");
    // The subquery tests for the link without joining its table, so a record still comes once in
    // the list however many links it has.
    conditions.push_back("t.\"id\" IN (SELECT \"from_id\" FROM " + q(joinTable(entity, *field)) +
                         " WHERE \"to_id\" = ?)");
    binds.push_back(options.holds->id);
  }
  // Without conditions the text stays empty; two give WHERE a AND b. A condition with an OR of its
  // own has to come enclosed, as conditionSql encloses the ones it makes.
  for (std::size_t i = 0; i < conditions.size(); ++i)
    filter.where += (i == 0 ? "WHERE " : " AND ") + conditions[i];
  filter.order = detail::orderSql(filter.terms, false);
  filter.orderInSelect = detail::orderSql(filter.terms, true);
  return filter;
}

// Picks the cheapest way to a window: a kept order if there is one, a page from the start, a page
// from the end, and last the ids of the whole list in order. The ways have to agree on the order,
// or scrolling from one to another would repeat or lose records.
std::vector<RowData> Records::runList(const Entity& entity, const ListOptions& options) {
  // A negative offset counts as 0. A negative limit means no limit, as it does in SQLite.
  const std::int64_t offset = std::max<std::int64_t>(options.offset.value_or(0), 0);
  const std::optional<std::int64_t>& limit = options.limit;
  const detail::ListFilter filter = listFilter(entity, options, offset == 0 && limit.has_value());
  const detail::ListPlan& listPlan = plan(entity);
  // A whole list is read in one statement.
  if (offset == 0 && !limit) return readPage(listPlan, filter, false, limit, 0);
  if (std::shared_ptr<const ListAggregates::Ids> ids = _lists->keptOrder(listPlan, filter))
    return windowById(listPlan, *ids, offset, limit);
  if (offset == 0) return readPage(listPlan, filter, false, limit, 0);
  // A window near either end of the list is read as the first one is, the
  // order turned around at the end: that costs what the first window costs,
  // where the list's order costs one sort of all its records.
  if (offset <= _windowReach) return readPage(listPlan, filter, false, limit, offset);
  if (limit && *limit >= 0) {
    const std::int64_t count = _lists->count(listPlan, filter);
    if (offset >= count) return {};
    const std::int64_t to = std::min(count, offset + *limit);
    // With a reach of 1000, a count of 50000, an offset of 49900 and a limit of 50, `to` is 49950
    // and 50 records follow the window. The turned order then skips those 50 and reads 50, and the
    // rows are turned back afterwards.
    if (count - to <= _windowReach) {
      std::vector<RowData> rows = readPage(listPlan, filter, true, to - offset, count - to);
      std::reverse(rows.begin(), rows.end());
      return rows;
    }
  }
  return windowById(listPlan, *_lists->order(listPlan, filter), offset, limit);
}

// With `reversed`, the limit and offset count from the list's end and the rows come last one
// first; the caller turns them back.
std::vector<RowData> Records::readPage(const detail::ListPlan& listPlan,
                                       const detail::ListFilter& filter, bool reversed,
                                       const std::optional<std::int64_t>& limit,
                                       std::int64_t offset) {
  const std::string& where = filter.where;
  const std::string order = reversed ? detail::orderSql(filter.terms, false, true) : filter.order;
  std::string page;
  // SQLite takes an OFFSET only after a LIMIT, so an offset without a limit is written with LIMIT
  // -1.
  if (limit || offset > 0) page = " LIMIT " + std::to_string(limit.value_or(-1));
  if (offset > 0) page += " OFFSET " + std::to_string(offset);
  const std::string table = q(listPlan.entity->name);
  std::string sql;
  // The order is written twice in this form: inside, it chooses the page, and outside, it puts the
  // joined rows back in order, which a join does not promise to keep.
  if (!page.empty() && !filter.readsFormula && pageFirst(listPlan, filter.conditions, order)) {
    // The page's ids are chosen from the table alone and only their rows
    // are read and joined: otherwise SQLite may walk a link's index for the
    // whole table to keep the order, or sort every row whole (its formulas
    // computed) to pass over those before a window deep in the list.
    sql = listPlan.selectColumns + "(SELECT t.\"id\" AS \"id\" FROM " + table + " t " + where +
          " ORDER BY " + order + page + ") p JOIN " + table + " t ON t.\"id\" = p.\"id\" " +
          listPlan.joins + " ORDER BY " + order;
  } else {
    sql = listPlan.selectFrom + where + " ORDER BY " + order + page;
  }
  base::Statement statement = detail::AppAccess::db(_app).prepare(sql);
  // The conditions stand once in either form of the statement, so the same binds fit both.
  statement.bindAll(filter.binds);
  detail::RowReader reader(listPlan, _app.model().currency, _zone);
  std::vector<RowData> rows;
  // Room is made only up to a bound, since a caller may give a huge limit for a short list.
  if (limit && *limit > 0 && *limit <= kReservedRows)
    rows.reserve(static_cast<std::size_t>(*limit));
  while (statement.step()) reader.read(statement, rows.emplace_back());
  fillMany(listPlan, rows);
  return rows;
}

// Reads the part of `ids` from `offset` on. For ids 9, 4, 7, 2 with offset 1 and limit 2 it asks
// for records 4 and 7 and notes places 0 and 1 for them, because an IN list does not set the order
// of the rows. The ids are integers, so they are written into the statement as text without binds.
std::vector<RowData> Records::windowById(const detail::ListPlan& listPlan,
                                         const std::vector<std::int64_t>& ids, std::int64_t offset,
                                         const std::optional<std::int64_t>& limit) {
  base::Database& db = detail::AppAccess::db(_app);
  // An offset past the end is cut to the number of ids, which leaves an empty window and no
  // statement to run.
  const std::size_t from = std::size_t(std::min<std::int64_t>(offset, ids.size()));
  std::size_t to = ids.size();
  if (limit && *limit >= 0) to = std::min(to, from + std::size_t(*limit));
  if (from >= to) return {};
  std::unordered_map<std::int64_t, std::size_t> place;
  std::string list;
  for (std::size_t i = from; i < to; ++i) {
    if (!list.empty()) list += ',';
    list += std::to_string(ids[i]);
    place.emplace(ids[i], i - from);
  }
  // Only the window's records are read, their formulas computed, and put in
  // the list's order here.
  base::Statement statement = db.prepare(listPlan.selectFrom + "WHERE t.\"id\" IN (" + list + ")");
  detail::RowReader reader(listPlan, _app.model().currency, _zone);
  std::vector<RowData> read;
  read.reserve(to - from);
  while (statement.step()) reader.read(statement, read.emplace_back());
  std::vector<RowData> rows(to - from);
  // A place whose record was not found stays unmarked and is closed up below, so the window can
  // come back shorter than its limit.
  std::vector<bool> filled(to - from, false);
  for (RowData& row : read) {
    auto found = place.find(row.id);
    if (found == place.end()) continue;
    filled[found->second] = true;
    rows[found->second] = std::move(row);
  }
  // A record deleted since the order was read is left out.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (filled[i]) rows[kept++] = std::move(rows[i]);
  }
  rows.resize(kept);
  fillMany(listPlan, rows);
  return rows;
}

// Reads each many-link of all the rows with one statement, not one statement per row. For rows 4
// and 7 and the pairs (4, 11), (7, 11) and (4, 12), row 4 gets 11 and 12, and row 7 gets 11.
void Records::fillMany(const detail::ListPlan& listPlan, std::vector<RowData>& rows) {
  if (rows.empty() || listPlan.manyLinks.empty()) return;
  const Entity& entity = *listPlan.entity;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> byId;
  std::string ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(rows[i].id);
    // One id may stand at several places in `rows`, and each of them gets the links.
    byId[rows[i].id].push_back(i);
  }
  for (const Field* field : listPlan.manyLinks) {
    // Makes an empty list for the field in each row, so a record without links has the entry too.
    for (RowData& row : rows) row.many[field->name];
    base::Statement links = detail::AppAccess::db(_app).prepare(
        "SELECT \"from_id\", \"to_id\" FROM " + q(joinTable(entity, *field)) +
        " WHERE \"from_id\" IN (" + ids + ") ORDER BY rowid");
    while (links.step()) {
      auto found = byId.find(links.getInt(0));
      if (found == byId.end()) continue;
      for (std::size_t index : found->second)
        rows[index].many[field->name].push_back(links.getInt(1));
    }
  }
}

std::optional<RowData> Records::get(std::string_view entityName, std::int64_t id) {
  return getRow(entity(entityName), id);
}

// Reads the record as a list of one, so that its formulas, link titles and many-links are filled
// in as in any list. Its lines are then read entity by entity; lines are not fetched for those
// lines in turn.
std::optional<RowData> Records::getRow(const Entity& owner, std::int64_t id) {
  ListOptions options;
  options.where = Json{{"id", id}};
  std::vector<RowData> found = runList(owner, options);
  if (found.empty()) return std::nullopt;
  RowData row = std::move(found.front());
  for (const Entity* line : _app.model().linesOf(owner.name)) {
    ListOptions lineOptions;
    lineOptions.parentId = id;
    row.lines[line->name] = runList(*line, lineOptions);
  }
  return row;
}

std::optional<std::string> Records::titleOfId(std::string_view entityName, std::int64_t id) {
  const Entity& owner = entity(entityName);
  const Field* title = owner.field(owner.title);
  // A formula has no column to read, so the record goes through the list, which computes it. Other
  // titles cost just one column of one row.
  if (title != nullptr && title->type == FieldType::Formula) {
    ListOptions options;
    options.where = Json{{"id", id}};
    const std::vector<RowData> found = runList(owner, options);
    if (found.empty()) return std::nullopt;
    return titleOf(owner, found.front().values);
  }
  const bool stored = title != nullptr && readsColumn(plan(owner), title->name);
  // Without a stored title the statement selects NULL, so that its row still tells whether the
  // record exists. An empty answer means there is no such record, not that it has no title.
  base::Statement& read = statement("SELECT " + (stored ? q(columnOf(*title)) : "NULL") + " FROM " +
                                    q(owner.name) + " WHERE \"id\" = ?");
  read.bind(1, id);
  const bool found = read.step();
  Json row{{"id", id}};
  if (found && stored) row[title->name] = detail::columnJson(read, 0);
  // The value has been copied out by now. The reset comes before both returns, so that the kept
  // statement is not left in the middle of its run.
  read.reset();
  if (!found) return std::nullopt;
  return titleOf(owner, row);
}

std::int64_t Records::count(const Entity& counted, const SavedView* view) {
  // The entity and the view may belong to the model that entity() is about to replace, so the name
  // and the view are copied before the call.
  const std::string name = counted.name;
  std::optional<SavedView> copy;
  if (view) copy = *view;
  const Entity& owner = entity(name);
  std::string sql = "SELECT count(*) AS n FROM " + q(owner.name) + " t";
  if (copy && !copy->filter.is_null()) sql += " WHERE " + conditionSql(owner, copy->filter);
  return detail::AppAccess::db(_app).scalarInt(sql);
}

std::vector<std::int64_t> Records::idsWhere(std::string_view entityName, const Json& condition) {
  const Entity& owner = entity(entityName);
  std::string sql = "SELECT t.\"id\" AS id FROM " + q(owner.name) + " t";
  // A null condition leaves out the WHERE, which gives the ids of all records.
  if (!condition.is_null()) sql += " WHERE " + conditionSql(owner, condition);
  sql += " ORDER BY t.\"id\"";
  base::Statement statement = detail::AppAccess::db(_app).prepare(sql);
  std::vector<std::int64_t> ids;
  while (statement.step()) ids.push_back(statement.getInt(0));
  return ids;
}

std::optional<std::string> Records::uidOf(std::string_view entityName, std::int64_t id) {
  const Entity& owner = entity(entityName);
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      "SELECT \"_uid\" AS u FROM " + q(owner.name) + " WHERE \"id\" = ?");
  statement.bind(1, id);
  if (!statement.step()) return std::nullopt;
  // Empty both for a missing record and for one whose identity is null; the caller cannot tell the
  // two apart.
  return statement.getOptionalText(0);
}

std::optional<std::int64_t> Records::idOfUid(std::string_view entityName, std::string_view uid) {
  const Entity& owner = entity(entityName);
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      "SELECT \"id\" FROM " + q(owner.name) + " WHERE \"_uid\" = ?");
  statement.bind(1, uid);
  if (!statement.step()) return std::nullopt;
  return statement.getOptionalInt(0);
}

std::vector<std::pair<std::int64_t, std::string>> Records::pick(std::string_view entityName,
                                                                std::string_view search) {
  const Entity& owner = entity(entityName);
  ListOptions options;
  options.search = std::string(search);
  // The limit at offset 0 also makes this a first window for runList, which lets a search look up
  // link titles by id.
  options.limit = 50;
  std::vector<std::pair<std::int64_t, std::string>> choices;
  for (const RowData& row : runList(owner, options))
    choices.emplace_back(row.id, titleOf(owner, row.values));
  return choices;
}

// A name without a value gives one null shared by all rows, so the reference is valid in either
// case. A reference to a value found lasts only while the row's values are unchanged.
const Json& RowData::operator[](std::string_view name) const {
  static const Json kNull;
  auto found = values.find(std::string(name));
  return found == values.end() ? kNull : *found;
}

}  // namespace corvanta
