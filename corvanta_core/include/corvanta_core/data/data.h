#pragma once
// Data: the operations of the engine that work on records and files instead
// of the model: importing a spreadsheet as a new entity or into an existing
// one, and finding, adding and discussing records. They run inside the
// engine's batch (its transaction and turn) and answer an OpResult like
// every operation; the engine routes their names here (isDataOperation).
//
// An import of a new entity creates the entity through the ordinary model
// operations and saves every row, all inside the savepoint "cv_csv"; an
// import into an existing entity adds, updates or skips rows inside
// "cv_rows" and journals one "import_csv" entry with a row-log entry per
// record, so that undoing the turn takes it back. Each row is saved in its
// own savepoint "cv_row": a refused row leaves nothing. Any failure leaves
// database and model as before.
//
// Files are searched in the process's working folder, the application
// folder, its "agent" folder and the folder that holds it; "~/" stands for
// the HOME folder.
//
// Threading: the GUI thread; a Data object is made for each call and
// keeps nothing between calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta {

class Records;
struct ImportShape;
struct OpContext;
struct RowData;
namespace detail {
class CsvTable;
class ImportRun;
struct KeptAsk;
}  // namespace detail

// Whether the name calls a data operation: "import_csv", "entity_from_csv",
// "add_record", "find", "discussion" or "use_pattern".
bool isDataOperation(std::string_view op);

class Data {
 public:
  // `app` and `zone` must outlive this object; times without a zone in
  // imported cells are read in `zone`. The operations act as `actor`:
  // "human" for the person at the screens, or the name another writer of
  // the folder gives (the companion server's "agent"), whose operations
  // that need consent leave a question for the person.
  explicit Data(CorvantaApp& app, const LocalTimeZone& zone = LocalTimeZone::system(),
                std::string actor = "human");
  ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Runs the named data operation; any name other than a data operation's
  // runs find. OpError answers its failure, RecordError
  // the failure "refused", CsvError "bad_csv"; other failures (SQLite, a
  // full disk) pass up, so the caller's batch rolls back.
  OpResult dispatchData(const std::string& op, const base::Json& args,
                        const std::optional<std::string>& turn);
  // Runs `work`, a data operation or a part of one, and answers its
  // failures as dispatchData does, the questions it asked kept.
  OpResult answered(const std::function<OpResult()>& work);

  // use_pattern: the steps of a named pattern on an entity, all or nothing.
  OpResult applyPattern(const base::Json& args, const std::optional<std::string>& turn);

  // find: records of an entity by a condition or a search text.
  OpResult find(const Args& args);
  // discussion: an optional note from the person on a record, then the
  // record's last 20 messages.
  OpResult discussion(const Args& args);
  // add_record: one record with its line rows, saved as from a screen.
  OpResult addRecord(const Args& args);

  // The record's one-line summary: its title, then up to eight shown
  // columns other than the title with a value.
  static std::string describe(Records& records, const Entity& entity, const RowData& row);
  // The record a reference names: "#7" or "7" for an id that exists, else
  // the one record whose title is the text in any case, else the only one
  // that a search finds. OpError "missing_argument", "ambiguous",
  // "no_such_record".
  static std::int64_t recordOf(Records& records, const Entity& entity, const base::Json& reference);
  // The record a link value names: null for null or a blank text, a whole
  // number as it is, else the target's record titled so, else the record
  // with that id. OpError "no_such_record".
  static std::optional<std::int64_t> refId(Records& records, const Field& field,
                                           const base::Json& value);

  // import_csv / entity_from_csv.
  OpResult importAny(const Args& args, const std::optional<std::string>& turn);
  // importAny up to its rows: the run that saves them a slice at a time and
  // then answers importAny's result (data/import_run.h). Throws what
  // importAny throws, leaving nothing behind. This object must outlive the
  // run.
  std::unique_ptr<detail::ImportRun> startImport(const Args& args,
                                                 const std::optional<std::string>& turn);

  // The file a path names (see the class comment); OpError "no_file".
  std::filesystem::path anyFile(std::string_view path) const;
  // anyFile of a .csv, .tsv or .txt path; OpError "not_csv" otherwise.
  std::filesystem::path csvFile(std::string_view path) const;
  // The whole file as UTF-8 text; OpError "too_big" above 50 MB,
  // "unreadable" for other bytes or a failing read.
  static std::string readCsv(const std::filesystem::path& file);
  // readCsv split into cells; also CsvError for a row over 4 GB.
  // `checkpoint` (may be empty) is called between the reading and the
  // splitting and after each MiB split; what it throws passes on.
  static std::shared_ptr<const detail::CsvTable> readCells(
      const std::filesystem::path& file, const std::function<void()>& checkpoint = {});
  // The entity name for the file: the given name, else the file's base name,
  // normalised and made singular; OpError "bad_name".
  static std::string importName(const std::filesystem::path& file,
                                const std::optional<std::string>& name);
  // The plan of the file as a new entity; OpError "name_taken" when the
  // model has that entity, the errors of readCsv, CsvError.
  CsvPlan planFile(const std::filesystem::path& file, const std::optional<std::string>& name,
                   const std::optional<std::string>& kind);
  // How the file's columns go into the entity (see importShape), tried in
  // a savepoint that is always rolled back.
  ImportShape shapeRows(const ImportFile& file, const Entity& entity, const CsvPlan* added);

 private:
  // The two kinds of import run (import_csv.cpp, import_rows.cpp) and
  // the savepoint they each run in (data/undoable_run.h).
  class UndoableRun;
  class NewEntityRun;
  class RowsRun;

  // startImport into an existing entity.
  std::unique_ptr<detail::ImportRun> startRows(const std::filesystem::path& file,
                                               const Entity& entity, bool addFields,
                                               const std::optional<std::string>& existing,
                                               const std::optional<std::string>& turn);

  // The line rows of an add_record value: a list of maps, each key a field
  // of the line entity; OpError "bad_argument" naming the key otherwise.
  base::Json lineRows(Records& records, OpContext& lookup, const Field& field,
                      const std::string& key, const base::Json& value);
  // A file or image value: a stored file kept, any other text a path whose
  // file is copied into the application's stored files.
  base::Json storedValue(Records& records, const Field& field, const base::Json& value) const;
  // The engine's model and loaded version, for a unit of work that may roll
  // its savepoint back, and putting them back.
  CorvantaApp::Remembered remember();
  void putBack(CorvantaApp::Remembered remembered);
  // Runs `work` inside a savepoint `name` (in a transaction of its own when
  // none is open) that is always rolled back, the engine's model put back;
  // answers what `work` answers, and passes its failure up.
  template <typename Work>
  auto alwaysRolledBack(const char* name, Work work);
  // Takes a version this object stored itself as the engine's loaded one.
  void storedVersion(std::int64_t version);

  // Keeps the questions asked since the id: the caller's rollback takes
  // them away, and dispatchData writes them again afterwards.
  void keepAsks(std::int64_t since);

  CorvantaApp& _app;
  const LocalTimeZone& _zone;
  std::string _actor;
  std::vector<detail::KeptAsk> _asked;
};

}  // namespace corvanta
