#pragma once
// What importing a file's rows into an existing entity would give, worked
// out without writing, for a screen that shows it while the person chooses:
//
// - importShape: how the file's columns go into the entity (fields matched,
//   and with add-fields those the import would add). It reads no row: its
//   only writes are the add-fields steps, tried inside a savepoint that is
//   always rolled back, so it costs about the number of columns.
// - planAddedFields: the plan of the file's columns as fields, which the
//   add-fields steps follow. Reads the cells, and the titles of an entity a
//   column is named after; on the thread of its Records.
// - forecastRows: ONE pass over the rows, on any Records (the reader's, off
//   the GUI thread), in one read transaction of the caller's: what each
//   mode for rows already there (update, skip, add again) would add, update,
//   skip and leave out, with the import's counts, notes and refusals. A
//   change of mode then needs no reading at all.
//
// A row's refusal is foreseen as the save would refuse it: values that do
// not fit their field, states outside the flow, required fields left
// empty, a unique field's value that a record (stored, or added or updated
// earlier in the file) already has, and the entity's rules, each over the
// row as the save would leave it. A rule that cannot be worked out over the
// row alone (one reading the entity's other records or links, a value the
// save fills in itself, or another entity's rule reading this one through a
// link) is not checked: each such rule is named in a note of every mode.
//
// Threading: importShape on the engine's (the writer's) thread; the others
// on any thread, forecastRows on the thread of its Records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/word.h"

namespace corvanta {

class CorvantaApp;

// How the file's columns go into the entity; a value, safe to share.
struct ImportShape {
  // The entity as the import would leave it (with the fields it adds).
  Entity entity;
  // The file's base name.
  std::string file;
  // In header order: the field each fills, or the note why not.
  std::vector<CsvColumnUse> columns;
  // The entity's own mode for rows already there.
  ExistingRows existing = ExistingRows::Update;
};

// What the import would do under one mode: its preview, or the text of the
// failure it would end in.
struct ModeForecast {
  std::optional<CsvImport> rows;
  std::optional<std::string> error;
};

struct ImportForecast {
  ExistingRows existing = ExistingRows::Update;
  // By ExistingRows, one per mode.
  std::array<ModeForecast, WordsOf<ExistingRows>::kWords.size()> modes;

  // The forecast of a known mode; Unknown reads as the entity's own.
  const ModeForecast& of(ExistingRows mode) const;
};

// The columns of the file into the entity; `added` is the plan of the file
// (planAddedFields) when the import is to add the fields it lacks, else
// null. OpError "unknown_entity", "line_record", "no_columns" (no column
// names a field: add-fields would add them), "refused" (an add-fields step
// refused); CsvError for an empty file or one with a header only. Leaves
// database and model as they were.
ImportShape importShape(CorvantaApp& app, const ImportFile& file, std::string_view entity,
                        const CsvPlan* added);

// The file's columns planned as fields of the entity, as add-fields plans
// them: over the cells, the model of `records` and, for a column named like
// an entity, whether its values name records of it. Reads only; CsvError as
// planning fails.
CsvPlan planAddedFields(RecordReads records, const ImportFile& file, const Entity& entity);

// Every mode's outcome of importing the file's rows as `shape` says, in one
// pass, reading the records through `records` (see the header comment).
// A failing read passes up. `stop` (may be empty) is asked every few
// thousand rows; when it holds, the forecast ends by throwing
// RecordReader::Stopped.
ImportForecast forecastRows(RecordReads records, const ImportFile& file, const ImportShape& shape,
                            const std::function<bool()>& stop = {});

}  // namespace corvanta
