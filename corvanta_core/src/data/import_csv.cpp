// Importing a file: the choice between a new entity and an existing one, and
// the creation of a new entity with its rows.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/log.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/outline/render.h"
#include "corvanta_core/records/records.h"
#include "csv/csv_table.h"
#include "data/import_run.h"
#include "data/import_text.h"
#include "data/new_entity_rows.h"
#include "data/undoable_run.h"
#include "engine/app_access.h"
#include "engine/kept_asks.h"
#include "engine/search_index.h"

namespace corvanta {
namespace {

using base::Json;

// The kind of a new entity from the kind word of the arguments.
std::string_view newEntityKind(const std::optional<std::string>& word) {
  // A missing word counts as "master", and so does a word not recognised below. "transaction"
  // gives a document and "entry" a log.
  const std::string kind = normaliseName(word.value_or("master"));
  if (kind == "document" || kind == "transaction") return "document";
  if (kind == "log" || kind == "entry" || kind == "entries") return "log";
  return "master";
}

// OpError "name_taken" when the model has the entity a new one is planned
// as.
void refuseTaken(const AppModel& model, const std::string& entity) {
  if (model.entity(entity) == nullptr) return;
  throw OpError(OpErrorCode::NameTaken,
                entity + " exists; its rows are imported into it, not planned anew");
}

// The model operation that adds one planned column to the new entity.
OpCall columnStep(const std::string& entity, const CsvColumn& column) {
  if (column.type == FieldType::Ref) {
    // A single link under the planned name: the rows fill that field, so the
    // link must not be turned round onto the other entity.
    return opCall(OpId::SetRef, Json{{"from", entity},
                                     {"to", column.target.value_or("")},
                                     {"name", column.name},
                                     {"many", false}});
  }
  if (column.type == FieldType::Choice) {
    return opCall(OpId::SetField,
                  Json{{"entity", entity},
                       {"name", column.name},
                       {"type", "choice"},
                       {"options", column.options.value_or(std::vector<std::string>{})}});
  }
  // Of these plain fields just "name" can become required, and only when its column has no blank
  // cell. One blank name in the file leaves the field optional.
  return opCall(OpId::SetField, Json{{"entity", entity},
                                     {"name", column.name},
                                     {"type", enumText(column.type)},
                                     {"required", column.name == "name" && column.blanks == 0}});
}

// Turns the plan into model operations, which makeEntity applies in this order. The entity has to
// come first because the later steps refer to it and treat its own "date" and "name" fields as
// already there.
std::vector<OpCall> entitySteps(const CsvPlan& plan) {
  const std::string& e = plan.entity;
  std::vector<OpCall> steps;
  steps.push_back(opCall(OpId::SetEntity, Json{{"name", e}, {"kind", plan.kind.str()}}));
  bool hasName = false;
  for (const CsvColumn& column : plan.columns) {
    hasName = hasName || column.name == "name";
    if (column.givesDate()) {
      // The plan's date column takes over the entity's own "date" field. For a column "due" the
      // field is renamed first, so that the set_field after it sets the type of "due" instead of
      // adding a second date field.
      if (column.name != "date") {
        steps.push_back(
            opCall(OpId::Rename, Json{{"name", e + ".date"}, {"new_name", column.name}}));
      }
      steps.push_back(
          opCall(OpId::SetField,
                 Json{{"entity", e}, {"name", column.name}, {"type", enumText(column.type)}}));
    } else if (column.type == FieldType::Status) {
      steps.push_back(
          opCall(OpId::SetStates,
                 Json{{"entity", e},
                      {"states", column.mainStates.value_or(std::vector<std::string>{})},
                      {"final", column.finalStates.value_or(std::vector<std::string>{})}}));
    } else {
      steps.push_back(columnStep(e, column));
    }
  }
  // The title moves to its new field before "name" is removed below, so the removal does not take
  // the field that serves as the title.
  if (plan.kind == EntityKind::Master && plan.titleField != "name") {
    steps.push_back(
        opCall(OpId::Tune, Json{{"name", e}, {"prop", "title"}, {"value", plan.titleField}}));
  }
  if (plan.kind == EntityKind::Master && !hasName) {
    steps.push_back(opCall(OpId::Remove, Json{{"name", e + ".name"}}));
  }
  return steps;
}

// The compact outline line of the entity: "<entity> [<kind>] ...".
std::string outlineLine(const AppModel& model, const std::string& entity) {
  const std::string text = outline(model);
  // The " [" is part of the match, so that looking for "order" does not stop at the line of
  // "order_line".
  const std::string start = entity + " [";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with(start)) return std::string(line);
    at = end + 1;
  }
  return {};
}

}  // namespace

