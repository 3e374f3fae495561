// Rules of a record and single-record conditions and expressions.

#include "base/sqlite.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/row_reader.h"

namespace corvanta {

// Builds each rule's query once and keeps it under "entity.rule", so rule names must be unique
// within an entity. The coalesce to 1 makes a condition that comes out null, as comparisons with
// blank fields do in SQL, count as met.
const std::string& Records::ruleSql(const Entity& entity, const Rule& rule) {
  dropStalePlans();
  const std::string key = entity.name + "." + rule.name;
  auto found = _ruleSql.find(key);
  if (found != _ruleSql.end()) return found->second;
  const std::string sql = "SELECT coalesce((" + compileCondition(_app.model(), entity, rule.check) +
                          "), 1) AS ok FROM " + q(entity.name) + " t WHERE t.\"id\" = ?";
  return _ruleSql.emplace(key, sql).first->second;
}

// Keeps one prepared statement for each SQL text. Callers share it, so each must bind its own
// values and reset it when done. The unique_ptr keeps the statement's address fixed while the map
// grows.
base::Statement& Records::statement(const std::string& sql) {
  dropStalePlans();
  auto found = _statements.find(sql);
  if (found == _statements.end()) {
    found =
        _statements
            .emplace(sql,
                     std::make_unique<base::Statement>(detail::AppAccess::db(_app).prepare(sql)))
            .first;
  }
  return *found->second;
}

bool Records::passes(const Entity& entity, const Rule& rule, std::int64_t id) {
  base::Statement& check = statement(ruleSql(entity, rule));
  check.bind(1, id);
  // A row that does not exist passes, as does a null result; only a result of zero fails. The
  // order matters, since a column can be read only after a step that found a row.
  const bool ok = !check.step() || check.isNull(0) || check.getDouble(0) != 0;
  check.reset();
  return ok;
}

// Finds rules of any entity that read rows of this one through a link. If a rule on customer looks
// at its orders through order.customer, the list for order holds that rule with the column of the
// customer link. Names are stored rather than pointers, and checkRules looks them up again.
const std::vector<Records::ReverseRule>& Records::reverseRules(const Entity& entity) {
  dropStalePlans();
  auto found = _reverseRules.find(entity.name);
  if (found != _reverseRules.end()) return found->second;
  std::vector<ReverseRule> rules;
  for (const Entity& other : _app.model().entities) {
    for (const Rule& rule : other.rules) {
      for (const std::string& fieldId : reverseLinksRead(other, rule.check)) {
        const Field* link = entity.fieldById(fieldId);
        if (link && hasColumn(*link)) rules.push_back({other.name, rule.name, columnOf(*link)});
      }
    }
  }
  return _reverseRules.emplace(entity.name, std::move(rules)).first->second;
}

// Throws at the first rule that fails, the record's own rules first, then those of records it
// links to. The row must already be written, since the rules are tested by queries on the stored
// data.
void Records::checkRules(const Entity& entity, std::int64_t id, std::optional<std::int64_t> line) {
  for (const Rule& rule : entity.rules) {
    if (passes(entity, rule, id)) continue;
    std::string message = rule.message;
    if (line) message = "Line " + std::to_string(*line + 1) + ": " + message;
    throw RecordError(message, fieldsRead(entity, rule.check));
  }
  // Records of this kind are tested against their own rules only.
  if (entity.kind == EntityKind::Line) return;
  for (const ReverseRule& reverse : reverseRules(entity)) {
    const Entity* other = _app.model().entity(reverse.entity);
    const Rule* rule = other != nullptr ? other->rule(reverse.rule) : nullptr;
    if (rule == nullptr) continue;
    base::Statement& read = statement("SELECT " + q(reverse.column) + " AS v FROM " +
                                      q(entity.name) + " WHERE \"id\" = ?");
    read.bind(1, id);
    // A blank link is not an Integer, so it is passed over: no other record is affected.
    const bool linkedRow = read.step() && read.columnType(0) == base::ColumnType::Integer;
    const std::int64_t linked = linkedRow ? read.getInt(0) : 0;
    // The id has been copied out by now, so the shared statement can be released before further
    // queries run.
    read.reset();
    if (!linkedRow || passes(*other, *rule, linked)) continue;
    const std::optional<RowData> row = getRow(*other, linked);
    // The broken rule belongs to another record, so the message starts with that record's title,
    // or the entity's label when the row cannot be read.
    const std::string title = row ? titleOf(*other, row->values) : other->displayLabel();
    throw RecordError(title + ": " + rule->message);
  }
}

// Unlike passes(), a null result or a missing row counts as false here. The statement is local, so
// it needs no reset and stays out of the shared cache.
bool Records::holds(std::string_view entityName, std::int64_t id, const base::Json& condition) {
  const Entity& owner = entity(entityName);
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      "SELECT coalesce((" + compileCondition(_app.model(), owner, condition) + "), 0) AS ok FROM " +
      q(owner.name) + " t WHERE t.\"id\" = ?");
  statement.bind(1, id);
  return statement.step() && !statement.isNull(0) && statement.getDouble(0) != 0;
}

base::Json Records::evaluate(std::string_view entityName, std::int64_t id,
                             const base::Json& expression) {
  const Entity& owner = entity(entityName);
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      "SELECT (" + compileExpression(_app.model(), owner, expression).sql + ") AS v FROM " +
      q(owner.name) + " t WHERE t.\"id\" = ?");
  statement.bind(1, id);
  // A missing row is an error here, because a null answer could not be told from an expression
  // that is blank.
  if (!statement.step())
    throw RecordError(owner.displayLabel() + " #" + std::to_string(id) + " no longer exists");
  return detail::columnJson(statement, 0);
}

}  // namespace corvanta
