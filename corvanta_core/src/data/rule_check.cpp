#include "data/rule_check.h"

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/row_reader.h"

namespace corvanta::detail {
namespace {

using base::Json;

bool mentions(const std::string& sql, const std::string& table) {
  return sql.find(q(table)) != std::string::npos;
}

// Why a condition over the one-row table would not be what the save sees:
// it reads the rows of the entity (or its links) the import changes.
std::optional<std::string> readsAgain(const Entity& entity, const std::string& condition) {
  if (mentions(condition, entity.name))
    return "it reads other " + entity.displayLabel() + " records";
  for (const Field& field : entity.fields) {
    if (placeOf(field) == Place::Join && mentions(condition, joinTable(entity, field)))
      return "it reads the links of " + field.name;
  }
  return std::nullopt;
}

std::string unforeseenNote(const std::string& rule, const std::string& why) {
  return "Rule \"" + rule + "\" is not foreseen here (" + why +
         "): rows it refuses count as imported here, and the import leaves them out";
}

}  // namespace

RuleCheck::RuleCheck(RecordReads records, const Entity& entity)
    : _db(AppAccess::db(records)), _entity(entity) {
  base::Statement columns = _db.prepare("SELECT name FROM pragma_table_info(?)");
  columns.bind(1, entity.name);
  while (columns.step()) _columns.push_back(columns.getText(0));
  const AppModel& model = records.model();
  for (const Rule& rule : entity.rules) {
    std::string condition = compileCondition(model, entity, rule.check);
    std::optional<std::string> why = readsAgain(entity, condition);
    _rules.push_back({&rule, std::move(condition), std::move(why)});
  }
  for (const Entity& other : model.entities) {
    for (const Rule& rule : other.rules) {
      for (const std::string& fieldId : reverseLinksRead(other, rule.check)) {
        const Field* link = entity.fieldById(fieldId);
        if (link == nullptr || !hasColumn(*link)) continue;
        _reverse.push_back(unforeseenNote(rule.message, "a rule of " + other.displayLabel() +
                                                            " that reads " + entity.displayLabel() +
                                                            " records through " + link->name));
      }
    }
  }
}

RuleCheck::~RuleCheck() = default;

RuleCheck::Prepared& RuleCheck::prepared(Checked& checked, const Json& written, bool isNew) {
  std::string key = checked.rule->name + (isNew ? "\x1fnew" : "\x1fstored");
  for (const auto& [name, value] : written.items()) key += '\x1f' + name;
  auto found = _prepared.find(key);
  if (found != _prepared.end()) return found->second;
  // The row as the save leaves it: a new row holds its id and the values
  // written; an update holds the stored columns with the written ones over
  // them.
  Prepared out;
  std::string row;
  const auto add = [&row](const std::string& expression, const std::string& column) {
    row += (row.empty() ? "" : ", ") + expression + " AS " + q(column);
  };
  if (isNew) add("?", "id");
  for (const std::string& column : _columns) {
    // The save stamps the time of the change: a rule reading it cannot be
    // told beforehand.
    if (column == "updated_at") continue;
    const Field* given = nullptr;
    for (const Field& field : _entity.fields) {
      if (hasColumn(field) && columnOf(field) == column && written.contains(field.name))
        given = &field;
    }
    if (given) out.fields.push_back(given);
    if (given || !isNew) add(given ? "?" : "s." + q(column), column);
  }
  row = isNew ? "SELECT " + row
              : "SELECT " + row + " FROM " + q(_entity.name) + " s WHERE s.\"id\" = ?";
  try {
    out.statement = std::make_unique<base::Statement>(
        _db.prepare("SELECT coalesce((" + checked.condition + "), 1) AS ok FROM (" + row + ") t"));
  } catch (const base::SqliteError&) {
    // It reads a column the one-row table does not hold: one the save
    // fills in itself (a number, the times of the record).
    checked.unforeseen = "it reads a value the save fills in itself";
  }
  return _prepared.emplace(std::move(key), std::move(out)).first->second;
}

std::optional<std::string> RuleCheck::refusal(const Json& written, std::optional<std::int64_t> id,
                                              std::int64_t newId) {
  for (Checked& checked : _rules) {
    if (checked.unforeseen) continue;
    Prepared& check = prepared(checked, written, !id);
    if (!check.statement) continue;
    base::Statement& statement = *check.statement;
    int at = 1;
    if (!id) statement.bind(at++, newId);
    for (const Field* field : check.fields)
      statement.bind(at++, sqlValueOf(written.at(field->name)));
    if (id) statement.bind(at, *id);
    const bool ok = !statement.step() || statement.isNull(0) || statement.getDouble(0) != 0;
    statement.reset();
    if (!ok) return checked.rule->message;
  }
  return std::nullopt;
}

std::vector<std::string> RuleCheck::notes() const {
  std::vector<std::string> notes;
  for (const Checked& checked : _rules) {
    if (checked.unforeseen)
      notes.push_back(unforeseenNote(checked.rule->message, *checked.unforeseen));
  }
  notes.insert(notes.end(), _reverse.begin(), _reverse.end());
  return notes;
}

}  // namespace corvanta::detail