namespace detail {

// Reads the current size before changing it. SQLite takes a negative cache_size as KiB and a
// positive one as pages, hence the minus: 65536 is sent as -65536, a cache of 64 MiB. The
// destructor puts back the number exactly as it was read.
PageCacheSize::PageCacheSize(base::Database& db, std::int64_t kib)
    : _db(db), _before(db.scalarInt("PRAGMA cache_size")) {
  db.exec(fmt::format("PRAGMA cache_size = {}", -kib));
}

PageCacheSize::~PageCacheSize() {
  // An exception must not leave a destructor, as it would end the program, so a failed restore is
  // just logged.
  try {
    _db.exec(fmt::format("PRAGMA cache_size = {}", _before));
  } catch (const std::exception& error) {
    base::logger("corvanta.import")->warn("the page cache stays small: {}", error.what());
  }
}

// Reads the titles once into a map from lower-case title to id. Records added later are not in it.
// When several records share a title, the last one listed keeps the entry.
TitleTable::TitleTable(RecordReads records, const Entity& target) {
  for (const RowData& row : records.list(target.name)) {
    _ids[base::toLower(records.titleOf(target, row.values))] = row.id;
  }
}

std::optional<std::int64_t> TitleTable::find(std::string_view title) const {
  auto found = _ids.find(base::toLower(title));
  if (found == _ids.end()) return std::nullopt;
  return found->second;
}

namespace {
// Tells whether at least one value is the title of a record of `target`. The table is built anew
// on every call, at the cost of listing that entity in full.
bool namesRecords(RecordReads records, const Entity& target,
                  const std::vector<std::string_view>& values) {
  const TitleTable titles(records, target);
  return std::any_of(values.begin(), values.end(),
                     [&titles](std::string_view value) { return titles.find(value).has_value(); });
}
}  // namespace

// The returned function keeps references to the app, the actor and the zone, so all three have to
// outlive it. planFile uses it within a single call.
NamesRecords recordTitlesCheck(CorvantaApp& app, const std::string& actor,
                               const LocalTimeZone& zone) {
  return [&app, &actor, &zone](const Entity& target, const std::vector<std::string_view>& values) {
    Records records(app, RecordsOptions{actor, false, &zone});
    return namesRecords(records, target, values);
  };
}

// Unlike the overload above, this one keeps its reader by value and opens no Records of its own.
NamesRecords recordTitlesCheck(RecordReads records) {
  return [records](const Entity& target, const std::vector<std::string_view>& values) {
    return namesRecords(records, target, values);
  };
}

// Keeps each value once per column, and the columns in the order of their first miss. Adding
// "Acme" twice for column 2 and then "Oslo" for column 0 gives the order 2, 0 and a single value
// for column 2.
void Unmatched::add(std::size_t column, const std::string& value) {
  auto& seen = _seen[column];
  if (!seen.insert(value).second) return;
  if (std::find(_order.begin(), _order.end(), column) == _order.end()) _order.push_back(column);
  _values[column].push_back(value);
}

// Seven values give the first five followed by ", …"; exactly five are listed without it.
std::string firstFive(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size() && i < 5; ++i) out += (i > 0 ? ", " : "") + values[i];
  if (values.size() > 5) out += ", …";
  return out;
}

