// restore: an archive entry back into the model.

#include "corvanta_core/ops/restore.h"

#include <algorithm>

#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/ops/table_references.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// Only names this program gave archived data are ever used in SQL.
bool isArchiveName(const std::string& physical) { return physical.starts_with("_arch_"); }

// Asks the database rather than the model, so a table the model does not list also counts as
// taken.
bool tableExists(OpContext& ctx, const std::string& name) {
  return ctx.db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name})
      .has_value();
}

std::string counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Keeps the unique flag only where the values still allow the index.
void restoreUnique(OpContext& ctx, const Entity& entity, Field& field) {
  if (!field.unique) return;
  // SQLite refuses a unique index over repeated values, so the values are counted first. With
  // repeats the field comes back without its flag instead of failing the whole restore.
  if (duplicates(ctx, entity, field) == 0) {
    createUnique(ctx, entity, field);
  } else {
    field.unique = false;
  }
}

// Puts a link of a restored entity back, or leaves it in the archive when
// its target is not in the model; answers false when it stays archived.
bool restoreLink(OpContext& ctx, const Archived& entry, const std::string& name, Field& field) {
  // A link from the entity to itself counts as present although the entity is not in the model
  // yet; without the second test it would be left in the archive.
  const bool present =
      ctx.model.entity(field.target.value_or("")) != nullptr || field.target == entry.path;
  // The name is rebuilt from the entry: seq 12, path "order" and field "tags" give
  // "_arch_12_order__tags".
  const std::string keptJoin =
      "_arch_" + std::to_string(entry.seq) + "_" + entry.path + "__" + field.name;
  if (present) {
    // A single link needs no SQL here, because its column came back with the table, which the
    // caller has already renamed.
    if (field.many) {
      ctx.exec("ALTER TABLE " + q(keptJoin) + " RENAME TO " + q(name + "__" + field.name));
    }
    // The entity may come back under another name, so a link to itself must follow it.
    if (field.target == entry.path) field.target = name;
    return true;
  }
  std::string physical = keptJoin;
  if (!field.many) {
    // The column sits in a live table now, so it gets an archive name of its own. A join table
    // already has one and is left as it is.
    physical = archiveName(ctx, name + "_" + field.name + "_id");
    ctx.exec("ALTER TABLE " + q(name) + " RENAME COLUMN " + q(field.name + "_id") + " TO " +
             q(physical));
  }
  ctx.model.archived.push_back(archiveEntry(ctx, ArchiveKind::Field, name + "." + field.name,
                                            physical, field.toJson(), entry.entity.value_or("")));
  return false;
}

// The checks that throw come before the table is renamed, so a refusal there leaves tables and
// model as they were. After that the fields are sorted into kept and left behind, the entity joins
// the model, and unique indexes are made last, when table and fields have their live names.
std::string restoreEntity(OpContext& ctx, const Archived& entry,
                          const std::optional<std::string>& as) {
  Entity entity = Entity::fromJson(entry.definition);
  const std::string name = as ? singular(normaliseName(*as)) : entity.name;
  if (!isValidName(name)) {
    throw OpError(OpErrorCode::BadName, "\"" + as.value_or(name) + "\" cannot be used as a name");
  }
  // Both are asked, since a table can exist under a name that no entity in the model has.
  if (ctx.model.entity(name) != nullptr || tableExists(ctx, name)) {
    throw OpError(OpErrorCode::NameTaken,
                  "an entity named " + name + " exists: restore it under another name");
  }
  if (!isArchiveName(entry.physical) || !tableExists(ctx, entry.physical)) {
    throw OpError(OpErrorCode::Gone, "the table of " + entry.path + " is no longer in the file");
  }
  // A line needs its parent in the model: further down the parent is dereferenced without a check
  // and given a field for the lines.
  if (entity.kind == EntityKind::Line && ctx.model.entity(entity.parent.value_or("")) == nullptr) {
    const std::string parent = entity.parent.value_or("");
    throw OpError(OpErrorCode::ParentArchived,
                  entry.path + " is a line of " + parent + ": restore " + parent + " first");
  }
  ctx.exec("ALTER TABLE " + q(entry.physical) + " RENAME TO " + q(name));
  std::vector<std::string> left;
  std::vector<Field> kept;
  for (Field& field : entity.fields) {
    // A list of lines whose entity is absent is dropped rather than archived. Restoring that line
    // entity later gives its parent a new list field.
    if (field.type == FieldType::Lines && ctx.model.entity(field.target.value_or("")) == nullptr) {
      continue;
    }
    if (field.type == FieldType::Ref && !restoreLink(ctx, entry, name, field)) {
      left.push_back(field.name + " (links to " + field.target.value_or("") + ", still archived)");
      continue;
    }
    kept.push_back(std::move(field));
  }
  entity.fields = std::move(kept);
  entity.name = name;
  // Runs after the fields are filtered, so that it sees just those that came back.
  repairTitle(entity);
  ctx.model.entities.push_back(std::move(entity));
  // The local entity was moved from, so work goes on with the element in the vector. The parent is
  // looked up after the push_back too, as growing the vector may move the entities.
  Entity& restored = ctx.model.entities.back();
  if (restored.kind == EntityKind::Line) {
    Entity& parent = *ctx.model.entity(*restored.parent);
    // The list is called "lines" unless the parent already has a field of that name; then it takes
    // the plural of the line entity's name.
    Field lines(ctx.model.newId("f"), parent.field("lines") ? plural(name) : "lines",
                FieldType::Lines);
    lines.target = name;
    parent.fields.push_back(std::move(lines));
  }
  Entity& again = *ctx.model.entity(name);
  for (Field& field : again.fields) restoreUnique(ctx, again, field);
  if (!left.empty()) {
    std::string list;
    for (const std::string& item : left) list += (list.empty() ? "" : ", ") + item;
    ctx.notes.push_back("Left in the archive: " + list);
  }
  const std::int64_t rows = ctx.count("SELECT count(*) FROM " + q(name));
  return "restored " + name + " (" + counted(rows, "record", "records") + ")";
}

