#include "ops/reverter.h"

#include <algorithm>

#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/ops/table_references.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"
#include "engine/search_index.h"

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
      throw OpError(OpErrorCode::NotArchived,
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
  if (from == Place::Column) {
    restoreColumn(table, column, *present, field);
    if (present->type != field.type) _changedBack.push_back(table + "." + field.name);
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
  // Records added since the entry was made keep their values.
  base::Statement merge =
      _ctx.db.prepare("UPDATE " + q(table) + " SET " + kept + " = " + q(column) + " WHERE " + kept +
                      " IS NULL AND NOT " + heldRows());
  bindHeldRows(merge, entry);
  merge.exec();
  if (_ctx.count("SELECT count(*) FROM " + q(table) + " WHERE " + kept + " IS NOT " + q(column)) ==
      0) {
    // The text index's triggers would stand in the way of the drop; the
    // operation's closing sync makes them again and rebuilds the index.
    detail::setAsideSearchTriggers(_ctx.db, table);
    _ctx.exec("ALTER TABLE " + q(table) + " DROP COLUMN " + kept);
    return;
  }
  // The present values go to the archive in their turn, so that a revert
  // back to this version finds them there.
  archiveColumn(table, column, ArchiveKind::Column, table + "." + field.name, present.toJson());
  renameColumn(table, entry.physical, column);
}

void Reverter::restoreColumn(const std::string& table, const std::string& column,
                             const Field& present, const Field& field) {
  const std::optional<Archived> entry = targetColumnOf(table, field.id);
  if (!entry) {
    if (present.type != field.type) convertColumn(table, column, present, field, false);
    return;
  }
  if (entry->definition.value("type", std::string()) != field.type.text()) {
    // Values filled from the archive do not come from the present ones, so
    // those stay in the archive, empty ones too: a revert back to this
    // version finds them there instead of converting the filled values.
    convertColumn(table, column, present, field, true);
    fillFrom(table, column, *entry, field);
    return;
  }
  std::erase_if(_ctx.model.archived, [&](const Archived& kept) {
    return kept.seq == entry->seq && kept.physical == entry->physical;
  });
  _fromArchive.insert(field.id);
  if (present.type == field.type) {
    refill(table, column, present, field, *entry);
    return;
  }
  const std::string presentValues =
      archiveColumn(table, column, ArchiveKind::Column, table + "." + field.name, present.toJson());
  renameColumn(table, entry->physical, column);
  convertUnheld(table, column, presentValues, present.type, field, *entry);
}

void Reverter::convertUnheld(const std::string& table, const std::string& column,
                             const std::string& from, const TypeWord& type, const Field& field,
                             const Archived& entry) {
  const std::string source = q(from);
  base::Statement fill =
      _ctx.db.prepare("UPDATE " + q(table) + " SET " + q(column) + " = " +
                      convertExpr(type, field.type, source).value_or(source) + " WHERE " +
                      q(column) + " IS NULL AND " + source + " IS NOT NULL AND NOT " + heldRows());
  bindHeldRows(fill, entry);
  fill.exec();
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
    detail::setAsideSearchTriggers(_ctx.db, table);
    _ctx.exec("ALTER TABLE " + q(table) + " DROP COLUMN " + q("_cv_old"));
  }
}

