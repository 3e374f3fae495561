/*
 * Turns a parsed table into values for an entity's fields. matchColumns pairs each header cell
 * with a field or a note, and the other steps work from that list: refuseWithoutColumns stops a
 * table that fills nothing, and keyColumn finds the column that matches by title. A RowCells built
 * over the same list loads link titles and cell readers once, then reads row by row. Cells it
 * can't use pile up inside it, so addNotes belongs after the last row.
 */
#include "data/row_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/records/record_reads.h"
#include "csv/csv_table.h"

namespace corvanta::detail {
namespace {

using base::Json;

// The entity's field a header names, if any.
const Field* fieldFor(OpContext& lookup, Entity& entity, std::string_view header) {
  // The tries run from the closest match to the loosest and the first hit wins, so a field
  // matching the header itself is preferred to one reached by cutting off the entity's name or
  // through a link's target. For an entity named customer, a header normalised to customer_email
  // gives s = email.
  const std::string n = normaliseName(header);
  if (n.empty()) return nullptr;
  const std::string prefix = entity.name + "_";
  const std::string s = n.starts_with(prefix) ? n.substr(prefix.size()) : n;
  if (const Field* found = lookup.findField(entity, header)) return found;
  if (const Field* found = entity.field(singular(n))) return found;
  if (s != n) {
    if (const Field* found = lookup.findField(entity, s)) return found;
  }
  // A header naming the linked entity finds the link whatever the field is called. With several
  // links to one target, the first in field order is taken.
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Ref && field.target == singular(n)) return &field;
  }
  if (s == "full_name" || s == "display_name" || s == "name_value") return entity.field("name");
  return nullptr;
}

// The column's note, or nothing when it fills `field`.
std::optional<std::string> noteFor(const Entity& entity, const std::string& header,
                                   const Field* field, const std::vector<RowColumn>& earlier) {
  // The order of the checks decides which reason is given, and the null check must stay ahead of
  // the loop and the switch, which read through field.
  if (header.empty()) return "no header";
  const std::string n = normaliseName(header);
  if (n == "id" || n == "created_at" || n == "updated_at") return "kept by the app";
  if (field == nullptr) return "no such field";
  for (const RowColumn& column : earlier) {
    if (column.field == field->name) return "an earlier column fills " + field->name;
  }
  switch (field->type) {
    case FieldType::Formula:
      return field->name + " is computed";
    case FieldType::Lines:
      return "lines are not imported";
    case FieldType::File:
    case FieldType::Image:
      return "files are added on the form";
    case FieldType::AutoNumber:
      // An auto-numbered title is let through because its number can tell which record a row
      // means; readRow hands it over as the key and keeps it out of the values.
      if (field->name == entity.title) return std::nullopt;
      return field->name + " is numbered by the app";
    default:
      return std::nullopt;
  }
}

// The digits at the end of an auto-number cell: "INV-0042" reads 42.
std::int64_t trailingNumber(std::string_view cell) {
  std::string_view text = base::trimUnicodeSpaceEnd(cell);
  std::size_t start = text.size();
  while (start > 0 && base::isAsciiDigit(text[start - 1])) --start;
  const std::string_view digits = text.substr(start);
  std::int64_t value = 0;
  // Eighteen digits stay below the int64 limit of about 9.2e18, so the loop can't overflow. The
  // throw is caught in readCell, which treats the cell as unreadable.
  if (digits.empty() || digits.size() > 18) throw FormatRefusal("not a number");
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The parts of a many-link cell, split at ";" and "|".
std::vector<std::string> linkParts(std::string_view cell, bool many) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  // The bound is inclusive because at can equal the size after a closing separator; substr accepts
  // that, and the empty part is dropped. "Acme; Bolt;" gives Acme and Bolt. Without many the cell
  // isn't split, so a title containing ";" stays whole.
  while (at <= cell.size()) {
    std::size_t end = many ? cell.find_first_of(";|", at) : std::string_view::npos;
    if (end == std::string_view::npos) end = cell.size();
    std::string_view part = base::trimUnicodeSpace(cell.substr(at, end - at));
    if (!part.empty()) parts.emplace_back(part);
    at = end + 1;
  }
  return parts;
}

