// Importing a file's rows into an entity that already exists: columns matched
// to fields, rows matched to records by title, each row added, updated or
// skipped, and the run journalled so that the turn can be undone.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/csv/cell_reader.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "csv/csv_table.h"
#include "data/import_run.h"
#include "data/import_text.h"
#include "data/row_cells.h"
#include "data/row_plan.h"
#include "data/undoable_run.h"
#include "engine/app_access.h"
#include "engine/kept_asks.h"
#include "engine/search_index.h"

namespace corvanta {
namespace {

using base::Json;

// "<code> text" without the leading "error <code>: ".
std::string refusalMessage(const OpResult& result) {
  const std::string prefix = "error " + result.code.value_or("") + ": ";
  return result.text.starts_with(prefix) ? result.text.substr(prefix.size()) : result.text;
}

// One import of rows: the working tables of the run.
class RowImporter {
 public:
  // `asked` gathers the questions that adding fields put to the person.
  RowImporter(CorvantaApp& app, const LocalTimeZone& zone, const std::string& actor,
              std::vector<detail::KeptAsk>& asked)
      : _app(app), _zone(zone), _actor(actor), _asked(asked) {}

  // Starts the work before the rows: the columns matched (fields added).
  // `cells` must outlive the importer.
  void begin(const std::filesystem::path& file, const Entity& target,
             const std::shared_ptr<const detail::CsvTable>& cells,
             const std::optional<std::string>& existing, bool addFields,
             const std::optional<std::string>& turn);
  // The rest of the work before the rows, `units` records read or rows
  // counted at a time (see RowPlan). Answers whether any remains.
  bool prepareSome(std::size_t units);
  std::size_t prepareDone() const { return _plan->prepareDone(); }
  std::size_t prepareTotal() const { return _plan->prepareTotal(); }
  // Saves up to `rows` more of the file's rows in file order, once the work
  // before them is done; answers whether any remain.
  bool saveSome(std::size_t rows);
  std::size_t rowsDone() const { return _row - 1; }
  std::size_t rowsTotal() const { return _table->rowCount() - 1; }
  // After the last row: the notes and the journal entry; OpError "no_rows"
  // when no row could be imported.
  CsvImport finish();
  // The records matched by key, to be let go after finish().
  detail::SpentMatches takeMatches() { return _plan->takeMatches(); }
  // The columns matched to the target's fields, with the fields added that
  // it lacks when `addFields` (as `added` plans them; planned here when
  // null).
  void matchShape(const Entity& target, const std::shared_ptr<const detail::CsvTable>& cells,
                  bool addFields, const CsvPlan* added, const std::optional<std::string>& turn);
  const Entity& entity() const { return _entity; }
  const std::vector<detail::RowColumn>& columns() const { return _columns; }

 private:
  void addMissingFields(const std::shared_ptr<const detail::CsvTable>& cells, const CsvPlan* added,
                        const std::optional<std::string>& turn);
  // How the entity a column's planned name names ("customers": customer)
  // already links to the entity, if it does.
  std::optional<std::string> linkHere(const std::string& header) const;
  // What the rows' saving needs, once the work before them is done.
  void setUpRows();
  // Saves the rows gathered in _part.
  void savePart();
  // Files row `r` into _part, or counts it as matched, skipped or refused.
  void takeRow(std::size_t r);
  void journal(const std::filesystem::path& file, const CsvImport& out,
               const std::optional<std::string>& turn);