std::string leftOutNote(const LeftOutRows& rows) {
  std::string out = fmt::format("{} rows were left out: ", rows.count());
  out += fmt::format("{}", fmt::join(rows.first(), "; "));
  // The count can exceed the number of reasons kept, and the closing "…" shows that there are
  // more.
  if (rows.count() > rows.first().size()) out += "; …";
  return out;
}

OpError noRows(const LeftOutRows& rows) {
  return OpError(OpErrorCode::NoRows,
                 fmt::format("no row could be imported; {}", fmt::join(rows.first(), "; ")));
}

}  // namespace detail

// A new entity made from its plan, then its rows saved a slice at a time,
// all inside the savepoint "cv_csv".
class Data::NewEntityRun final : public Data::UndoableRun {
 public:
  // The constructor already makes the entity. After that saveSome() is called for the rows,
  // closeRows() closes them and finish() gives the result.
  NewEntityRun(Data& data, const std::filesystem::path& file, CsvPlan plan,
               const std::optional<std::string>& turn);

  bool saveSome(std::size_t rows) override;
  // Both numbers are 0 when the entity was refused, and again once letGo() has dropped the writer.
  std::size_t rowsDone() const override { return _writer ? _writer->rowsDone() : 0; }
  std::size_t rowsTotal() const override { return _writer ? _writer->rowsTotal() : 0; }
  // The identities' index and what else the writer set aside, built over
  // all the rows.
  void closeRows() override;
  OpResult finish() override;

 private:
  // Makes the entity; a refused step is kept as the run's result.
  void makeEntity(const std::optional<std::string>& turn);
  // The writer's statements go before the rollback takes their table.
  void letGo() override {
    // The writer was built on _records, so it has to be destroyed first.
    _writer.reset();
    _records.reset();
  }
  OpResult result(const detail::NewEntityRows& rows);

  std::filesystem::path _file;
  CsvPlan _plan;
  // Set when a model step was refused. In that case _writer stays empty, and the other methods
  // tell the two outcomes apart by these two members.
  std::optional<OpResult> _refused;
  std::optional<Records> _records;
  Entity _entity;
  std::optional<detail::NewEntityRowWriter> _writer;
  // How the rows went, once closeRows() has closed them.
  std::optional<detail::NewEntityRows> _rows;
};

Data::NewEntityRun::NewEntityRun(Data& data, const std::filesystem::path& file, CsvPlan plan,
                                 const std::optional<std::string>& turn)
    : UndoableRun(data, "cv_csv"), _file(file), _plan(std::move(plan)) {
  makeEntity(turn);
}

void Data::NewEntityRun::makeEntity(const std::optional<std::string>& turn) {
  CorvantaApp& app = _data._app;
  // Taken before the first step, so that keepAsks() picks up just the questions these steps add.
  const std::int64_t asksBefore = detail::lastAskId(detail::AppAccess::db(app));
  for (const OpCall& step : entitySteps(_plan)) {
    OpResult result = detail::AppAccess::applyStep(app, step.op, step.args, _data._actor, turn);
    if (result.ok) continue;
    // The questions are read before undo(), because the rollback takes them out of the database.
    // Data::answered stores them again later.
    _data.keepAsks(asksBefore);
    undo();
    _refused = std::move(result);
    return;
  }
  // The records are opened and the entity is read after all the steps, so that the writer works
  // with the fields as they were really made and not as they were planned.
  _records.emplace(app, RecordsOptions{_data._actor, false, &_data._zone});
  _entity = _records->entity(_plan.entity);
  _writer.emplace(*_records, _entity, _plan);
}

bool Data::NewEntityRun::saveSome(std::size_t rows) {
  // After a refusal there is nothing to save. False ends the saving, and finish() then reports the
  // refusal.
  if (!_writer) return false;
  return undoneOnFailure([&] { return _writer->saveSome(rows); });
}

void Data::NewEntityRun::closeRows() {
  // A second call does nothing, since finish() calls this again for a run whose rows are already
  // closed.
  if (_writer && !_rows) _rows = _writer->finish();
}