std::optional<Archived> Reverter::targetColumnOf(const std::string& table, const std::string& id) {
  std::vector<std::int64_t> ops;
  base::Statement since = _ctx.db.prepare("SELECT seq FROM _cv_ops WHERE seq >= ? ORDER BY seq");
  since.bind(1, _firstSeq);
  while (since.step()) ops.push_back(since.getInt(0));
  // Each column entry of the field made since the target, by its sequence
  // number and column, with the last operation whose model still lists it.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> made;
  base::Statement listed = _ctx.db.prepare(
      "SELECT o.seq, json_extract(a.value, '$.seq'), json_extract(a.value, '$.physical') "
      "FROM _cv_ops o JOIN _cv_model m ON m.version = o.model_version, "
      "json_each(m.json, '$.archived') a WHERE o.seq >= ?1 AND json_extract(a.value, '$.seq') >= "
      "?1 AND json_extract(a.value, '$.kind') = ?2 AND json_extract(a.value, "
      "'$.definition.id') = ?3");
  listed.bind(1, _firstSeq).bind(2, Word<ArchiveKind>(ArchiveKind::Column).str()).bind(3, id);
  while (listed.step()) {
    std::int64_t& last = made[{listed.getInt(1), listed.getText(2)}];
    last = std::max(last, listed.getInt(0));
  }
  std::int64_t after = _firstSeq;
  for (auto next = made.lower_bound({after, ""}); next != made.end();
       next = made.lower_bound({after, ""})) {
    const auto& [key, last] = *next;
    for (const Archived& entry : _ctx.model.archived) {
      if (entry.seq == key.first && entry.physical == key.second &&
          isArchivedName(entry.physical) && columnExists(_ctx, table, entry.physical)) {
        return entry;
      }
    }
    // The operation after its last listing took the entry back into the
    // table: from there on the column held its values.
    const auto taker = std::upper_bound(ops.begin(), ops.end(), last);
    if (taker == ops.end()) break;
    after = *taker + 1;
  }
  return std::nullopt;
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
  const std::string kept = q(older.physical);
  // An empty value stays empty: a conversion to yes or no reads it as yes.
  const std::optional<std::string> convert = convertExpr(type, field.type, kept);
  const std::string value =
      convert ? "CASE WHEN " + kept + " IS NOT NULL THEN " + *convert + " END" : kept;
  // An empty value of a row the column held is the value the row had.
  base::Statement fill =
      _ctx.db.prepare("UPDATE " + q(table) + " SET " + q(column) + " = " + value + " WHERE " +
                      value + " IS NOT NULL OR " + heldRows());
  bindHeldRows(fill, older);
  fill.exec();
}

std::string Reverter::heldRows() {
  // Stamps to the millisecond: the operation's may carry microseconds. A
  // record the row log knew by then counts as there, whatever its stamp
  // says (the journal's clock need not be the one that stamps records);
  // where it was not, the log puts its values back.
  return "(coalesce(substr(\"created_at\", 1, 23) <= (SELECT substr(ts, 1, 23) FROM _cv_ops "
         "WHERE seq = ?1), 1) OR \"id\" IN (SELECT row FROM _cv_rows WHERE entity = ?2 AND seq <= "
         "?1))";
}

void Reverter::bindHeldRows(base::Statement& statement, const Archived& entry) {
  statement.bind(1, entry.seq).bind(2, _shapingId);
}

std::optional<Archived> Reverter::takeArchive(ArchiveKind kind, const std::string& id) {
  std::vector<Archived>& archived = _ctx.model.archived;
  for (std::size_t i = archived.size(); i-- > 0;) {
    const Archived& entry = archived[i];
    if (entry.seq < _firstSeq || entry.kind != kind || !entry.definition.is_object() ||
        entry.definition.value("id", std::string()) != id) {
      continue;
    }
    Archived taken = entry;
    archived.erase(archived.begin() + static_cast<std::ptrdiff_t>(i));
    return taken;
  }
  return std::nullopt;
}

std::string Reverter::archiveColumn(const std::string& table, const std::string& column,
                                    ArchiveKind kind, const std::string& path,
                                    const base::Json& definition) {
  std::string name = column;
  if (name.starts_with("_cv_tmp_c_")) name.erase(0, 10);
  const std::string physical = archiveName(_ctx, name) + "_" + std::to_string(_archiveCount++);
  renameColumn(table, column, physical);
  _ctx.model.archived.push_back(archiveEntry(_ctx, kind, path, physical, definition, _shapingId));
  return physical;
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