// Compiles the formula with the field placed in its owner for the moment. It is taken out again on
// success and on a FormulaError, so the caller still has to add it.
void checkFormula(OpContext& ctx, Entity& owner, const Field& field, const std::string& path) {
  owner.fields.push_back(field);
  try {
    compileFormula(ctx.model, owner, owner.fields.back());
  } catch (const FormulaError& error) {
    owner.fields.pop_back();
    throw OpError(OpErrorCode::BadFormula, path + " = " + field.formulaText.value_or("") +
                                               " no longer works: " + error.what());
  }
  owner.fields.pop_back();
}

// Moves the field's stored values back; answers the count tail.
std::string restoreStorage(OpContext& ctx, const Archived& entry, const Entity& owner,
                           const Field& field) {
  // Three cases: links in a join table get their table renamed, a field without storage gives an
  // empty tail, and other values sit in an archived column of the owner's table.
  const Place place = placeOf(field);
  if (place == Place::Join) {
    if (!isArchiveName(entry.physical) || !tableExists(ctx, entry.physical)) {
      throw OpError(OpErrorCode::Gone, "the links of " + entry.path + " are no longer in the file");
    }
    ctx.exec("ALTER TABLE " + q(entry.physical) + " RENAME TO " + q(joinTable(owner, field)));
    return " (" +
           counted(ctx.count("SELECT count(*) FROM " + q(joinTable(owner, field))), "value",
                   "values") +
           ")";
  }
  if (place == Place::None) return "";
  if (!isArchiveName(entry.physical) || !columnExists(ctx, owner.name, entry.physical)) {
    throw OpError(OpErrorCode::Gone,
                  "the values of " + entry.path + " are no longer in " + owner.name);
  }
  // Checked before the field is added to the owner, so the column name is compared with what is
  // there already.
  ctx.checkColumnFree(owner, columnOf(field));
  ctx.exec("ALTER TABLE " + q(owner.name) + " RENAME COLUMN " + q(entry.physical) + " TO " +
           q(columnOf(field)));
  // The reference is attached after the column has its live name, because that name is passed on.
  if (field.type == FieldType::Ref)
    attachReference(ctx, owner.name, columnOf(field), *field.target);
  // Empty values are left out: ten records of which four have a value give "(4 values)".
  return " (" +
         counted(ctx.count("SELECT count(*) FROM " + q(owner.name) + " WHERE " +
                           q(columnOf(field)) + " IS NOT NULL"),
                 "value", "values") +
         ")";
}

// Unlike a link met while restoring a whole entity, a link restored by itself is refused when its
// target is absent. Status and formula checks come before restoreStorage, so they fail before any
// column or table is renamed.
std::string restoreField(OpContext& ctx, const Archived& entry,
                         const std::optional<std::string>& as) {
  Entity& owner = ownerOf(ctx, entry);
  Field field = Field::fromJson(entry.definition);
  field.name = freeFieldName(owner, as ? normaliseName(*as) : field.name);
  if (field.type == FieldType::Ref && ctx.model.entity(field.target.value_or("")) == nullptr) {
    const std::string target = field.target.value_or("");
    throw OpError(OpErrorCode::TargetArchived,
                  entry.path + " links to " + target + ": restore " + target + " first");
  }
  if (field.type == FieldType::Status) {
    // An entity holds one status flow in owner.states, so a second status field would overwrite
    // the flow of the first.
    const bool hasStatus = std::any_of(owner.fields.begin(), owner.fields.end(),
                                       [](const Field& f) { return f.type == FieldType::Status; });
    if (hasStatus) throw OpError(OpErrorCode::NameTaken, owner.name + " already has a status");
    // The flow is stored inside the archived field definition but belongs to the entity, so it is
    // put back separately.
    if (entry.definition.contains("states")) {
      owner.states = StatusFlow::fromJson(entry.definition["states"]);
    }
  }
  // A formula whose inputs have gone is refused here, before it can enter the model.
  if (field.type == FieldType::Formula) checkFormula(ctx, owner, field, entry.path);
  const std::string tail = restoreStorage(ctx, entry, owner, field);
  owner.fields.push_back(std::move(field));
  restoreUnique(ctx, owner, owner.fields.back());
  return "restored " + owner.name + "." + owner.fields.back().name + tail;
}