// What an unreadable cell of the field is not: "one of a, b", "a state (...)"
// or "a <type>".
std::string unreadableWhat(const Field& field, const Entity& entity) {
  if (field.type == FieldType::Choice) {
    return "one of " +
           fmt::format("{}", fmt::join(field.options.value_or(std::vector<std::string>{}), ", "));
  }
  if (field.type == FieldType::Status && entity.states) {
    std::vector<std::string> states = entity.states->order;
    states.insert(states.end(), entity.states->side.begin(), entity.states->side.end());
    return "a state (" + fmt::format("{}", fmt::join(states, ", ")) + ")";
  }
  std::string word = field.type.str();
  std::replace(word.begin(), word.end(), '_', ' ');
  return "a " + word;
}

}  // namespace

std::string_view trimmedCell(const CsvTable& table, std::size_t row, std::size_t column) {
  return base::trimUnicodeSpace(table.cell(row, column));
}

std::vector<RowColumn> matchColumns(OpContext& lookup, Entity& entity, const CsvTable& table) {
  std::vector<RowColumn> columns;
  for (std::size_t j = 0; j < table.cellCount(0); ++j) {
    RowColumn column{std::string(trimmedCell(table, 0, j)), std::nullopt, std::nullopt, false};
    const Field* field = fieldFor(lookup, entity, column.header);
    // The columns matched so far are passed in, so the first of two headers for one field wins. A
    // null field always gets a note, which makes the read through field below possible.
    column.note = noteFor(entity, column.header, field, columns);
    if (!column.note) column.field = field->name;
    columns.push_back(std::move(column));
  }
  return columns;
}

std::string importKeyOf(const Json& value) {
  // Trimming and lower-casing make "Acme " and "ACME" one key, acme. Both sides of a comparison
  // must go through here.
  return base::toLower(base::trimUnicodeSpace(textForm(value)));
}

ExistingRows existingRowsFor(const std::optional<std::string>& word, const Entity& entity) {
  const std::string w = normaliseName(word.value_or(""));
  // The modes' own names are tried before the synonyms. A word that is neither falls to the
  // entity's default below instead of being refused.
  if (const ExistingRows named = enumFromText<ExistingRows>(w); named != ExistingRows::Unknown) {
    return named;
  }
  // Other words for them.
  if (w == "keep" || w == "ignore") return ExistingRows::Skip;
  if (w == "new" || w == "append" || w == "duplicate") return ExistingRows::Add;
  if (w == "overwrite" || w == "replace" || w == "merge") return ExistingRows::Update;
  const Field* title = entity.field(entity.title);
  if (entity.kind == EntityKind::Master || (title && title->type == FieldType::AutoNumber)) {
    return ExistingRows::Update;
  }
  return ExistingRows::Add;
}

std::optional<std::size_t> keyColumn(const std::vector<RowColumn>& columns, const Entity& entity) {
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (columns[j].field == entity.title) return j;
  }
  return std::nullopt;
}

std::vector<CsvColumnUse> columnUses(const std::vector<RowColumn>& columns, const Entity& entity,
                                     std::optional<std::size_t> key) {
  std::vector<CsvColumnUse> uses;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const RowColumn& column = columns[j];
    CsvColumnUse use{column.header, column.field, std::nullopt, column.added, column.note};
    if (column.field) {
      // A column's field must exist in this entity: the pointer is read without a test here, as it
      // is in RowCells.
      const Field& field = *entity.field(*column.field);
      use.shownAs =
          field.type == FieldType::Ref ? "link to " + field.target.value_or("") : field.type.str();
    }
    if (key == j) use.note = "matches by title";
    uses.push_back(std::move(use));
  }
  return uses;
}

