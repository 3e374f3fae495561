#include "corvanta_core/engine/indexes.h"

#include <cctype>
#include <string_view>
#include <unordered_map>

#include "corvanta_core/sql_names.h"
#include "engine/search_index.h"

#include <sqlite3.h>

namespace corvanta {
namespace {

const std::string kIndexPrefix = "cv_ix_";
const std::string kTriggerPrefix = "cv_tr_";

// Schema objects with a look-up by name, so that building and comparing the
// lists of a model of many entities stays linear.
class ObjectList {
 public:
  // Adds the object, or replaces the statement of the one of that name.
  void put(std::string name, std::string sql) {
    auto [it, added] = _positions.try_emplace(name, _objects.size());
    if (!added) {
      _objects[it->second].second = std::move(sql);
      return;
    }
    _objects.emplace_back(std::move(name), std::move(sql));
  }

  SchemaObjects take() { return std::move(_objects); }

 private:
  SchemaObjects _objects;
  std::unordered_map<std::string, std::size_t> _positions;
};

// "cv_ix_<table>__<c1>__<c2>" over the columns.
void putIndex(ObjectList& objects, const std::string& table,
              const std::vector<std::string>& columns) {
  std::string name = kIndexPrefix + table;
  std::string list;
  for (const std::string& column : columns) {
    name += "__" + column;
    list += (list.empty() ? "" : ", ") + q(column);
  }
  objects.put(name, "CREATE INDEX " + q(name) + " ON " + q(table) + " (" + list + ")");
}

// The statements of a list by name; the list must outlive the map.
using StatementsByName = std::unordered_map<std::string_view, const std::string*>;

StatementsByName byName(const SchemaObjects& objects) {
  StatementsByName map;
  map.reserve(objects.size());
  for (const auto& [name, sql] : objects) map.insert_or_assign(name, &sql);
  return map;
}

std::string squeezed(const std::string& sql) {
  std::string out;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '`' || c == '[' ||
        c == ']') {
      continue;
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// The schema table keeps a statement as it was written, so the same text is
// the common case and spares the squeezing.
bool sameText(const std::string& a, const std::string& b) {
  return a == b || squeezed(a) == squeezed(b);
}

bool sameAs(const StatementsByName& objects, const std::string& name, const std::string& sql) {
  auto it = objects.find(name);
  return it != objects.end() && sameText(*it->second, sql);
}

// Drops what is present but not wanted as it is, creates what is wanted but
// not present as it is; answers the number created.
int reconcile(base::Database& db, const SchemaObjects& wanted, const SchemaObjects& present,
              const char* dropWord) {
  const StatementsByName wantedByName = byName(wanted);
  const StatementsByName presentByName = byName(present);
  for (const auto& [name, sql] : present) {
    if (!sameAs(wantedByName, name, sql)) db.exec(std::string("DROP ") + dropWord + " " + q(name));
  }
  int created = 0;
  for (const auto& [name, sql] : wanted) {
    if (sameAs(presentByName, name, sql)) continue;
    db.exec(sql);
    ++created;
  }
  return created;
}

// The engine's indexes and triggers as the schema table lists them, read in
// one pass; objects of archived tables ("_arch_...") only by name.
struct SchemaScan {
  SchemaObjects indexes;
  SchemaObjects triggers;
  std::vector<std::string> archivedIndexes;
  std::vector<std::string> archivedTriggers;
};

SchemaScan scanSchema(base::Database& db) {
  base::Statement query = db.prepare(
      "SELECT type = 'index', name, sql, substr(tbl_name, 1, 6) = '_arch_' FROM sqlite_master "
      "WHERE (type = 'index' AND substr(name, 1, length(?1)) = ?1) "
      "OR (type = 'trigger' AND substr(name, 1, length(?2)) = ?2 AND NOT (" +
      detail::searchTriggerCondition() + "))");
  query.bind(1, kIndexPrefix).bind(2, kTriggerPrefix);
  SchemaScan scan;
  while (query.step()) {
    const bool index = query.getInt(0) != 0;
    std::string name = query.getText(1);
    if (query.getInt(3) != 0) {
      (index ? scan.archivedIndexes : scan.archivedTriggers).push_back(std::move(name));
      continue;
    }
    (index ? scan.indexes : scan.triggers)
        .emplace_back(std::move(name), query.getOptionalText(2).value_or(""));
  }
  return scan;
}

// Objects of archived tables stay with their table, so that a restore finds
// them in place instead of building them again over every row; one is
// dropped only when a live table wants its name.
void freeArchivedNames(base::Database& db, const SchemaObjects& wanted,
                       const std::vector<std::string>& archived, const std::string& type) {
  const StatementsByName wantedByName = byName(wanted);
  for (const std::string& name : archived) {
    if (wantedByName.contains(name)) db.exec("DROP " + type + " " + q(name));
  }
}

bool differs(const SchemaObjects& wanted, const SchemaObjects& present) {
  if (wanted.size() != present.size()) return true;
  const StatementsByName presentByName = byName(present);
  for (const auto& [name, sql] : wanted) {
    if (!sameAs(presentByName, name, sql)) return true;
  }
  return false;
}

// The unique index and the trigger that keep an entity's `_uid`: names and
// CREATE statements.
std::pair<std::string, std::string> uidIndex(const Entity& entity) {
  std::string name = kIndexPrefix + entity.name + "___uid";
  std::string sql =
      "CREATE UNIQUE INDEX " + q(name) + " ON " + q(entity.name) + " (" + q("_uid") + ")";
  return {std::move(name), std::move(sql)};
}

std::pair<std::string, std::string> uidTrigger(const Entity& entity) {
  std::string name = kTriggerPrefix + entity.name + "___uid";
  const std::string table = q(entity.name);
  std::string sql = "CREATE TRIGGER " + q(name) + " AFTER INSERT ON " + table + " WHEN NEW." +
                    q("_uid") + " IS NULL BEGIN UPDATE " + table + " SET " + q("_uid") +
                    " = lower(hex(randomblob(16))) WHERE " + q("id") + " = NEW." + q("id") +
                    "; END";
  return {std::move(name), std::move(sql)};
}

}  // namespace

SchemaObjects wantedIndexes(const AppModel& model) {
  ObjectList wanted;
  for (const Entity& entity : model.entities) {
    auto [name, sql] = uidIndex(entity);
    wanted.put(std::move(name), std::move(sql));
    if (entity.kind == EntityKind::Line) putIndex(wanted, entity.name, {"parent_id", "position"});
    // A single link is followed by its column; an auto number's next value
    // is its column's highest, which a new record reads on every save.
    for (const Field& field : entity.fields) {
      if ((field.type == FieldType::Ref && !field.many) || field.type == FieldType::AutoNumber)
        putIndex(wanted, entity.name, {columnOf(field)});
    }
    for (const Field& field : entity.fields) {
      if (field.type == FieldType::Ref && field.many)
        putIndex(wanted, joinTable(entity, field), {"to_id"});
    }
  }
  return wanted.take();
}

SchemaObjects wantedTriggers(const AppModel& model) {
  ObjectList wanted;
  for (const Entity& entity : model.entities) {
    auto [name, sql] = uidTrigger(entity);
    wanted.put(std::move(name), std::move(sql));
  }
  return wanted.take();
}

SchemaObjects presentObjects(base::Database& db, const std::string& type,
                             const std::string& prefix) {
  // The text index keeps its own triggers (engine/search_index.h).
  base::Statement query =
      db.prepare("SELECT name, sql FROM sqlite_master WHERE type = ? AND substr(name, 1, " +
                 std::to_string(prefix.size()) +
                 ") = ? AND substr(tbl_name, 1, 6) <> '_arch_' AND NOT (type = 'trigger' AND " +
                 detail::searchTriggerCondition() + ")");
  query.bind(1, type).bind(2, prefix);
  SchemaObjects present;
  while (query.step()) {
    present.emplace_back(query.getText(0), query.getOptionalText(1).value_or(""));
  }
  return present;
}

SchemaObjects presentIndexes(base::Database& db) {
  return presentObjects(db, "index", kIndexPrefix);
}

bool sameStatement(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && sameText(*a, *b);
}

std::vector<const Entity*> entitiesWithoutUid(base::Database& db, const AppModel& model) {
  // The column check below answers from this connection's copy of the
  // schema, which SQLite brings up to date only when a statement runs: one
  // read of the schema table first takes in what another connection (another
  // process opening the same folder) changed since.
  db.scalar("SELECT 1 FROM sqlite_master LIMIT 1");
  std::vector<const Entity*> missing;
  for (const Entity& entity : model.entities) {
    // The schema kept in memory answers without a statement per table.
    const int found =
        sqlite3_table_column_metadata(db.handle(), nullptr, entity.name.c_str(), "_uid", nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
    if (found != SQLITE_OK) missing.push_back(&entity);
  }
  return missing;
}

int syncIndexes(base::Database& db, const AppModel& model) {
  for (const Entity* entity : entitiesWithoutUid(db, model)) {
    db.exec("ALTER TABLE " + q(entity->name) + " ADD COLUMN " + q("_uid") + " TEXT");
    db.exec("UPDATE " + q(entity->name) + " SET " + q("_uid") +
            " = lower(hex(randomblob(16))) WHERE " + q("_uid") + " IS NULL");
  }
  const SchemaObjects indexes = wantedIndexes(model);
  const SchemaObjects triggers = wantedTriggers(model);
  // Dropping archived objects and reconciling the indexes leave the live
  // triggers as they are, so one reading of the schema serves every step.
  const SchemaScan present = scanSchema(db);
  freeArchivedNames(db, indexes, present.archivedIndexes, "index");
  freeArchivedNames(db, triggers, present.archivedTriggers, "trigger");
  int created = reconcile(db, indexes, present.indexes, "INDEX");
  created += reconcile(db, triggers, present.triggers, "TRIGGER");
  return created;
}

bool syncIndexesNeeded(base::Database& db, const AppModel& model) {
  if (!entitiesWithoutUid(db, model).empty()) return true;
  const SchemaScan present = scanSchema(db);
  if (differs(wantedIndexes(model), present.indexes)) return true;
  return differs(wantedTriggers(model), present.triggers);
}

void setAsideUidKeepers(base::Database& db, const Entity& entity) {
  db.exec("DROP TRIGGER IF EXISTS " + q(uidTrigger(entity).first));
  db.exec("DROP INDEX IF EXISTS " + q(uidIndex(entity).first));
}

void restoreUidKeepers(base::Database& db, const Entity& entity) {
  db.exec(uidIndex(entity).second);
  db.exec(uidTrigger(entity).second);
}

}  // namespace corvanta