// Brings the set-aside values back as a new field with its own id, beside whatever the owner has
// now. Without a given name "price" asks for "price_before", which freeFieldName may adjust.
std::string restoreValues(OpContext& ctx, const Archived& entry,
                          const std::optional<std::string>& as) {
  Entity& owner = ownerOf(ctx, entry);
  const Field old = Field::fromJson(entry.definition);
  TypeWord type = old.type;
  // The new field gets no status flow, so the old states come back as plain text.
  if (old.type == FieldType::Status) type = FieldType::Text;
  const bool linkBack =
      old.type == FieldType::Ref && ctx.model.entity(old.target.value_or("")) != nullptr;
  // When the target is absent the stored record numbers come back as integers, with no reference
  // attached.
  if (old.type == FieldType::Ref && !linkBack) type = FieldType::Integer;
  Field field(ctx.model.newId("f"), "", type);
  field.name = freeFieldName(owner, as ? normaliseName(*as) : old.name + "_before");
  field.options = old.options;
  if (linkBack) field.target = old.target;
  if (!isArchiveName(entry.physical) || !columnExists(ctx, owner.name, entry.physical)) {
    throw OpError(OpErrorCode::Gone,
                  "the old values of " + entry.path + " are no longer in " + owner.name);
  }
  ctx.checkColumnFree(owner, columnOf(field));
  ctx.exec("ALTER TABLE " + q(owner.name) + " RENAME COLUMN " + q(entry.physical) + " TO " +
           q(columnOf(field)));
  if (linkBack) attachReference(ctx, owner.name, columnOf(field), *old.target);
  const std::int64_t values = ctx.count("SELECT count(*) FROM " + q(owner.name) + " WHERE " +
                                        q(columnOf(field)) + " IS NOT NULL");
  owner.fields.push_back(field);
  return "restored the old values of " + entry.path + " as " + owner.name + "." + field.name +
         " (" + type.str() + ", " + counted(values, "value", "values") + ")";
}

}  // namespace

std::string restore(OpContext& ctx, const Args& args) {
  const std::string key = args.str("archive");
  const std::optional<std::string> as = args.optStr("as");
  const auto it = std::find_if(ctx.model.archived.begin(), ctx.model.archived.end(),
                               [&](const Archived& entry) { return archiveKey(entry) == key; });
  if (it == ctx.model.archived.end()) {
    throw OpError(OpErrorCode::UnknownArchive, "nothing in the archive is \"" + key + "\"");
  }
  // The position is kept instead of the iterator: restoreLink may append to the archive, which can
  // invalidate iterators but does not shift earlier entries.
  const std::size_t index = static_cast<std::size_t>(it - ctx.model.archived.begin());
  // A copy for the same reason: a reference into the vector could dangle while the restore is
  // still reading it.
  const Archived entry = *it;
  std::string answer = entry.kind == ArchiveKind::Entity  ? restoreEntity(ctx, entry, as)
                       : entry.kind == ArchiveKind::Field ? restoreField(ctx, entry, as)
                                                          : restoreValues(ctx, entry, as);
  // Reached only when the restore did not throw, so a refused entry stays in the archive.
  ctx.model.archived.erase(ctx.model.archived.begin() + static_cast<std::ptrdiff_t>(index));
  // The references and formulas are settled after the entry has left the archive list, so these
  // calls work on the model as it will stay.
  reattachKeptReferences(ctx);
  detachArchivedReferences(ctx);
  std::vector<std::string> labels;
  // Fills labels with the formulas it dropped; they are reported as a note and do not fail the
  // restore.
  dropBrokenFormulas(ctx, labels);
  if (!labels.empty()) {
    std::string list;
    for (const std::string& label : labels) list += (list.empty() ? "" : ", ") + label;
    ctx.notes.push_back(list + " used what is still in the archive, so " +
                        (labels.size() == 1 ? "it stays" : "they stay") + " there");
  }
  ctx.record("restore", base::Json{{"archive", key}, {"as", as ? base::Json(*as) : base::Json()}});
  return answer;
}

}  // namespace corvanta