// A refused step gives its own result, with the rollback already done. Otherwise the rows are
// closed, the statements released and the savepoint kept, in that order, and a failure on the way
// undoes the entity together with its rows.
OpResult Data::NewEntityRun::finish() {
  if (_refused) return *_refused;
  // A failure other than a refused row takes everything back.
  const detail::NewEntityRows rows = undoneOnFailure([&] {
    closeRows();
    detail::NewEntityRows saved = std::move(*_rows);
    // With no row saved the import fails as a whole. Throwing inside the guarded block also takes
    // back the new entity, so no empty one is left behind.
    if (saved.saved == 0) throw detail::noRows(saved.leftOut);
    letGo();
    keep();
    return saved;
  });
  // The message is put together after the savepoint has been kept, outside the guarded block, so a
  // failure here no longer undoes the import.
  return result(rows);
}

OpResult Data::NewEntityRun::result(const detail::NewEntityRows& rows) {
  CorvantaApp& app = _data._app;
  app.settleSearchIndexes();
  const std::string& e = _plan.entity;
  std::vector<std::string> notes = _plan.notes;
  // These are positions in the plan's columns, in the order in which they first had an unmatched
  // value.
  for (std::size_t c : rows.unmatched.order()) {
    const CsvColumn& column = _plan.columns[c];
    const std::vector<std::string>& values = rows.unmatched.values(c);
    // The number counts different values, not rows: one unknown title repeated in ten rows is
    // counted once.
    notes.push_back(fmt::format("{} {} values name no {} and were left blank: {}", values.size(),
                                column.name, column.target.value_or(""),
                                detail::firstFive(values)));
  }
  if (!rows.leftOut.empty()) notes.push_back(detail::leftOutNote(rows.leftOut));
  return OpResult::success(
      fmt::format("imported {} {} from {}: {}", rows.saved, rows.saved == 1 ? e : plural(e),
                  _file.filename().string(), outlineLine(app.model(), e)),
      std::move(notes), true);
}

OpResult Data::importAny(const Args& args, const std::optional<std::string>& turn) {
  // The run is a temporary that lives until the end of this expression, long enough for runToEnd
  // to finish it.
  return detail::runToEnd(*startImport(args, turn));
}

// Settles the file and the entity, then returns a run for a new entity or for rows going into an
// existing one. A wrong path or name throws here, before a run exists.
std::unique_ptr<detail::ImportRun> Data::startImport(const Args& args,
                                                     const std::optional<std::string>& turn) {
  const std::optional<std::string> path = args.optStrOf({"path", "file", "csv", "filename"});
  if (!path) throw OpError(OpErrorCode::MissingArgument, args.op() + " needs \"path\"");
  const std::filesystem::path file = csvFile(*path);
  const std::optional<std::string> name = args.optStrOf({"entity", "name", "into", "to"});
  const std::string entityName = importName(file, name);
  _app.refresh();
  const Entity* target = _app.model().entity(entityName);
  // The name is copied instead of keeping a pointer, because the lookup below finds its entity in
  // a clone of the model that is gone at the end of that block.
  std::optional<std::string> targetName;
  if (target != nullptr) targetName = target->name;
  // The wider lookup is tried just for a name the caller gave. A name derived from the file has to
  // match an entity directly, or else a new one is planned.
  if (!targetName && name) {
    OpContext lookup(_app.model().clone(), detail::AppAccess::db(_app), 0);
    if (const Entity* found = lookup.findEntity(*name, false)) targetName = found->name;
  }
  if (!targetName) {
    return std::make_unique<NewEntityRun>(*this, file, planFile(file, name, args.optStr("kind")),
                                          turn);
  }
  // A copy, so the run does not depend on a pointer into the app's model.
  const Entity entity = *_app.model().entity(*targetName);
  return startRows(file, entity, args.optBool("add_fields").value_or(false),
                   args.optStr("existing"), turn);
}

