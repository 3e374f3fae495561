#include "ops/reverter.h"

#include <algorithm>

#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/ops/table_references.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"

namespace corvanta::detail {
namespace {

std::string tmpEntityTable(const std::string& id) { return "_cv_tmp_e_" + id; }
std::string tmpJoinTable(const std::string& id) { return "_cv_tmp_j_" + id; }
std::string tmpColumnName(const std::string& id) { return "_cv_tmp_c_" + id; }

// Only names this program gave archived data are ever used in SQL.
bool isArchivedName(const std::string& name) { return name.starts_with("_arch_"); }

std::string joinedTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

base::Json definitionOf(const Entity& entity, const Field& field) {
  base::Json definition = field.toJson();
  if (field.type == FieldType::Status && entity.states)
    definition["states"] = entity.states->toJson();
  return definition;
}

}  // namespace

Reverter::Reverter(OpContext& ctx, AppModel target, std::int64_t firstSeq)
    : _ctx(ctx),
      _target(std::move(target)),
      _firstSeq(firstSeq),
      _archiveCount(ctx.model.archived.size()) {}

void Reverter::run() {
  dropIndexes();
  takeOutEntities();
  moveAside();
  bringBackEntities();
  for (const Entity& target : _target.entities) {
    const std::string present = _present.at(target.id).name;
    renameTable(tmpEntityTable(target.id), target.name);
    if (present != target.name) _renamed.push_back(present + " -> " + target.name);
  }
  for (const Entity& target : _target.entities) {
    _shapingId = target.id;
    shapeFields(target, _present.at(target.id));
  }
  AppModel& model = _ctx.model;
  model.name = _target.name;
  model.label = _target.label;
  model.currency = _target.currency;
  model.nextId = std::max(model.nextId, _target.nextId);
  model.entities = _target.entities;
  model.summaries = _target.summaries;
  restoreUniques();
}

std::string Reverter::summary() const {
  std::vector<std::string> parts;
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"took out ", &_takenOut},
      {"restored ", &_restored},
      {"renamed ", &_renamed},
      {"changed back ", &_changedBack}};
  for (const auto& [head, texts] : lists) {
    if (!texts->empty()) parts.push_back(head + joinedTexts(*texts));
  }
  if (parts.empty()) return "reverted";
  std::string out = "reverted: ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "; ") + parts[i];
  return out;
}

// The unique indexes and the engine's indexes of live tables; archived
// tables keep theirs. The engine makes its indexes again after the
// operation, restoreUniques the unique ones.
void Reverter::dropIndexes() {
  std::vector<std::string> names;
  base::Statement query = _ctx.db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND (name LIKE 'ux\\_%' ESCAPE '\\' "
      "OR name LIKE 'cv\\_ix\\_%' ESCAPE '\\') AND tbl_name NOT LIKE '\\_arch\\_%' ESCAPE '\\'");
  while (query.step()) names.push_back(query.getText(0));
  for (const std::string& name : names) _ctx.exec("DROP INDEX " + q(name));
}

void Reverter::takeOutEntities() {
  std::vector<std::string> names;
  for (const Entity& entity : _ctx.model.entities) {
    if (_target.entityById(entity.id) == nullptr) names.push_back(entity.name);
  }
  for (const std::string& name : names) {
    const std::int64_t rows = _ctx.count("SELECT count(*) FROM " + q(name));
    archiveEntity(_ctx, name);
    _takenOut.push_back(
        rows == 0 ? name : name + " (its " + std::to_string(rows) + " records are in the archive)");
  }
}

void Reverter::moveAside() {
  for (const Entity& entity : _ctx.model.entities) {
    for (const Field& field : entity.fields) {
      if (placeOf(field) == Place::Join)
        renameTable(joinTable(entity, field), tmpJoinTable(field.id));
    }
    renameTable(entity.name, tmpEntityTable(entity.id));
    _present.emplace(entity.id, entity);
  }
}

void Reverter::bringBackEntities() {
  for (const Entity& target : _target.entities) {
    if (_present.contains(target.id)) continue;
    std::optional<Archived> entry = takeArchive(ArchiveKind::Entity, target.id);
    if (!entry || !isArchivedName(entry->physical) || !_ctx.db.tableExists(entry->physical)) {
      throw OpError("not_archived",
                    target.name + " is not in the archive, so version cannot be restored");
    }
    Entity present = Entity::fromJson(entry->definition);
    renameTable(entry->physical, tmpEntityTable(target.id));
    std::erase_if(present.fields, [&](const Field& field) {
      if (placeOf(field) != Place::Join) return false;
      const std::string kept =
          "_arch_" + std::to_string(entry->seq) + "_" + entry->path + "__" + field.name;
      if (!_ctx.db.tableExists(kept)) return true;
      renameTable(kept, tmpJoinTable(field.id));
      return false;
    });
    _restored.push_back(target.name);
    _present.emplace(target.id, std::move(present));
  }
}

