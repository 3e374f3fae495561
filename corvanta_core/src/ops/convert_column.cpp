// Changing the stored type of a field's column, keeping values that the
// change may lose in an archived column beside it.

#include <fmt/format.h>

#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"
#include "engine/search_index.h"

namespace corvanta {
namespace {

// lostSamples queries with LIMIT 4, one more than this, just to learn whether more values exist;
// the two must change together.
constexpr int kShownSamples = 3;

struct Phrases {
  std::string one;
  std::string many;
};

Phrases phrasesFor(const TypeWord& type) {
  switch (type) {
    case FieldType::Integer:
      return {"a whole number", "whole numbers"};
    case FieldType::Decimal:
    case FieldType::Percent:
      return {"a number", "numbers"};
    case FieldType::Money:
      return {"an amount", "amounts"};
    case FieldType::Boolean:
      return {"yes or no", "yes or no"};
    default:
      return {"a " + type.str(), type.str()};
  }
}

// A blob shows only its size, as in (12 bytes), and a null gives empty text.
std::string sampleText(const base::SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) return fmt::format("{}", *real);
  if (const auto* blob = std::get_if<base::Blob>(&value)) {
    return fmt::format("({} bytes)", blob->size());
  }
  return {};
}

// Up to three distinct lost values, then ", …" when there are more.
std::string lostSamples(OpContext& ctx, const std::string& table, const std::string& keep,
                        const std::string& column) {
  // A value is lost where the kept column holds something and the new column is null, such as abc
  // that could not be read as a whole number.
  base::Statement query =
      ctx.db.prepare("SELECT DISTINCT " + q(keep) + " AS v FROM " + table + " WHERE " + q(keep) +
                     " IS NOT NULL AND " + q(column) + " IS NULL LIMIT 4");
  std::string samples;
  int read = 0;
  while (query.step()) {
    // The fourth row is not shown; it only adds the ellipsis.
    if (++read > kShownSamples) {
      samples += ", …";
      break;
    }
    if (read > 1) samples += ", ";
    samples += sampleText(query.getValue(0));
  }
  return samples;
}

std::string consentMessage(std::int64_t lost, const std::string& path, const TypeWord& newType,
                           const std::string& samples) {
  const Phrases phrases = phrasesFor(newType);
  if (lost == 1) {
    return fmt::format(
        "1 value of {} is not {} ({}): changing it to {} would empty it, keeping the old values "
        "in the archive",
        path, phrases.one, samples, newType.text());
  }
  return fmt::format(
      "{} values of {} are not {} ({}): changing it to {} would empty them, keeping the old "
      "values in the archive",
      lost, path, phrases.many, samples, newType.text());
}

// The old values stay in `keep`; asks for consent when some did not survive.
void keepLossyColumn(OpContext& ctx, const Entity& entity, const Field& before,
                     const std::string& keep, const TypeWord& newType) {
  const std::string table = q(entity.name);
  const std::string& column = before.name;
  const std::string path = entity.name + "." + before.name;
  // Uses the same test as lostSamples but counts rows, while the samples are distinct: five rows
  // holding abc give 5 and a single sample.
  const std::int64_t lost = ctx.count("SELECT count(*) FROM " + table + " WHERE " + q(keep) +
                                      " IS NOT NULL AND " + q(column) + " IS NULL");
  if (lost > 0) {
    std::string message =
        consentMessage(lost, path, newType, lostSamples(ctx, table, keep, column));
    // The columns are already altered when this throws, so the enclosing operation has to roll
    // back for a refused change to leave the table as it was.
    if (!ctx.confirmed) throw OpError(OpErrorCode::NeedsConsent, message);
    ctx.consents.push_back(std::move(message));
  }
  // The field still has its old type here, so the entry describes the values as they were stored.
  // It is made even when nothing was lost, as the kept column stays in the table.
  ctx.model.archived.push_back(
      archiveEntry(ctx, ArchiveKind::Column, path, keep, before.toJson(), entity.id));
  if (lost > 0) {
    ctx.notes.push_back(fmt::format(
        "{} values in {} could not be read as {} and are now empty; the old values are kept in "
        "the archive.",
        lost, path, newType.text()));
    return;
  }
  ctx.notes.push_back(
      fmt::format("{} changed from {} to {}; the old values are kept in the archive.", path,
                  before.type.text(), newType.text()));
}

}  // namespace

// field.type must still be the old type on entry; the new one is only read, and setting it on the
// field is left to the caller.
void convertColumn(OpContext& ctx, Entity& entity, Field& field, const TypeWord& newType) {
  const std::string column = field.name;
  if (!convertExpr(field.type, newType, q(column))) return;
  const std::string table = q(entity.name);
  const bool has =
      ctx.count("SELECT count(*) FROM " + table + " WHERE " + q(column) + " IS NOT NULL") >= 1;
  // A column without values has nothing to lose, so it does not count as lossy whatever the types.
  const bool lossy = has && isLossy(field.type, newType);
  // With seq 12, price is kept as _arch_12_price when values may be lost, otherwise as _tmp_price,
  // which is dropped again below.
  const std::string keep = lossy ? archiveName(ctx, column) : "_tmp_" + column;
  // SQLite moves an index along with a renamed column and refuses to drop an indexed column, so
  // the uniqueness goes first.
  if (field.unique) dropUnique(ctx, entity, field);
  // SQLite cannot change a column's type in place, hence the rename, the new column and the copy
  // between them.
  ctx.exec("ALTER TABLE " + table + " RENAME COLUMN " + q(column) + " TO " + q(keep));
  ctx.exec("ALTER TABLE " + table + " ADD COLUMN " + q(column) + " " +
           std::string(sqlType(newType)));
  if (has) {
    ctx.exec("UPDATE " + table + " SET " + q(column) + " = " +
             *convertExpr(field.type, newType, q(keep)) + " WHERE " + q(keep) + " IS NOT NULL");
  }
  if (lossy) {
    keepLossyColumn(ctx, entity, field, keep, newType);
  } else {
    // The text index's triggers read the renamed column and would stand in
    // the way of the drop; the operation's closing sync makes them again
    // and rebuilds the index.
    detail::setAsideSearchTriggers(ctx.db, entity.name);
    ctx.exec("ALTER TABLE " + table + " DROP COLUMN " + q(keep));
  }
  if (!field.unique) return;
  // Conversion can make different values equal, as when the texts 1 and 01 become one number. A
  // unique index could not be built over them, so the field gives up the property instead.
  if (duplicates(ctx, entity, field) == 0) {
    createUnique(ctx, entity, field);
    return;
  }
  field.unique = false;
  ctx.notes.push_back(entity.name + "." + field.name +
                      " is no longer unique: values repeat after the change to " + newType.str() +
                      ".");
}

}  // namespace corvanta
