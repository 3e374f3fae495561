/*
 * Turns the arguments of one operation into a computed field on an entity. setFormula settles the
 * field name and the formula text, parses the text, and only then finds, adds or converts the
 * field, so text that does not parse leaves the entity as it was. The parsed tree is then compiled
 * and tried in SQLite before the result type and the rendered text are stored on the field.
 * Converting a stored field archives the old one and points the list and view specs at the new id.
 */
#include "corvanta_core/ops/formula_ops.h"

#include <algorithm>

#include "base/sqlite.h"
#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

constexpr const char* kNeedsFormula =
    "set_formula needs \"formula\", e.g. qty * unit_price or sum(lines.amount)";

bool isFormulaBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The space counts as part of a name, so "unit price = 3" is read as one name. The blank before
// the equals sign lands in it too: "total = qty" gives "total " and "qty", and setFormula
// normalises the first part before comparing it.
bool isNamePart(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == ' '; }

// "<name> = <formula>" split into its two parts, when the text has that
// shape; a "==" after the name is a comparison, not this shape.
std::optional<std::pair<std::string, std::string>> splitAssignment(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isFormulaBlank(text[at])) ++at;
  const std::size_t nameStart = at;
  if (at == text.size() || !isNameStart(text[at])) return std::nullopt;
  while (at < text.size() && isNamePart(text[at])) ++at;
  const std::size_t nameEnd = at;
  while (at < text.size() && isFormulaBlank(text[at])) ++at;
  if (at == text.size() || text[at] != '=') return std::nullopt;
  ++at;
  if (at < text.size() && text[at] == '=') return std::nullopt;
  while (at < text.size() && isFormulaBlank(text[at])) ++at;
  const std::string_view rest = text.substr(at);
  // With nothing after the equals sign, or a line break in the rest, the text is not split and
  // goes to the parser whole.
  if (rest.empty() || rest.find('\n') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(nameStart, nameEnd - nameStart)), std::string(rest)};
}

// Types that formulaFieldFor will not convert: a name held by one of them is refused as taken
// instead of being archived and replaced.
bool isComputedOnly(const Field& field) {
  return field.type == FieldType::Ref || field.type == FieldType::Lines ||
         field.type == FieldType::Status || field.type == FieldType::AutoNumber;
}

// Replaces a stored field by a formula field of the same name, place, label
// and note; the typed values go to the archive with the old field.
Field& replaceStoredField(OpContext& ctx, Entity& entity, const Field& stored) {
  // Name and id are copied because stored refers to an element of entity.fields, which the archive
  // and insert steps below may move or drop.
  const std::string name = stored.name;
  const std::string oldId = stored.id;
  const auto position = std::find_if(entity.fields.begin(), entity.fields.end(),
                                     [&](const Field& f) { return f.id == oldId; }) -
                        entity.fields.begin();
  std::int64_t filled = 0;
  // Counted before archiving, while the column can still be queried under the entity's table. A
  // field without a column counts as 0 and adds no note.
  if (hasColumn(stored)) {
    filled = ctx.count("SELECT count(*) FROM " + q(entity.name) + " WHERE " + q(columnOf(stored)) +
                       " IS NOT NULL");
  }
  Field computed(ctx.model.newId("f"), name, FieldType::Formula);
  computed.label = stored.label;
  computed.note = stored.note;
  archiveField(ctx, entity, name);
  if (filled > 0) {
    ctx.notes.push_back(entity.name + "." + name +
                        " is now computed; the values typed into it are kept in the archive.");
  }
  // The old index may lie past the end once the field is gone. With three fields and the last one
  // replaced, position is 2 and two fields remain, so the new one goes in at the end.
  const auto at =
      entity.fields.begin() + std::min<std::ptrdiff_t>(position, std::ssize(entity.fields));
  Field& placed = *entity.fields.insert(at, std::move(computed));
  // The id is read from placed, since computed has been moved from by now.
  replaceFieldId(entity, oldId, placed.id);
  return placed;
}

