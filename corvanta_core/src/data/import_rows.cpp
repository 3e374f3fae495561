// Importing a file's rows into an entity that already exists: columns matched
// to fields, rows matched to records by title, each row added, updated or
// skipped, and the run journalled so that the turn can be undone.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/csv/cell_reader.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/records/records.h"
#include "csv/csv_table.h"
#include "data/import_text.h"
#include "data/title_matches.h"
#include "engine/app_access.h"
#include "engine/kept_asks.h"
#include "engine/search_index.h"

namespace corvanta {
namespace {

using base::Json;

// How one header cell is used.
struct RowColumn {
  std::string header;
  std::optional<std::string> field;
  std::optional<std::string> note;
  bool added = false;
};

std::string_view trimmedCell(const detail::CsvTable& table, std::size_t row, std::size_t column) {
  return base::trimUnicodeSpace(table.cell(row, column));
}

// The entity's field a header names, if any.
const Field* fieldFor(OpContext& lookup, Entity& entity, std::string_view header) {
  const std::string n = normaliseName(header);
  if (n.empty()) return nullptr;
  const std::string prefix = entity.name + "_";
  const std::string s = n.starts_with(prefix) ? n.substr(prefix.size()) : n;
  if (const Field* found = lookup.findField(entity, header)) return found;
  if (const Field* found = entity.field(singular(n))) return found;
  if (s != n) {
    if (const Field* found = lookup.findField(entity, s)) return found;
  }
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Ref && field.target == singular(n)) return &field;
  }
  if (s == "full_name" || s == "display_name" || s == "name_value") return entity.field("name");
  return nullptr;
}

// The column's note, or nothing when it fills `field`.
std::optional<std::string> noteFor(const Entity& entity, const std::string& header,
                                   const Field* field, const std::vector<RowColumn>& earlier) {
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
      if (field->name == entity.title) return std::nullopt;
      return field->name + " is numbered by the app";
    default:
      return std::nullopt;
  }
}

std::vector<RowColumn> matchColumns(OpContext& lookup, Entity& entity,
                                    const detail::CsvTable& table) {
  std::vector<RowColumn> columns;
  for (std::size_t j = 0; j < table.cellCount(0); ++j) {
    RowColumn column{std::string(trimmedCell(table, 0, j)), std::nullopt, std::nullopt, false};
    const Field* field = fieldFor(lookup, entity, column.header);
    column.note = noteFor(entity, column.header, field, columns);
    if (!column.note) column.field = field->name;
    columns.push_back(std::move(column));
  }
  return columns;
}

std::string modeOf(const std::optional<std::string>& word, const Entity& entity) {
  const std::string w = normaliseName(word.value_or(""));
  if (w == "skip" || w == "keep" || w == "ignore") return "skip";
  if (w == "add" || w == "new" || w == "append" || w == "duplicate") return "add";
  if (w == "update" || w == "overwrite" || w == "replace" || w == "merge") return "update";
  const Field* title = entity.field(entity.title);
  if (entity.kind == EntityKind::Master || (title && title->type == FieldType::AutoNumber)) {
    return "update";
  }
  return "add";
}

// "<code> text" without the leading "error <code>: ".
std::string refusalMessage(const OpResult& result) {
  const std::string prefix = "error " + result.code.value_or("") + ": ";
  return result.text.starts_with(prefix) ? result.text.substr(prefix.size()) : result.text;
}

std::string importKeyOf(const Json& value) {
  return base::toLower(base::trimUnicodeSpace(textForm(value)));
}