void refuseWithoutColumns(const std::vector<RowColumn>& columns, const Entity& entity,
                          const std::string& file) {
  if (std::any_of(columns.begin(), columns.end(), [](const RowColumn& c) { return c.field; })) {
    return;
  }
  throw OpError(OpErrorCode::NoColumns, "no column of " + file + " names a field of " +
                                            entity.name + " (" + fieldNames(entity) +
                                            "); add_fields adds them");
}

RowCells::RowCells(RecordReads records, const Entity& entity, const std::vector<RowColumn>& columns,
                   std::optional<std::size_t> key, const CsvTable& table)
    : _entity(entity), _columns(columns), _key(key) {
  // Each filled column gets what readCell will need, keyed by column index: a title table for a
  // link, a reader for other types, and nothing for an auto-number, whose digits readCell takes
  // itself.
  for (std::size_t j = 0; j < _columns.size(); ++j) {
    if (!_columns[j].field) continue;
    const Field& field = *_entity.field(*_columns[j].field);
    if (field.type == FieldType::Ref) {
      _titles.emplace(j, TitleTable(records, records.entity(field.target.value_or(""))));
      continue;
    }
    if (field.type == FieldType::AutoNumber) continue;
    // Views into the table, one column at a time: no copy of the file's
    // cells is made for the reader's look at the column.
    std::vector<std::string_view> cells;
    // For types not fitted to their cells the list stays empty. Row 0 is the header, so the values
    // start at row 1.
    if (fittedToCells(field.type)) {
      cells.reserve(table.rowCount());
      for (std::size_t r = 1; r < table.rowCount(); ++r) cells.push_back(trimmedCell(table, r, j));
    }
    _readers.emplace(j, cellReader(field, cells, _entity, records.zone()));
  }
}

std::optional<Json> RowCells::readCell(std::size_t j, std::string_view cell, bool remember) {
  const Field& field = *_entity.field(*_columns[j].field);
  // An entry in _titles marks the column as a link. Titles that match are kept even when others in
  // the cell don't: with Acme as record 5 and Bolt unknown, "Acme; Bolt" in a many-link gives [5],
  // and Bolt is kept for the notes. If none match, the field is left out rather than given an
  // empty list.
  if (auto titles = _titles.find(j); titles != _titles.end()) {
    Json ids = Json::array();
    for (const std::string& part : linkParts(cell, field.many)) {
      if (std::optional<std::int64_t> id = titles->second.find(part)) {
        ids.push_back(*id);
      } else if (remember) {
        _unmatched.add(j, part);
      }
    }
    if (ids.empty()) return std::nullopt;
    return field.many ? ids : ids.front();
  }
  try {
    return field.type == FieldType::AutoNumber ? Json(trailingNumber(cell)) : _readers.at(j)(cell);
  } catch (const FormatRefusal&) {
    if (remember) {
      // The count and the list are written together, so addNotes finds a count for each column the
      // list holds.
      ++_unreadableCount[j];
      _unreadable.add(j, std::string(cell));
    }
    return std::nullopt;
  }
}

Json RowCells::readRow(const CsvTable& table, std::size_t row, std::optional<Json>& key) {
  Json values = Json::object();
  for (std::size_t j = 0; j < _columns.size(); ++j) {
    if (!_columns[j].field) continue;
    const std::string_view cell = trimmedCell(table, row, j);
    // An empty or unusable cell leaves its field out of the values, and key keeps whatever the
    // caller put in it.
    if (cell.empty()) continue;
    std::optional<Json> value = readCell(j, cell, true);
    if (!value) continue;
    // The copy into key comes before the move below, which would leave nothing to copy. With an
    // auto-numbered title as the key column, INV-0042 sets key to 42 and adds nothing to the
    // values.
    if (_key == j) key = *value;
    // Auto-number values serve only as the key and are never written.
    const Field& field = *_entity.field(*_columns[j].field);
    if (field.type != FieldType::AutoNumber) values[field.name] = std::move(*value);
  }
  return values;
}

