#pragma once
// The rows of a planned file saved as the first records of the entity just
// made for them, in file order, with the links' titles looked up and the
// rows' refusals kept as notes. The saving can be cut into slices of rows
// (NewEntityRowWriter), so that a long import returns to its caller between
// them.
//
// Threading: the GUI thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/records/records.h"
#include "data/import_text.h"

namespace corvanta::detail {

struct NewEntityRows {
  std::int64_t saved = 0;
  // "row <n>: <refusal>" for each row left out, in file order.
  LeftOutRows leftOut;
  // Per link column the titles that name no record.
  Unmatched unmatched;
};

// Saves the rows of `plan` as new records of `entity` (the plan's entity,
// made empty in the caller's savepoint), a slice at a time. `records`,
// `entity` and `plan` must outlive the writer, which must stay inside the
// caller's savepoint from its making to finish(). A refused row is left out
// with its reason; any other failure passes up, and the caller rolls back.
class NewEntityRowWriter {
 public:
  NewEntityRowWriter(Records& records, const Entity& entity, CsvPlan& plan);
  ~NewEntityRowWriter();
  NewEntityRowWriter(const NewEntityRowWriter&) = delete;
  NewEntityRowWriter& operator=(const NewEntityRowWriter&) = delete;

  // Saves up to `rows` more rows in file order; answers whether any remain.
  bool saveSome(std::size_t rows);
  std::size_t rowsDone() const { return _next; }
  std::size_t rowsTotal() const { return _total; }
  // After the last row: lets the plan's rows go, builds what the inserter
  // set aside, and answers how the rows went.
  NewEntityRows finish();

 private:
  void insertRow(std::size_t k);
  void queueRow(std::size_t k);
  // Saves the queued rows, which end before row `end`.
  void savePart(std::size_t end);

  Records& _records;
  const Entity& _entity;
  CsvPlan& _plan;
  std::size_t _total;
  std::size_t _next = 0;
  NewEntityRows _out;
  // The links' title tables by column name.
  std::map<std::string, TitleTable> _titles;
  base::Json _defaults;
  // The prepared insert, for an entity it fits; else the row saver.
  std::unique_ptr<RecordInserter> _inserter;
  std::unique_ptr<PageCacheSize> _cache;
  std::vector<std::optional<std::size_t>> _slots;
  std::vector<const TitleTable*> _links;
  std::vector<base::Json> _defaultRow;
  std::vector<std::optional<base::Json>> _cells;
  std::vector<base::Json> _row;
  std::optional<RowSaver> _saver;
  std::vector<RowToSave> _part;
};

}  // namespace corvanta::detail