// The digits at the end of an auto-number cell: "INV-0042" reads 42.
std::int64_t trailingNumber(std::string_view cell) {
  std::string_view text = base::trimUnicodeSpaceEnd(cell);
  std::size_t start = text.size();
  while (start > 0 && base::isAsciiDigit(text[start - 1])) --start;
  const std::string_view digits = text.substr(start);
  std::int64_t value = 0;
  if (digits.empty() || digits.size() > 18) throw FormatRefusal("not a number");
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The parts of a many-link cell, split at ";" and "|".
std::vector<std::string> linkParts(std::string_view cell, bool many) {
  std::vector<std::string> parts;
  std::size_t at = 0;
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

// One import of rows: the working tables of the run.
class RowImporter {
 public:
  // `asked` gathers the questions that adding fields put to the person.
  RowImporter(CorvantaApp& app, const LocalTimeZone& zone, const std::string& actor,
              std::vector<detail::KeptAsk>& asked)
      : _app(app), _zone(zone), _actor(actor), _asked(asked) {}

  CsvImport run(const std::filesystem::path& file, const Entity& target,
                const std::shared_ptr<const detail::CsvTable>& cells,
                const std::optional<std::string>& existing, bool addFields,
                const std::optional<std::string>& turn);

 private:
  void addMissingFields(const std::shared_ptr<const detail::CsvTable>& cells,
                        const std::optional<std::string>& turn);
  // How the entity a column's planned name names ("customers": customer)
  // already links to the entity, if it does.
  std::optional<std::string> linkHere(const std::string& header) const;
  void buildReaders(Records& records, const detail::CsvTable& table);
  void readExistingKeys(Records& records);
  // The value of one non-empty cell of a column that fills a field, or
  // nothing when it is unreadable or names no record; with `remember`, such
  // cells are kept for the notes.
  std::optional<Json> readCell(std::size_t column, std::string_view cell, bool remember);
  Json readRow(const detail::CsvTable& table, std::size_t row, std::optional<Json>& key);
  // Counts, before any row is applied, the rows that name each record.
  void countRowsPerRecord(const detail::CsvTable& table);
  // A column besides the key whose cells differ in every row and whose
  // field differs in every record: "" when there is none.
  std::string uniqueColumnNote(Records& records, const detail::CsvTable& table) const;
  void saveRows(const detail::CsvTable& table, CsvImport& out);
  void addNotes(CsvImport& out) const;
  void journal(const std::filesystem::path& file, const CsvImport& out,
               const std::optional<std::string>& turn);

  CorvantaApp& _app;
  const LocalTimeZone& _zone;
  const std::string& _actor;
  std::vector<detail::KeptAsk>& _asked;
  Entity _entity;
  std::vector<RowColumn> _columns;
  std::optional<std::size_t> _key;
  std::string _mode;
  detail::TitleMatches _matches;
  std::string _uniqueColumn;
  std::map<std::size_t, detail::TitleTable> _titles;
  std::map<std::size_t, CellReader> _readers;
  std::map<std::size_t, std::int64_t> _unreadableCount;
  detail::Unmatched _unreadable;
  detail::Unmatched _unmatched;
  std::vector<std::string> _leftOut;
  std::int64_t _seq = 0;
  std::optional<detail::RowSaver> _saver;
  Json _defaults;
};

CsvImport RowImporter::run(const std::filesystem::path& file, const Entity& target,
                           const std::shared_ptr<const detail::CsvTable>& cells,
                           const std::optional<std::string>& existing, bool addFields,
                           const std::optional<std::string>& turn) {
  const detail::CsvTable& table = *cells;
  _entity = target;
  OpContext lookup(AppModel(), detail::AppAccess::db(_app), 0);
  _columns = matchColumns(lookup, _entity, table);
  if (addFields) addMissingFields(cells, turn);
  for (std::size_t j = 0; j < _columns.size() && !_key; ++j) {
    if (_columns[j].field == _entity.title) _key = j;
  }
  _mode = modeOf(existing, _entity);
  std::vector<CsvColumnUse> uses;
  for (std::size_t j = 0; j < _columns.size(); ++j) {
    const RowColumn& column = _columns[j];
    CsvColumnUse use{column.header, column.field, std::nullopt, column.added, column.note};
    if (column.field) {
      const Field& field = *_entity.field(*column.field);
      use.shownAs =
          field.type == FieldType::Ref ? "link to " + field.target.value_or("") : field.type.str();
    }
    if (_key == j) use.note = "matches by title";
    uses.push_back(std::move(use));
  }
  CsvImport out(_entity.name, file.filename().string(), _mode, std::move(uses));
  if (std::string ragged = detail::raggedNote(table); !ragged.empty()) out.notes.push_back(ragged);
  out.rows = static_cast<std::int64_t>(table.rowCount()) - 1;
  if (_key) out.keyHeader = _columns[*_key].header;
  if (std::none_of(_columns.begin(), _columns.end(), [](const RowColumn& c) { return c.field; })) {
    throw OpError(OpErrorCode::NoColumns, "no column of " + out.file + " names a field of " +
                                              _entity.name + " (" + fieldNames(_entity) +
                                              "); add_fields adds them");
  }
  Records records(_app, RecordsOptions{_actor, false, &_zone});
  readExistingKeys(records);
  buildReaders(records, table);
  _seq = detail::AppAccess::nextSeq(_app);
  _saver.emplace(records, _entity, _seq);
  _defaults = records.defaults(_entity);
  if (_key && _mode == "update") countRowsPerRecord(table);
  // Which column could match each row to one record, from the records as
  // they are before any row is applied.
  if (_matches.ambiguous()) _uniqueColumn = uniqueColumnNote(records, table);
  saveRows(table, out);
  addNotes(out);
  if (out.added + out.updated > 0) {
    journal(file, out, turn);
    return out;
  }
  if (_leftOut.empty()) return out;
  if (_uniqueColumn.empty()) throw detail::noRows(_leftOut);
  // Nothing was imported for the rows' titles alone: the refusal names the
  // column that would tell the records apart, as the notes would have.
  throw OpError(OpErrorCode::NoRows, detail::noRows(_leftOut).message() + "; " + _uniqueColumn);
}

void RowImporter::addMissingFields(const std::shared_ptr<const detail::CsvTable>& cells,
                                   const std::optional<std::string>& turn) {
  if (std::none_of(_columns.begin(), _columns.end(),
                   [](const RowColumn& c) { return c.note == "no such field"; })) {
    return;
  }
  const CsvPlan plan =
      detail::planCsvTable(_app.model(), cells, _entity.name, _entity.kind.text(), _zone);
  for (std::size_t j = 0; j < _columns.size() && j < plan.columns.size(); ++j) {
    RowColumn& column = _columns[j];
    if (column.note != "no such field") continue;
    const CsvColumn& planned = plan.columns[j];
    // A header naming an entity that links here ("customers" into region,
    // "invoice_lines" into product) reads as that entity's link, whatever
    // type its cells would plan: the link stays on its side, and no column
    // of this entity could hold it.
    if (std::optional<std::string> back = linkHere(planned.name)) {
      column.note = *back;
      continue;
    }
    OpCall step;
    if (planned.type == FieldType::Ref) {
      step = opCall(OpId::SetRef, Json{{"from", _entity.name},
                                       {"to", planned.target.value_or("")},
                                       {"name", planned.name}});
    } else {
      step = opCall(
          OpId::SetField,
          Json{{"entity", _entity.name}, {"name", planned.name}, {"type", enumText(planned.type)}});
      if (planned.options) step.args["options"] = *planned.options;
    }
    // Each column's step runs in its own savepoint: a step that gives this
    // entity no field (a link turned round to the other side, or the other
    // entity adopted as line items) is undone, so the import changes the
    // model only as far as the columns it fills.
    auto remembered = detail::AppAccess::remember(_app);
    base::Database& db = detail::AppAccess::db(_app);
    const std::int64_t asksBefore = detail::lastAskId(db);
    base::Savepoint savepoint(db, "cv_add_field");
    const OpResult result = detail::AppAccess::applyStep(_app, step.op, step.args, _actor, turn);
    if (!result.ok) {
      std::vector<detail::KeptAsk> asks = detail::asksSince(db, asksBefore);
      _asked.insert(_asked.end(), asks.begin(), asks.end());
      throw OpError(OpErrorCode::Refused, "adding " + planned.name + ": " + refusalMessage(result));
    }
    const Entity* changed = _app.model().entity(_entity.name);
    if (changed == nullptr || changed->field(planned.name) == nullptr) {
      savepoint.rollback();
      detail::AppAccess::putBack(_app, std::move(remembered));
      column.note = "not a field of " + _entity.name;
      continue;
    }
    savepoint.release();
    _entity = *changed;
    column.field = planned.name;
    column.note.reset();
    column.added = true;
  }
}

std::optional<std::string> RowImporter::linkHere(const std::string& header) const {
  const Entity* other = _app.model().entity(header);
  if (other == nullptr) other = _app.model().entity(singular(header));
  if (other == nullptr || other->name == _entity.name) return std::nullopt;
  for (const Field& field : other->fields) {
    if (field.type == FieldType::Ref && field.target == _entity.name) {
      return other->name + "." + field.name + " links to " + _entity.name;
    }
  }
  return std::nullopt;
}

void RowImporter::readExistingKeys(Records& records) {
  if (!_key) return;
  for (const RowData& row : records.list(_entity.name)) {
    const Json& value = row[_entity.title];
    if (value.is_null()) continue;
    _matches.addRecord(importKeyOf(value), row.id);
  }
}

void RowImporter::countRowsPerRecord(const detail::CsvTable& table) {
  for (std::size_t r = 1; r < table.rowCount(); ++r) {
    const std::string_view cell = trimmedCell(table, r, *_key);
    if (cell.empty()) continue;
    if (std::optional<Json> key = readCell(*_key, cell, false)) {
      _matches.countRow(importKeyOf(*key), r + 1);
    }
  }
}

std::string RowImporter::uniqueColumnNote(Records& records, const detail::CsvTable& table) const {
  for (std::size_t j = 0; j < _columns.size(); ++j) {
    if (j == _key || !_columns[j].field) continue;
    const std::string& field = *_columns[j].field;
    std::unordered_set<std::string_view> cells;
    bool distinct = true;
    for (std::size_t r = 1; r < table.rowCount() && distinct; ++r) {
      const std::string_view cell = trimmedCell(table, r, j);
      distinct = !cell.empty() && cells.insert(cell).second;
    }
    if (!distinct) continue;
    std::unordered_set<std::string> stored;
    for (const RowData& row : records.list(_entity.name)) {
      const Json& value = row[field];
      distinct = !value.is_null() && stored.insert(importKeyOf(value)).second;
      if (!distinct) break;
    }
    if (!distinct) continue;
    return fmt::format(
        "{} differs in every row and in every {}: as the title it would tell them apart",
        _columns[j].header, _entity.name);
  }
  return {};
}

void RowImporter::buildReaders(Records& records, const detail::CsvTable& table) {
  for (std::size_t j = 0; j < _columns.size(); ++j) {
    if (!_columns[j].field) continue;
    const Field& field = *_entity.field(*_columns[j].field);
    if (field.type == FieldType::Ref) {
      _titles.emplace(j, detail::TitleTable(records, records.entity(field.target.value_or(""))));
      continue;
    }
    if (field.type == FieldType::AutoNumber) continue;
    std::vector<std::string> cells;
    cells.reserve(table.rowCount());
    for (std::size_t r = 1; r < table.rowCount(); ++r) cells.emplace_back(trimmedCell(table, r, j));
    _readers.emplace(j, cellReader(field, cells, _entity, _zone));
  }
}

std::optional<Json> RowImporter::readCell(std::size_t j, std::string_view cell, bool remember) {
  const Field& field = *_entity.field(*_columns[j].field);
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
      ++_unreadableCount[j];
      _unreadable.add(j, std::string(cell));
    }
    return std::nullopt;
  }
}