void Reverter::restoreUniques() {
  for (Entity& entity : _ctx.model.entities) {
    for (Field& field : entity.fields) {
      if (!field.unique || !hasColumn(field)) continue;
      if (duplicates(_ctx, entity, field) == 0) {
        createUnique(_ctx, entity, field);
        continue;
      }
      field.unique = false;
      _ctx.notes.push_back(entity.name + "." + field.name +
                           " is no longer unique: values entered since repeat.");
    }
  }
}

void Reverter::shapeFields(const Entity& target, const Entity& present) {
  for (const Field& field : present.fields) {
    if (target.fieldById(field.id) != nullptr) continue;
    const std::string path = target.name + "." + field.name;
    const Place place = placeOf(field);
    if (place == Place::Join) {
      const std::string physical = archiveName(_ctx, target.name + "__" + field.name);
      renameTable(tmpJoinTable(field.id), physical);
      _ctx.model.archived.push_back(archiveEntry(_ctx, ArchiveKind::Field, path, physical,
                                                 definitionOf(present, field), target.id));
    } else if (place == Place::Column) {
      archiveColumn(target.name, columnOf(field), ArchiveKind::Field, path,
                    definitionOf(present, field));
    } else {
      _ctx.model.archived.push_back(archiveEntry(_ctx, ArchiveKind::Field, path, "",
                                                 definitionOf(present, field), target.id));
    }
    _takenOut.push_back(path);
  }
  for (const Field& field : present.fields) {
    if (target.fieldById(field.id) != nullptr && hasColumn(field)) {
      renameColumn(target.name, columnOf(field), tmpColumnName(field.id));
    }
  }
  for (const Field& field : target.fields) {
    std::optional<Field> before;
    if (const Field* found = present.fieldById(field.id)) before = *found;
    if (!before) {
      before = takeArchivedField(target, field);
    } else if (before->name != field.name) {
      _renamed.push_back(target.name + "." + before->name + " -> " + field.name);
    }
    shape(target, before ? &*before : nullptr, field);
  }
}

// The field's archived form with its data under the temporary name, or
// nothing when the archive has no entry for it since the target version.
std::optional<Field> Reverter::takeArchivedField(const Entity& target, const Field& field) {
  std::optional<Archived> entry = takeArchive(ArchiveKind::Field, field.id);
  if (!entry) return std::nullopt;
  Field before = Field::fromJson(entry->definition);
  const Place place = placeOf(before);
  const bool kept = isArchivedName(entry->physical);
  if (place == Place::Join && kept && _ctx.db.tableExists(entry->physical)) {
    renameTable(entry->physical, tmpJoinTable(field.id));
  } else if (place == Place::Column && kept && columnExists(_ctx, target.name, entry->physical)) {
    renameColumn(target.name, entry->physical, tmpColumnName(field.id));
  } else if (place != Place::None) {
    return std::nullopt;
  }
  _restored.push_back(target.name + "." + field.name);
  return before;
}