  CorvantaApp& _app;
  const LocalTimeZone& _zone;
  const std::string& _actor;
  std::vector<detail::KeptAsk>& _asked;
  Entity _entity;
  std::vector<detail::RowColumn> _columns;
  // The plan and saver hold on to the records: declared after them.
  std::optional<Records> _records;
  std::unique_ptr<detail::RowPlan> _plan;
  std::int64_t _seq = 0;
  std::optional<detail::RowSaver> _saver;
  Json _defaults;
  std::filesystem::path _file;
  std::optional<std::string> _turn;
  const detail::CsvTable* _table = nullptr;
  // The next row of the file to take; row 0 is the header.
  std::size_t _row = 1;
  // The rows go to the saver a part at a time: the file's rows are never
  // all held as values at once.
  std::vector<detail::RowToSave> _part;
  // Per row of the part: its place in the file, and its key where a new
  // record would match the rows after it.
  std::vector<std::pair<std::size_t, std::optional<std::string>>> _places;
  std::unordered_set<std::string> _pendingKeys;
};

void RowImporter::begin(const std::filesystem::path& file, const Entity& target,
                        const std::shared_ptr<const detail::CsvTable>& cells,
                        const std::optional<std::string>& existing, bool addFields,
                        const std::optional<std::string>& turn) {
  const detail::CsvTable& table = *cells;
  _file = file;
  _turn = turn;
  _table = &table;
  matchShape(target, cells, addFields, nullptr, turn);
  detail::refuseWithoutColumns(_columns, _entity, file.filename().string());
  _records.emplace(_app, RecordsOptions{_actor, false, &_zone});
  _plan = std::make_unique<detail::RowPlan>(
      *_records, _entity, _columns, table, file.filename().string(),
      std::vector{detail::existingRowsFor(existing, _entity)});
}

bool RowImporter::prepareSome(std::size_t units) {
  if (_plan->prepareSome(units)) return true;
  if (!_saver) setUpRows();
  return false;
}

void RowImporter::setUpRows() {
  Records& records = *_records;
  _seq = detail::AppAccess::nextSeq(_app);
  _saver.emplace(records, _entity, _seq);
  _defaults = records.defaults(_entity);
}

CsvImport RowImporter::finish() {
  _saver->finish();
  ModeForecast done = _plan->mode(0).finish(_plan->cells(), _plan->uniqueColumn());
  if (done.error) throw OpError(OpErrorCode::NoRows, *done.error);
  CsvImport& out = *done.rows;
  if (out.added + out.updated > 0) journal(_file, out, _turn);
  return std::move(out);
}

void RowImporter::matchShape(const Entity& target,
                             const std::shared_ptr<const detail::CsvTable>& cells, bool addFields,
                             const CsvPlan* added, const std::optional<std::string>& turn) {
  _entity = target;
  OpContext lookup(AppModel(), detail::AppAccess::db(_app), 0);
  _columns = detail::matchColumns(lookup, _entity, *cells);
  if (addFields) addMissingFields(cells, added, turn);
}

void RowImporter::addMissingFields(const std::shared_ptr<const detail::CsvTable>& cells,
                                   const CsvPlan* added, const std::optional<std::string>& turn) {
  if (std::none_of(_columns.begin(), _columns.end(),
                   [](const detail::RowColumn& c) { return c.note == "no such field"; })) {
    return;
  }
  std::optional<CsvPlan> planned;
  if (added == nullptr) {
    planned = detail::planCsvTable(_app.model(), cells, _entity.name, _entity.kind.text(), _zone,
                                   detail::recordTitlesCheck(_app, _actor, _zone));
  }
  const CsvPlan& plan = added != nullptr ? *added : *planned;
  for (std::size_t j = 0; j < _columns.size() && j < plan.columns.size(); ++j) {
    detail::RowColumn& column = _columns[j];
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

void RowImporter::savePart() {
  detail::ModePlan& plan = _plan->mode(0);
  const std::vector<detail::RowSave> saved = _saver->save(_part);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    auto& [r, keyText] = _places[i];
    if (saved[i].refusal) {
      plan.leaveOut(r, *saved[i].refusal);
    } else if (_part[i].id) {
      plan.updated();
    } else {
      plan.added(std::move(keyText), saved[i].id);
    }
  }
  _part.clear();
  _places.clear();
  _pendingKeys.clear();
}

void RowImporter::takeRow(std::size_t r) {
  detail::ModePlan& plan = _plan->mode(0);
  std::optional<std::string> key;
  std::string_view shown;
  Json values = _plan->readRow(r, key, shown);
  // A key added earlier in this part is matched once the part is saved.
  if (key && _pendingKeys.contains(*key) && !plan.find(*key)) savePart();
  const detail::RowFate fate = plan.take(r, key, shown, _entity);
  if (fate.is == detail::RowFate::Is::Updated) {
    values.erase(_entity.title);
    _part.push_back({std::move(values), fate.id});
    _places.emplace_back(r, std::nullopt);
    return;
  }
  if (fate.is != detail::RowFate::Is::Added) return;
  Json full = _defaults;
  for (auto& [name, value] : values.items()) full[name] = std::move(value);
  _part.push_back({std::move(full), std::nullopt});
  if (!plan.matchesAdded() || !key) {
    _places.emplace_back(r, std::nullopt);
    return;
  }
  _pendingKeys.insert(*key);
  _places.emplace_back(r, std::move(key));
}

bool RowImporter::saveSome(std::size_t rows) {
  while (prepareSome(std::numeric_limits<std::size_t>::max())) {
  }
  constexpr std::size_t kPartRows = 1000;
  const std::size_t count = _table->rowCount();
  const std::size_t end = count - _row < rows ? count : _row + rows;
  for (; _row < end; ++_row) {
    takeRow(_row);
    if (_part.size() == kPartRows) savePart();
  }
  if (_row < count) return true;
  savePart();
  return false;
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
                  {"existing", enumText(_plan->mode(0).mode())},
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

// A file without data rows imports nothing.
void refuseEmpty(const detail::CsvTable& cells) {
  if (cells.rowCount() == 0) throw CsvError("the file is empty");
  if (cells.rowCount() == 1) throw CsvError("the file has a header and no rows");
}

// Rows of a line entity come with their parent's.
void refuseLineEntity(const Entity& entity) {
  if (entity.kind != EntityKind::Line) return;
  const std::string parent = entity.parent.value_or("");
  throw OpError(OpErrorCode::LineRecord,
                entity.name + " rows belong to a " + parent + "; import into " + parent);
}

}  // namespace

// The rows of a file into an existing entity, a slice at a time, inside the
// savepoint "cv_rows".
class Data::RowsRun final : public Data::UndoableRun {
 public:
  RowsRun(Data& data, const std::filesystem::path& file,
          std::shared_ptr<const detail::CsvTable> cells, const Entity& entity, bool addFields,
          const std::optional<std::string>& existing, const std::optional<std::string>& turn);

  bool prepareSome(std::size_t units) override;
  std::size_t prepareDone() const override { return _importer->prepareDone(); }
  std::size_t prepareTotal() const override { return _importer->prepareTotal(); }
  bool saveSome(std::size_t rows) override;
  std::size_t rowsDone() const override { return _importer->rowsDone(); }
  std::size_t rowsTotal() const override { return _importer->rowsTotal(); }
  OpResult finish() override;

 private:
  // The importer's statements go before the rollback.
  void letGo() override { _importer.reset(); }

  std::filesystem::path _file;
  std::shared_ptr<const detail::CsvTable> _cells;
  std::optional<RowImporter> _importer;
  // The records matched by key, kept from the importer after the rows so
  // that they go with the run, not with the importer on finish().
  detail::SpentMatches _spent;
};

Data::RowsRun::RowsRun(Data& data, const std::filesystem::path& file,
                       std::shared_ptr<const detail::CsvTable> cells, const Entity& entity,
                       bool addFields, const std::optional<std::string>& existing,
                       const std::optional<std::string>& turn)
    : UndoableRun(data, "cv_rows"), _file(file), _cells(std::move(cells)) {
  _importer.emplace(data._app, data._zone, data._actor, data._asked);
  _importer->begin(file, entity, _cells, existing, addFields, turn);
}

bool Data::RowsRun::prepareSome(std::size_t units) {
  return undoneOnFailure([&] { return _importer->prepareSome(units); });
}

bool Data::RowsRun::saveSome(std::size_t rows) {
  return undoneOnFailure([&] { return _importer->saveSome(rows); });
}

OpResult Data::RowsRun::finish() {
  const CsvImport done = undoneOnFailure([&] {
    CsvImport out = _importer->finish();
    _spent = _importer->takeMatches();
    _importer.reset();
    keep();
    return out;
  });
  if (done.added + done.updated > 0) _data.storedVersion(_data._app.version());
  _data._app.settleSearchIndexes();
  return OpResult::success(
      "imported " + _file.filename().string() + " into " + done.entity + ": " + done.counts(),
      done.notes, true);
}

std::unique_ptr<detail::ImportRun> Data::startRows(const std::filesystem::path& file,
                                                   const Entity& entity, bool addFields,
                                                   const std::optional<std::string>& existing,
                                                   const std::optional<std::string>& turn) {
  refuseLineEntity(entity);
  std::shared_ptr<const detail::CsvTable> cells = readCells(file);
  refuseEmpty(*cells);
  return std::make_unique<RowsRun>(*this, file, std::move(cells), entity, addFields, existing,
                                   turn);
}

template <typename Work>
auto Data::alwaysRolledBack(const char* name, Work work) {
  base::Database& db = detail::AppAccess::db(_app);
  std::optional<base::Transaction> transaction;
  if (!db.inTransaction()) transaction.emplace(db);
  CorvantaApp::Remembered remembered = remember();
  base::Savepoint savepoint(db, name);
  std::optional<decltype(work())> out;
  try {
    out = work();
  } catch (...) {
    savepoint.rollback();
    putBack(std::move(remembered));
    throw;
  }
  savepoint.rollback();
  putBack(std::move(remembered));
  return std::move(*out);
}

ImportShape Data::shapeRows(const ImportFile& file, const Entity& entity, const CsvPlan* added) {
  refuseLineEntity(entity);
  const std::shared_ptr<const detail::CsvTable>& cells = file.cells();
  refuseEmpty(*cells);
  return alwaysRolledBack("cv_shape_rows", [&] {
    RowImporter importer(_app, _zone, _actor, _asked);
    importer.matchShape(entity, cells, added != nullptr, added, std::nullopt);
    const std::string name = file.file().filename().string();
    detail::refuseWithoutColumns(importer.columns(), importer.entity(), name);
    return ImportShape{importer.entity(), name,
                       detail::columnUses(importer.columns(), importer.entity(), std::nullopt),
                       detail::existingRowsFor(std::nullopt, importer.entity())};
  });
}

ImportShape importShape(CorvantaApp& app, const ImportFile& file, std::string_view entity,
                        const CsvPlan* added) {
  app.refresh();
  const Entity* target = app.model().entity(entity);
  if (target == nullptr) {
    throw OpError(OpErrorCode::UnknownEntity, "no entity \"" + std::string(entity) + "\"");
  }
  const Entity copy = *target;
  return Data(app).shapeRows(file, copy, added);
}

CsvPlan planAddedFields(RecordReads records, const ImportFile& file, const Entity& entity) {
  return detail::planCsvTable(records.model(), file.cells(), entity.name, entity.kind.text(),
                              records.zone(), detail::recordTitlesCheck(records));
}

}  // namespace corvanta