Json RowImporter::readRow(const detail::CsvTable& table, std::size_t row,
                          std::optional<Json>& key) {
  Json values = Json::object();
  for (std::size_t j = 0; j < _columns.size(); ++j) {
    if (!_columns[j].field) continue;
    const std::string_view cell = trimmedCell(table, row, j);
    if (cell.empty()) continue;
    std::optional<Json> value = readCell(j, cell, true);
    if (!value) continue;
    if (_key == j) key = *value;
    // Auto-number values serve only as the key and are never written.
    const Field& field = *_entity.field(*_columns[j].field);
    if (field.type != FieldType::AutoNumber) values[field.name] = std::move(*value);
  }
  return values;
}

void RowImporter::saveRows(const detail::CsvTable& table, CsvImport& out) {
  // The rows go to the saver a part at a time: the file's rows are never
  // all held as values at once.
  constexpr std::size_t kPartRows = 1000;
  std::vector<detail::RowToSave> part;
  // Per row of the part: its place in the file, and its key where a new
  // record would match the rows after it.
  std::vector<std::pair<std::size_t, std::optional<std::string>>> places;
  std::unordered_set<std::string> pendingKeys;
  const auto savePart = [&] {
    const std::vector<detail::RowSave> saved = _saver->save(part);
    for (std::size_t i = 0; i < saved.size(); ++i) {
      auto& [r, keyText] = places[i];
      if (saved[i].refusal) {
        ++out.leftOut;
        _leftOut.push_back(fmt::format("row {}: {}", r + 1, *saved[i].refusal));
      } else if (part[i].id) {
        ++out.updated;
      } else {
        ++out.added;
        if (keyText) _matches.addNew(std::move(*keyText), saved[i].id);
      }
    }
    part.clear();
    places.clear();
    pendingKeys.clear();
  };
  for (std::size_t r = 1; r < table.rowCount(); ++r) {
    std::optional<Json> key;
    Json values = readRow(table, r, key);
    std::optional<std::int64_t> match;
    std::optional<std::string> keyText;
    if (key) {
      keyText = importKeyOf(*key);
      match = _matches.find(*keyText);
      // A key added earlier in this part is matched once the part is saved.
      if (!match && pendingKeys.contains(*keyText)) {
        savePart();
        match = _matches.find(*keyText);
      }
    }
    if (match) ++out.matched;
    if (match && _mode == "update") {
      const std::string_view shown = trimmedCell(table, r, *_key);
      if (std::optional<std::string> refusal =
              _matches.refusal(*keyText, r + 1, shown, _entity.title, _entity.name)) {
        ++out.leftOut;
        _leftOut.push_back(fmt::format("row {}: {}", r + 1, *refusal));
        continue;
      }
    }
    if (match && _mode == "skip") {
      ++out.alreadyThere;
      continue;
    }
    const bool update = match && _mode == "update";
    if (update) {
      values.erase(_entity.title);
      part.push_back({std::move(values), match});
      places.emplace_back(r, std::nullopt);
    } else {
      Json full = _defaults;
      for (auto& [name, value] : values.items()) full[name] = std::move(value);
      part.push_back({std::move(full), std::nullopt});
      if (_mode == "update" && keyText) pendingKeys.insert(*keyText);
      places.emplace_back(r, _mode == "update" ? std::move(keyText) : std::nullopt);
    }
    if (part.size() == kPartRows) savePart();
  }
  savePart();
}