void Reverter::shape(const Entity& target, const Field* present, const Field& field) {
  const std::string& id = field.id;
  const std::string table = target.name;
  const Place from = present != nullptr ? placeOf(*present) : Place::None;
  const Place to = placeOf(field);
  if (present != nullptr && from != to) {
    _changedBack.push_back(table + "." + field.name);
    const std::string path = table + "." + field.name;
    if (from == Place::Column) {
      archiveColumn(table, tmpColumnName(id), ArchiveKind::Column, path, present->toJson());
    } else if (from == Place::Join) {
      const std::string physical = archiveName(_ctx, table + "__" + field.name);
      renameTable(tmpJoinTable(id), physical);
      _ctx.model.archived.push_back(
          archiveEntry(_ctx, ArchiveKind::Column, path, physical, present->toJson(), _shapingId));
    }
  }
  if (to == Place::None) return;
  if (to == Place::Join) {
    if (from != Place::Join) {
      _ctx.exec("CREATE TABLE " + q(tmpJoinTable(id)) + " (" + q("from_id") +
                " INTEGER NOT NULL REFERENCES " + q(table) + "(" + q("id") +
                ") ON DELETE CASCADE, " + q("to_id") + " INTEGER NOT NULL REFERENCES " +
                q(field.target.value_or("")) + "(" + q("id") +
                ") ON DELETE CASCADE, PRIMARY KEY (" + q("from_id") + ", " + q("to_id") + "))");
    }
    renameTable(tmpJoinTable(id), joinTable(target, field));
    return;
  }
  const std::string column = tmpColumnName(id);
  if (from == Place::Column && present->type == field.type) {
    // Only values kept in the field's own type can fill it: a column that
    // an earlier undo set aside in another type stays in the archive.
    std::optional<Archived> entry = takeArchive(ArchiveKind::Column, id, &field.type);
    if (entry && isArchivedName(entry->physical) && columnExists(_ctx, table, entry->physical)) {
      _fromArchive.insert(id);
      refill(table, column, *present, field, *entry);
    }
  } else if (from == Place::Column) {
    retype(target, column, *present, field);
    _changedBack.push_back(table + "." + field.name);
  } else {
    _ctx.exec("ALTER TABLE " + q(table) + " ADD COLUMN " + q(column) + " " + columnSql(field));
  }
  renameColumn(table, column, columnOf(field));
  // A link column that was in the archive lost its reference there.
  if (field.type == FieldType::Ref) {
    attachReference(_ctx, table, columnOf(field), field.target.value_or(""));
  }
}

void Reverter::refill(const std::string& table, const std::string& column, const Field& present,
                      const Field& field, const Archived& entry) {
  const std::string kept = q(entry.physical);
  // A revert sets aside the whole column as it was; a change of type only
  // the rows there were then, so records added since keep their values.
  const bool whole = _ctx.count("SELECT count(*) FROM _cv_ops WHERE op = 'revert' AND seq = " +
                                std::to_string(entry.seq)) > 0;
  if (!whole) {
    _ctx.exec("UPDATE " + q(table) + " SET " + kept + " = " + q(column) + " WHERE " + kept +
              " IS NULL");
  }
  if (_ctx.count("SELECT count(*) FROM " + q(table) + " WHERE " + kept + " IS NOT " + q(column)) ==
      0) {
    _ctx.exec("ALTER TABLE " + q(table) + " DROP COLUMN " + kept);
    return;
  }
  // The present values go to the archive in their turn, so that a revert
  // back to this version finds them there.
  archiveColumn(table, column, ArchiveKind::Column, table + "." + field.name, present.toJson());
  renameColumn(table, entry.physical, column);
}

void Reverter::retype(const Entity& target, const std::string& column, const Field& present,
                      const Field& field) {
  const std::string table = target.name;
  const std::string path = table + "." + field.name;
  if (std::optional<Archived> entry = takeArchive(ArchiveKind::Column, field.id, &field.type)) {
    if (isArchivedName(entry->physical) && columnExists(_ctx, table, entry->physical)) {
      archiveColumn(table, column, ArchiveKind::Column, path, present.toJson());
      renameColumn(table, entry->physical, column);
      _fromArchive.insert(field.id);
      return;
    }
    _ctx.model.archived.push_back(std::move(*entry));
  }
  const std::optional<Archived> older = oldestColumnOf(table, field.id);
  // Values filled from an older column do not come from the present ones,
  // so those stay in the archive, empty ones too: a revert back to this
  // version finds them there instead of converting the filled values.
  convertColumn(table, column, present, field, older.has_value());
  if (older) fillFrom(table, column, *older, field);
}

void Reverter::convertColumn(const std::string& table, const std::string& column,
                             const Field& present, const Field& field, bool keepPresent) {
  const std::string path = table + "." + field.name;
  const std::optional<std::string> convert = convertExpr(present.type, field.type, q("_cv_old"));
  // The stored form stays as it is: the column stays where it is, as it did
  // when its type was changed, unless its values are to be kept.
  if (!convert && !keepPresent) return;
  const bool data = hasData(table, column);
  renameColumn(table, column, "_cv_old");
  _ctx.exec("ALTER TABLE " + q(table) + " ADD COLUMN " + q(column) + " " + columnSql(field));
  if (data) {
    _ctx.exec("UPDATE " + q(table) + " SET " + q(column) + " = " + convert.value_or(q("_cv_old")) +
              " WHERE " + q("_cv_old") + " IS NOT NULL");
  }
  if (keepPresent || (data && isLossy(present.type, field.type))) {
    archiveColumn(table, "_cv_old", ArchiveKind::Column, path, present.toJson());
  } else {
    _ctx.exec("ALTER TABLE " + q(table) + " DROP COLUMN " + q("_cv_old"));
  }
}

