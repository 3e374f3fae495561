/*
 * Fits the stored values of a choice column to the field's options. The default is settled first;
 * then each distinct stored text goes through coerce, which either gives an option's spelling,
 * written back at once, or refuses the text. Refused texts are gathered and handled together at
 * the end, copied to an archive column before they are emptied.
 */
#include "ops/choice_values.h"

#include <string>
#include <vector>

#include "base/sqlite.h"
#include "base/text.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/records/values.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// An SQL expression, pasted in unquoted: SQLite fills in the current UTC time with milliseconds,
// the same for all rows of one statement.
constexpr const char* kTouched = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// The distinct stored texts of the column.
std::vector<std::string> storedTexts(OpContext& ctx, const std::string& table,
                                     const std::string& column) {
  // The cast lets values left from a numeric type be compared as text. Reading everything into a
  // list first means this query is done with the table before the caller updates it.
  base::Statement query = ctx.db.prepare("SELECT DISTINCT CAST(" + column + " AS TEXT) FROM " +
                                         table + " WHERE " + column + " IS NOT NULL");
  std::vector<std::string> texts;
  while (query.step()) texts.push_back(query.getText(0));
  return texts;
}

std::string literalList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) {
    if (!list.empty()) list += ", ";
    list += base::quoteLiteral(text);
  }
  return list;
}

// Empties the values that name no option, keeping them in an archive column.
void archiveStrays(OpContext& ctx, const Entity& entity, const Field& field,
                   const std::vector<std::string>& strays) {
  const std::string table = q(entity.name);
  const std::string column = q(columnOf(field));
  const std::string stray = column + " IN (" + literalList(strays) + ")";
  // Counted before the emptying, since afterwards no row matches the stray test.
  const std::int64_t records = ctx.count("SELECT count(*) FROM " + table + " WHERE " + stray);
  // With seq 12, size is kept in _arch_12_size, or in _arch_12_size_options if that column exists.
  std::string keep = archiveName(ctx, field.name);
  // A type change of the same call may have archived the column already.
  if (columnExists(ctx, entity.name, keep)) keep += "_options";
  ctx.exec("ALTER TABLE " + table + " ADD COLUMN " + q(keep) + " TEXT");
  // Must run before the update that sets the column to NULL, or there would be nothing left to
  // copy.
  ctx.exec("UPDATE " + table + " SET " + q(keep) + " = " + column + " WHERE " + stray);
  ctx.model.archived.push_back(archiveEntry(
      ctx, ArchiveKind::Column, entity.name + "." + field.name, keep, field.toJson(), entity.id));
  ctx.exec("UPDATE " + table + " SET " + column + " = NULL, " + q("updated_at") + " = " + kTouched +
           " WHERE " + stray);
  ctx.notes.push_back(std::to_string(records) + " " + entity.name + " records had a " + field.name +
                      " that is no longer an option and are now empty; the old values are kept "
                      "in the archive.");
}

// The field's default, when it is a text, in an option's spelling; no
// default when it names no option.
void fitDefault(OpContext& ctx, const Entity& entity, Field& field) {
  if (!field.defaultValue.is_string()) return;
  const std::string old = field.defaultValue.get<std::string>();
  try {
    field.defaultValue = coerce(field, field.defaultValue);
  } catch (const FormatRefusal&) {
    field.defaultValue = base::Json();
    ctx.notes.push_back(entity.name + "." + field.name + " has no default any more: \"" + old +
                        "\" is no longer an option.");
  }
}

}  // namespace

void fitChoiceValues(OpContext& ctx, const Entity& entity, Field& field) {
  if (field.type != FieldType::Choice || !field.options || field.options->empty()) return;
  fitDefault(ctx, entity, field);
  const std::string table = q(entity.name);
  const std::string column = q(columnOf(field));
  std::vector<std::string> strays;
  for (const std::string& text : storedTexts(ctx, table, column)) {
    std::string option;
    try {
      const base::Json stored = coerce(field, base::Json(text));
      if (!stored.is_string()) continue;
      option = stored.get<std::string>();
    } catch (const FormatRefusal&) {
      strays.push_back(text);
      continue;
    }
    // Already spelled as the option: left alone so that updated_at does not move.
    if (option == text) continue;
    // If coerce answers Red for a stored red, one statement respells all the rows holding red.
    ctx.exec("UPDATE " + table + " SET " + column + " = " + base::quoteLiteral(option) + ", " +
             q("updated_at") + " = " + kTouched + " WHERE " + column + " = " +
             base::quoteLiteral(text));
  }
  if (!strays.empty()) archiveStrays(ctx, entity, field, strays);
}

}  // namespace corvanta