void RowImporter::addNotes(CsvImport& out) const {
  for (std::size_t j : _unreadable.order()) {
    const std::int64_t n = _unreadableCount.at(j);
    const Field& field = *_entity.field(*_columns[j].field);
    out.notes.push_back(fmt::format("{} {} {} not {} and {} left out: {}", n, _columns[j].header,
                                    n == 1 ? "value is" : "values are",
                                    unreadableWhat(field, _entity), n == 1 ? "was" : "were",
                                    detail::firstFive(_unreadable.values(j))));
  }
  for (std::size_t j : _unmatched.order()) {
    const std::vector<std::string>& values = _unmatched.values(j);
    const Field& field = *_entity.field(*_columns[j].field);
    out.notes.push_back(
        fmt::format("{} {} {} no {} and {} left out: {}", values.size(), _columns[j].header,
                    values.size() == 1 ? "value names" : "values name", field.target.value_or(""),
                    values.size() == 1 ? "was" : "were", detail::firstFive(values)));
  }
  std::vector<std::string> unknown;
  for (const RowColumn& column : _columns) {
    if (column.note == "no such field" && !column.header.empty()) unknown.push_back(column.header);
  }
  if (!unknown.empty()) {
    out.notes.push_back("not imported, " + _entity.name +
                        " has no such field: " + fmt::format("{}", fmt::join(unknown, ", ")));
  }
  for (const RowColumn& column : _columns) {
    if (column.field || column.header.empty() || column.note == "no such field") continue;
    out.notes.push_back("not imported: " + column.header + " (" + column.note.value_or("") + ")");
  }
  if (std::string note = _matches.note(out.keyHeader.value_or(""), _entity.name); !note.empty()) {
    out.notes.push_back(std::move(note));
    if (!_uniqueColumn.empty()) out.notes.push_back(_uniqueColumn);
  }
  if (!_leftOut.empty()) out.notes.push_back(detail::leftOutNote(_leftOut));
}