CsvPlan Data::planFile(const std::filesystem::path& file, const std::optional<std::string>& name,
                       const std::optional<std::string>& kind) {
  const std::string entity = importName(file, name);
  _app.refresh();
  // Checked before the file is read, so a taken name is reported without loading up to 50 MB
  // first.
  refuseTaken(_app.model(), entity);
  return planCsv(_app.model(), readCsv(file), entity, newEntityKind(kind), _zone,
                 detail::recordTitlesCheck(_app, _actor, _zone));
}

// Reads and parses the file into a shared, constant table. The checkpoint may be empty; otherwise
// it is called between reading and parsing and is also handed to the parser.
std::shared_ptr<const detail::CsvTable> Data::readCells(const std::filesystem::path& file,
                                                        const std::function<void()>& checkpoint) {
  std::string text = readCsv(file);
  if (checkpoint) checkpoint();
  return std::make_shared<const detail::CsvTable>(
      detail::readCsvTable(std::move(text), checkpoint));
}

ImportFile::ImportFile(std::filesystem::path file, std::shared_ptr<const detail::CsvTable> cells)
    : _file(std::move(file)), _cells(std::move(cells)) {}

std::filesystem::path ImportFile::find(CorvantaApp& app, std::string_view path) {
  return Data(app).csvFile(path);
}

ImportFile ImportFile::read(std::filesystem::path file, const std::function<void()>& checkpoint) {
  // The cells are read in a statement of their own because the path is moved away below. Within
  // one call the order of the two arguments would not be fixed, and the path could be empty by the
  // time it is read.
  std::shared_ptr<const detail::CsvTable> cells = Data::readCells(file, checkpoint);
  return ImportFile(std::move(file), std::move(cells));
}

ImportFile ImportFile::read(CorvantaApp& app, std::string_view path) {
  return read(find(app, path));
}

CorvantaApp::Remembered Data::remember() { return _app.remember(); }

void Data::putBack(CorvantaApp::Remembered remembered) { _app.putBack(std::move(remembered)); }

void Data::storedVersion(std::int64_t version) { _app._loadedVersion = version; }

// Gives the plan an import into a new entity would follow, without starting a run. It goes through
// csvFile() and planFile() as the import does, so the same path, name and taken-name errors apply.
CsvPlan previewCsv(CorvantaApp& app, std::string_view path, std::string_view kind,
                   const std::optional<std::string>& name) {
  Data data(app);
  return data.planFile(data.csvFile(path), name, std::string(kind));
}

CsvPlan previewCsv(CorvantaApp& app, const ImportFile& file, std::string_view kind,
                   const std::optional<std::string>& name) {
  // Opened here to serve as the reader for the overload below, and kept alive until that call
  // returns.
  Records records(app);
  return previewCsv(records, file, kind, name);
}

// Plans from cells already parsed and from the given reader, so it neither reads the file again
// nor refreshes the app.
CsvPlan previewCsv(RecordReads records, const ImportFile& file, std::string_view kind,
                   const std::optional<std::string>& name) {
  const std::string entity = Data::importName(file.file(), name);
  refuseTaken(records.model(), entity);
  return detail::planCsvTable(records.model(), file.cells(), entity,
                              newEntityKind(std::string(kind)), records.zone(),
                              detail::recordTitlesCheck(records));
}

std::optional<std::string> importTarget(CorvantaApp& app, const ImportFile& file,
                                        const std::optional<std::string>& name) {
  return importTarget(app, file.file().string(), name);
}

// Names the existing entity that the rows would go to, or nothing when a new one would be made.
// Just the path's text is used, so the file need not exist. A name that cannot be used also gives
// nothing, while exceptions other than OpError pass through.
std::optional<std::string> importTarget(CorvantaApp& app, std::string_view path,
                                        const std::optional<std::string>& name) {
  try {
    app.refresh();
    const std::string entity = Data(app).importName(
        std::filesystem::path(std::string(base::trimUnicodeSpace(path))), name);
    if (app.model().entity(entity) != nullptr) return entity;
  } catch (const OpError&) {
  }
  return std::nullopt;
}

}  // namespace corvanta