std::optional<Archived> Reverter::oldestColumnOf(const std::string& table, const std::string& id) {
  // Only along one line of changes does the oldest column hold what came
  // of the target's values; a revert among them may have set aside values
  // of another line.
  if (_ctx.count("SELECT count(*) FROM _cv_ops WHERE seq >= " + std::to_string(_firstSeq) +
                 " AND op = 'revert'") > 0) {
    return std::nullopt;
  }
  const Archived* oldest = nullptr;
  for (const Archived& entry : _ctx.model.archived) {
    if (entry.seq < _firstSeq || entry.kind != ArchiveKind::Column ||
        !entry.definition.is_object() || entry.definition.value("id", std::string()) != id ||
        !isArchivedName(entry.physical) || !columnExists(_ctx, table, entry.physical)) {
      continue;
    }
    if (oldest == nullptr || entry.seq < oldest->seq) oldest = &entry;
  }
  if (oldest == nullptr) return std::nullopt;
  return *oldest;
}

// Values in the field's own type are nowhere: the field went through more
// than one change of type since the target, and the first that lost
// something set aside values of another type. Those, converted, are nearest
// to what the field held; the entry stays in the archive, as the conversion
// may lose what it holds.
void Reverter::fillFrom(const std::string& table, const std::string& column, const Archived& older,
                        const Field& field) {
  const TypeWord type = typeFromWord(older.definition.value("type", std::string()));
  if (!isFieldType(type)) return;
  const std::string value =
      convertExpr(type, field.type, q(older.physical)).value_or(q(older.physical));
  _ctx.exec("UPDATE " + q(table) + " SET " + q(column) + " = " + value + " WHERE " + value +
            " IS NOT NULL");
}

std::optional<Archived> Reverter::takeArchive(ArchiveKind kind, const std::string& id,
                                              const TypeWord* type) {
  std::vector<Archived>& archived = _ctx.model.archived;
  const auto matches = [&](const Archived& entry) {
    return entry.seq >= _firstSeq && entry.kind == kind && entry.definition.is_object() &&
           entry.definition.value("id", std::string()) == id;
  };
  const auto take = [&](std::size_t i) {
    Archived taken = archived[i];
    archived.erase(archived.begin() + static_cast<std::ptrdiff_t>(i));
    return taken;
  };
  if (type) {
    // The first entry set aside since the target holds the values as they
    // were then: of the type wanted, it wins over newer ones, which may hold
    // values of another line of history that a revert left behind.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < archived.size(); ++i) {
      if (matches(archived[i]) && (!first || archived[i].seq < archived[*first].seq)) first = i;
    }
    if (first && archived[*first].definition.value("type", std::string()) == type->text()) {
      return take(*first);
    }
  }
  for (std::size_t i = archived.size(); i-- > 0;) {
    if (!matches(archived[i])) continue;
    if (type && archived[i].definition.value("type", std::string()) != type->text()) continue;
    return take(i);
  }
  return std::nullopt;
}

void Reverter::archiveColumn(const std::string& table, const std::string& column, ArchiveKind kind,
                             const std::string& path, const base::Json& definition) {
  std::string name = column;
  if (name.starts_with("_cv_tmp_c_")) name.erase(0, 10);
  const std::string physical = archiveName(_ctx, name) + "_" + std::to_string(_archiveCount++);
  renameColumn(table, column, physical);
  _ctx.model.archived.push_back(archiveEntry(_ctx, kind, path, physical, definition, _shapingId));
}

void Reverter::renameTable(const std::string& from, const std::string& to) {
  if (from == to) return;
  _ctx.exec("ALTER TABLE " + q(from) + " RENAME TO " + q(to));
}

void Reverter::renameColumn(const std::string& table, const std::string& from,
                            const std::string& to) {
  if (from == to) return;
  _ctx.exec("ALTER TABLE " + q(table) + " RENAME COLUMN " + q(from) + " TO " + q(to));
}

bool Reverter::hasData(const std::string& table, const std::string& column) {
  return _ctx.count("SELECT count(*) FROM " + q(table) + " WHERE " + q(column) + " IS NOT NULL") >
         0;
}

}  // namespace corvanta::detail