void RowImporter::journal(const std::filesystem::path& file, const CsvImport& out,
                          const std::optional<std::string>& turn) {
  base::Database& db = detail::AppAccess::db(_app);
  const std::int64_t version = _app.version() + 1;
  db.prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
      .bind(1, version)
      .bind(2, _app.model().toJsonText())
      .exec();
  const Json args{{"path", file.string()},
                  {"entity", _entity.name},
                  {"existing", _mode},
                  {"added", out.added},
                  {"updated", out.updated}};
  db.prepare(
        "INSERT INTO _cv_ops (seq, ts, turn, actor, op, args, model_version) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, _seq)
      .bind(2, _app.ts())
      .bind(3, turn)
      .bind(4, _actor)
      .bind(5, "import_csv")
      .bind(6, base::dumpCompact(args))
      .bind(7, version)
      .exec();
}

// Rows of a line entity come with their parent's.
void refuseLineEntity(const Entity& entity) {
  if (entity.kind != EntityKind::Line) return;
  const std::string parent = entity.parent.value_or("");
  throw OpError(OpErrorCode::LineRecord,
                entity.name + " rows belong to a " + parent + "; import into " + parent);
}

}  // namespace

CsvImport Data::importRows(const std::filesystem::path& file, const Entity& entity, bool addFields,
                           const std::optional<std::string>& existing,
                           const std::optional<std::string>& turn) {
  refuseLineEntity(entity);
  return importCells(file, readCells(file), entity, addFields, existing, turn);
}