// The entity's formula field of that name, made when needed.
Field& formulaFieldFor(OpContext& ctx, Entity& entity, const std::string& name) {
  // The returned reference points into entity.fields, so it holds only until that vector next
  // grows or shifts.
  Field* field = entity.field(name);
  if (field == nullptr) {
    entity.fields.emplace_back(ctx.model.newId("f"), name, FieldType::Formula);
    return entity.fields.back();
  }
  if (field->type == FieldType::Formula) return *field;
  if (isComputedOnly(*field)) {
    throw OpError(OpErrorCode::NameTaken, entity.name + "." + name + " is already in use");
  }
  return replaceStoredField(ctx, entity, *field);
}

void replaceInSpec(ListSpec& spec, const std::string& oldId, const std::string& newId) {
  // Replacing in place keeps the column order of the list.
  std::replace(spec.columns.begin(), spec.columns.end(), oldId, newId);
  if (spec.sort == oldId) spec.sort = newId;
  if (spec.groupBy == oldId) spec.groupBy = newId;
}

// Compiles the field's new tree and lets SQLite try the SQL without reading
// rows; on failure the field keeps its previous tree.
CompiledFormula tryFormula(OpContext& ctx, Entity& entity, Field& field, base::Json tree) {
  // The tree has to sit on the field before compileFormula reads it, so the previous one is kept
  // aside and both handlers put it back before throwing.
  base::Json previous = std::exchange(field.formula, std::move(tree));
  try {
    CompiledFormula compiled = compileFormula(ctx.model, entity, field);
    // LIMIT 0 makes SQLite check names and syntax while returning no rows. The entity's table goes
    // by the alias t here.
    ctx.exec("SELECT " + compiled.sql + " FROM " + q(entity.name) + " t LIMIT 0");
    return compiled;
  } catch (const FormulaError& e) {
    field.formula = std::move(previous);
    throw OpError(OpErrorCode::BadFormula, e.what());
  } catch (const base::SqliteError& e) {
    field.formula = std::move(previous);
    throw OpError(OpErrorCode::BadFormula, std::string("the formula could not run: ") + e.what());
  }
}

}  // namespace

void replaceFieldId(Entity& entity, const std::string& oldId, const std::string& newId) {
  if (entity.list) replaceInSpec(*entity.list, oldId, newId);
  for (SavedView& view : entity.views) replaceInSpec(view.spec, oldId, newId);
}

std::string setFormula(OpContext& ctx, const Args& args) {
  Entity& entity = ctx.entity(args.str("entity"));
  std::string nameText = args.str("name");
  std::optional<std::string> text =
      args.optStrOf({"formula", "expression", "expr", "calc", "compute"});
  // The name may carry the formula too: "total = qty * 2" gives the name "total" and the text "qty
  // * 2". A formula argument of its own wins over that rest, and a leading equals sign is not
  // split.
  if (const std::size_t equals = nameText.find('='); equals != std::string::npos && equals > 0) {
    std::string rest(base::trim(std::string_view(nameText).substr(equals + 1)));
    nameText = std::string(base::trim(std::string_view(nameText).substr(0, equals)));
    if (!text && !rest.empty()) text = std::move(rest);
  }
  const std::string name = normaliseName(nameText);
  if (!isValidName(name)) {
    throw OpError(OpErrorCode::BadName, "\"" + nameText + "\" cannot be used as a name");
  }
  // Checked after the split above, because the name argument may have supplied the text.
  if (!text) throw OpError(OpErrorCode::MissingArgument, kNeedsFormula);
  // The prefix is dropped only when it names this field. For the field total, "total = qty * 2"
  // becomes "qty * 2"; under another name the text is parsed unchanged.
  if (auto assignment = splitAssignment(*text);
      assignment && normaliseName(assignment->first) == name) {
    text = std::move(assignment->second);
  }
  if (isSystem(entity, name))
    throw OpError(OpErrorCode::NameTaken, entity.name + "." + name + " is built in");

  base::Json tree;
  try {
    tree = parseFormula(ctx.model, entity, *text);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, e.what());
  }
  Field& field = formulaFieldFor(ctx, entity, name);
  const CompiledFormula compiled = tryFormula(ctx, entity, field, std::move(tree));
  field.result = compiled.type;
  // The stored text is rendered from the tree, not copied from the argument, and the record below
  // carries that same text.
  field.formulaText = renderFormula(ctx.model, entity, field.formula);

  ctx.record("set_formula",
             base::Json{{"entity", entity.name}, {"name", name}, {"formula", *field.formulaText}});
  return describeField(entity, field);
}

}  // namespace corvanta
