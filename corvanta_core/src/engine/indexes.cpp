#include "corvanta_core/engine/indexes.h"

#include <cctype>

#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

const std::string kIndexPrefix = "cv_ix_";
const std::string kTriggerPrefix = "cv_tr_";

void put(SchemaObjects& objects, std::string name, std::string sql) {
  for (auto& [present, statement] : objects) {
    if (present == name) {
      statement = std::move(sql);
      return;
    }
  }
  objects.emplace_back(std::move(name), std::move(sql));
}

// "cv_ix_<table>__<c1>__<c2>" over the columns.
void putIndex(SchemaObjects& objects, const std::string& table,
              const std::vector<std::string>& columns) {
  std::string name = kIndexPrefix + table;
  std::string list;
  for (const std::string& column : columns) {
    name += "__" + column;
    list += (list.empty() ? "" : ", ") + q(column);
  }
  put(objects, name, "CREATE INDEX " + q(name) + " ON " + q(table) + " (" + list + ")");
}

std::optional<std::string> find(const SchemaObjects& objects, const std::string& name) {
  for (const auto& [present, statement] : objects) {
    if (present == name) return statement;
  }
  return std::nullopt;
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

// Drops what is present but not wanted as it is, creates what is wanted but
// not present as it is; answers the number created.
int reconcile(base::Database& db, const SchemaObjects& wanted, const SchemaObjects& present,
              const char* dropWord) {
  for (const auto& [name, sql] : present) {
    if (!sameStatement(find(wanted, name), sql)) {
      db.exec(std::string("DROP ") + dropWord + " " + q(name));
    }
  }
  int created = 0;
  for (const auto& [name, sql] : wanted) {
    if (sameStatement(find(present, name), sql)) continue;
    db.exec(sql);
    ++created;
  }
  return created;
}

// Objects of archived tables ("_arch_...") stay with their table, so that a
// restore finds them in place instead of building them again over every row;
// one is dropped only when a live table wants its name.
void freeArchivedNames(base::Database& db, const SchemaObjects& wanted, const std::string& type,
                       const std::string& prefix) {
  base::Statement query =
      db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND substr(name, 1, " +
                 std::to_string(prefix.size()) + ") = ? AND substr(tbl_name, 1, 6) = '_arch_'");
  query.bind(1, type).bind(2, prefix);
  std::vector<std::string> taken;
  while (query.step()) {
    if (find(wanted, query.getText(0))) taken.push_back(query.getText(0));
  }
  query.reset();
  for (const std::string& name : taken) db.exec("DROP " + type + " " + q(name));
}

bool differs(const SchemaObjects& wanted, const SchemaObjects& present) {
  if (wanted.size() != present.size()) return true;
  for (const auto& [name, sql] : wanted) {
    if (!sameStatement(find(present, name), sql)) return true;
  }
  return false;
}

}  // namespace

SchemaObjects wantedIndexes(const AppModel& model) {
  SchemaObjects wanted;
  for (const Entity& entity : model.entities) {
    const std::string uidIndex = kIndexPrefix + entity.name + "___uid";
    put(wanted, uidIndex,
        "CREATE UNIQUE INDEX " + q(uidIndex) + " ON " + q(entity.name) + " (" + q("_uid") + ")");
    if (entity.kind == EntityKind::Line) putIndex(wanted, entity.name, {"parent_id", "position"});
    for (const Field& field : entity.fields) {
      if (field.type == FieldType::Ref && !field.many)
        putIndex(wanted, entity.name, {columnOf(field)});
    }
    for (const Field& field : entity.fields) {
      if (field.type == FieldType::Ref && field.many)
        putIndex(wanted, joinTable(entity, field), {"to_id"});
    }
  }
  return wanted;
}

SchemaObjects wantedTriggers(const AppModel& model) {
  SchemaObjects wanted;
  for (const Entity& entity : model.entities) {
    const std::string name = kTriggerPrefix + entity.name + "___uid";
    const std::string table = q(entity.name);
    put(wanted, name,
        "CREATE TRIGGER " + q(name) + " AFTER INSERT ON " + table + " WHEN NEW." + q("_uid") +
            " IS NULL BEGIN UPDATE " + table + " SET " + q("_uid") +
            " = lower(hex(randomblob(16))) WHERE " + q("id") + " = NEW." + q("id") + "; END");
  }
  return wanted;
}

SchemaObjects presentObjects(base::Database& db, const std::string& type,
                             const std::string& prefix) {
  base::Statement query =
      db.prepare("SELECT name, sql FROM sqlite_master WHERE type = ? AND substr(name, 1, " +
                 std::to_string(prefix.size()) + ") = ? AND substr(tbl_name, 1, 6) <> '_arch_'");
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
  return a && b && squeezed(*a) == squeezed(*b);
}

std::vector<const Entity*> entitiesWithoutUid(base::Database& db, const AppModel& model) {
  std::vector<const Entity*> missing;
  base::Statement query = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  for (const Entity& entity : model.entities) {
    query.bind(1, entity.name).bind(2, "_uid");
    if (!query.step()) missing.push_back(&entity);
    query.reset();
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
  freeArchivedNames(db, indexes, "index", kIndexPrefix);
  freeArchivedNames(db, triggers, "trigger", kTriggerPrefix);
  int created = reconcile(db, indexes, presentIndexes(db), "INDEX");
  created += reconcile(db, triggers, presentObjects(db, "trigger", kTriggerPrefix), "TRIGGER");
  return created;
}

bool syncIndexesNeeded(base::Database& db, const AppModel& model) {
  if (!entitiesWithoutUid(db, model).empty()) return true;
  if (differs(wantedIndexes(model), presentIndexes(db))) return true;
  return differs(wantedTriggers(model), presentObjects(db, "trigger", kTriggerPrefix));
}

}  // namespace corvanta