CsvImport Data::importCells(const std::filesystem::path& file,
                            const std::shared_ptr<const detail::CsvTable>& cells,
                            const Entity& entity, bool addFields,
                            const std::optional<std::string>& existing,
                            const std::optional<std::string>& turn) {
  refuseLineEntity(entity);
  if (cells->rowCount() == 0) throw CsvError("the file is empty");
  if (cells->rowCount() == 1) throw CsvError("the file has a header and no rows");
  CorvantaApp::Remembered remembered = remember();
  base::Savepoint savepoint(detail::AppAccess::db(_app), "cv_rows");
  try {
    RowImporter importer(_app, _zone, _actor, _asked);
    CsvImport out = importer.run(file, entity, cells, existing, addFields, turn);
    savepoint.release();
    if (out.added + out.updated > 0) storedVersion(_app.version());
    detail::settleSearchIndexes(detail::AppAccess::db(_app), _app.model());
    return out;
  } catch (...) {
    savepoint.rollback();
    putBack(std::move(remembered));
    throw;
  }
}

CsvImport Data::previewImportRows(const std::filesystem::path& file,
                                  const std::shared_ptr<const detail::CsvTable>& cells,
                                  const Entity& entity, const std::optional<std::string>& existing,
                                  bool addFields) {
  std::optional<base::Transaction> transaction;
  if (!detail::AppAccess::db(_app).inTransaction())
    transaction.emplace(detail::AppAccess::db(_app));
  CorvantaApp::Remembered remembered = remember();
  base::Savepoint savepoint(detail::AppAccess::db(_app), "cv_preview_rows");
  std::optional<CsvImport> out;
  try {
    out = importCells(file, cells, entity, addFields, existing, std::nullopt);
  } catch (...) {
    savepoint.rollback();
    putBack(std::move(remembered));
    throw;
  }
  savepoint.rollback();
  putBack(std::move(remembered));
  return std::move(*out);
}

CsvImport previewRows(CorvantaApp& app, std::string_view path, std::string_view entity,
                      bool addFields, const std::optional<std::string>& existing) {
  app.refresh();
  const Entity* target = app.model().entity(entity);
  if (target == nullptr) {
    throw OpError(OpErrorCode::UnknownEntity, "no entity \"" + std::string(entity) + "\"");
  }
  const Entity copy = *target;
  Data data(app);
  const std::filesystem::path file = data.csvFile(path);
  refuseLineEntity(copy);
  return data.previewImportRows(file, data.readCells(file), copy, existing, addFields);
}

CsvImport previewRows(CorvantaApp& app, const ImportFile& file, std::string_view entity,
                      bool addFields, const std::optional<std::string>& existing) {
  app.refresh();
  const Entity* target = app.model().entity(entity);
  if (target == nullptr) {
    throw OpError(OpErrorCode::UnknownEntity, "no entity \"" + std::string(entity) + "\"");
  }
  const Entity copy = *target;
  return Data(app).previewImportRows(file.file(), file.cells(), copy, existing, addFields);
}

}  // namespace corvanta
