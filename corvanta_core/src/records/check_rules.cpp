// Rules of a record and single-record conditions and expressions.

#include "base/sqlite.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "records/row_reader.h"

namespace corvanta {

const std::string& Records::ruleSql(const Entity& entity, const Rule& rule) {
  dropStalePlans();
  const std::string key = entity.name + "." + rule.name;
  auto found = _ruleSql.find(key);
  if (found != _ruleSql.end()) return found->second;
  const std::string sql = "SELECT coalesce((" + compileCondition(_app.model(), entity, rule.check) +
                          "), 1) AS ok FROM " + q(entity.name) + " t WHERE t.\"id\" = ?";
  return _ruleSql.emplace(key, sql).first->second;
}

bool Records::passes(const Entity& entity, const Rule& rule, std::int64_t id) {
  base::Statement statement = _app.db().prepare(ruleSql(entity, rule));
  statement.bind(1, id);
  if (!statement.step()) return true;
  return statement.isNull(0) || statement.getDouble(0) != 0;
}

void Records::checkRules(const Entity& entity, std::int64_t id, std::optional<std::int64_t> line) {
  for (const Rule& rule : entity.rules) {
    if (passes(entity, rule, id)) continue;
    std::string message = rule.message;
    if (line) message = "Line " + std::to_string(*line + 1) + ": " + message;
    throw RecordError(message, fieldsRead(entity, rule.check));
  }
  if (entity.kind == EntityKind::Line) return;
  for (const Entity& other : _app.model().entities) {
    for (const Rule& rule : other.rules) {
      for (const std::string& fieldId : reverseLinksRead(other, rule.check)) {
        const Field* link = entity.fieldById(fieldId);
        if (!link || !hasColumn(*link)) continue;
        base::Statement read = _app.db().prepare("SELECT " + q(columnOf(*link)) + " AS v FROM " +
                                                 q(entity.name) + " WHERE \"id\" = ?");
        read.bind(1, id);
        if (!read.step() || read.columnType(0) != base::ColumnType::Integer) continue;
        const std::int64_t linked = read.getInt(0);
        if (passes(other, rule, linked)) continue;
        const std::optional<RowData> row = getRow(other, linked);
        const std::string title = row ? titleOf(other, row->values) : other.displayLabel();
        throw RecordError(title + ": " + rule.message);
      }
    }
  }
}

bool Records::holds(std::string_view entityName, std::int64_t id, const base::Json& condition) {
  const Entity& owner = entity(entityName);
  base::Statement statement =
      _app.db().prepare("SELECT coalesce((" + compileCondition(_app.model(), owner, condition) +
                        "), 0) AS ok FROM " + q(owner.name) + " t WHERE t.\"id\" = ?");
  statement.bind(1, id);
  return statement.step() && !statement.isNull(0) && statement.getDouble(0) != 0;
}

base::Json Records::evaluate(std::string_view entityName, std::int64_t id,
                             const base::Json& expression) {
  const Entity& owner = entity(entityName);
  base::Statement statement =
      _app.db().prepare("SELECT (" + compileExpression(_app.model(), owner, expression).sql +
                        ") AS v FROM " + q(owner.name) + " t WHERE t.\"id\" = ?");
  statement.bind(1, id);
  if (!statement.step())
    throw RecordError(owner.displayLabel() + " #" + std::to_string(id) + " no longer exists");
  return detail::columnJson(statement, 0);
}

}  // namespace corvanta