void RowCells::addNotes(std::vector<std::string>& notes) const {
  for (std::size_t j : _unreadable.order()) {
    const std::int64_t n = _unreadableCount.at(j);
    const Field& field = *_entity.field(*_columns[j].field);
    notes.push_back(fmt::format("{} {} {} not {} and {} left out: {}", n, _columns[j].header,
                                n == 1 ? "value is" : "values are", unreadableWhat(field, _entity),
                                n == 1 ? "was" : "were", firstFive(_unreadable.values(j))));
  }
  for (std::size_t j : _unmatched.order()) {
    const std::vector<std::string>& values = _unmatched.values(j);
    const Field& field = *_entity.field(*_columns[j].field);
    notes.push_back(
        fmt::format("{} {} {} no {} and {} left out: {}", values.size(), _columns[j].header,
                    values.size() == 1 ? "value names" : "values name", field.target.value_or(""),
                    values.size() == 1 ? "was" : "were", firstFive(values)));
  }
  // Headers that match no field share one note. The loop after it gives each other unused column
  // its own note and reason, and skips these so they aren't named twice.
  std::vector<std::string> unknown;
  for (const RowColumn& column : _columns) {
    if (column.note == "no such field" && !column.header.empty()) unknown.push_back(column.header);
  }
  if (!unknown.empty()) {
    notes.push_back("not imported, " + _entity.name +
                    " has no such field: " + fmt::format("{}", fmt::join(unknown, ", ")));
  }
  for (const RowColumn& column : _columns) {
    if (column.field || column.header.empty() || column.note == "no such field") continue;
    notes.push_back("not imported: " + column.header + " (" + column.note.value_or("") + ")");
  }
}

std::string uniqueColumnNote(RecordReads records, const Entity& entity,
                             const std::vector<RowColumn>& columns, std::optional<std::size_t> key,
                             const CsvTable& table) {
  // The columns besides the key whose cells differ in every row, in header
  // order.
  std::vector<std::size_t> candidates;
  // One empty or repeated cell rules a column out and ends its scan. The set holds views into the
  // table, so no cell text is copied. A table with only a header rules nothing out.
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (j == key || !columns[j].field) continue;
    std::unordered_set<std::string_view> cells;
    bool distinct = true;
    for (std::size_t r = 1; r < table.rowCount() && distinct; ++r) {
      const std::string_view cell = trimmedCell(table, r, j);
      distinct = !cell.empty() && cells.insert(cell).second;
    }
    if (distinct) candidates.push_back(j);
  }
  // One pass over the stored records, a page at a time, rules out each
  // column whose field is empty or repeats in some record, and ends once
  // none is left: it holds the values of the columns still in question,
  // never the records.
  std::vector<std::unordered_set<std::string>> seen(candidates.size());
  // The lists fields, seen and differs run parallel to candidates: index i means the same column
  // in all four.
  std::vector<std::string> fields;
  for (std::size_t j : candidates) fields.push_back(*columns[j].field);
  std::vector<bool> differs(candidates.size(), true);
  std::size_t left = candidates.size();
  constexpr std::size_t kPage = 4096;
  // Paging starts from the lowest int64, and after moves on to the id each page returns. With 8192
  // records, two full pages are followed by one that reads nothing and ends the loop.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  while (left > 0) {
    std::size_t read = 0;
    const std::optional<std::int64_t> last =
        records.eachRecord(entity.name, fields, after, kPage, [&](const RowData& row) {
          ++read;
          for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!differs[i]) continue;
            const Json& value = row[fields[i]];
            // Stored values are compared through importKeyOf, so "A1" and "a1 " count as a repeat.
            if (!value.is_null() && seen[i].insert(importKeyOf(value)).second) continue;
            differs[i] = false;
            seen[i] = {};
            --left;
          }
        });
    if (last) after = *last;
    // A page read short was the last.
    if (read < kPage) break;
  }
  // Candidates are in header order, so the leftmost column that held out is the one named.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!differs[i]) continue;
    return fmt::format(
        "{} differs in every row and in every {}: as the title it would tell them apart",
        columns[candidates[i]].header, entity.name);
  }
  return {};
}

}  // namespace corvanta::detail
