// The forecast of an import's rows under every mode in one pass: each row's
// cells are read once, and each mode then decides as the import would what
// the row becomes, checking the values as the save would instead of saving.

#include "corvanta_core/data/import_forecast.h"

#include <array>
#include <utility>

#include "base/check.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/records/record_reads.h"
#include "csv/csv_table.h"
#include "data/row_cells.h"
#include "data/row_check.h"
#include "data/row_plan.h"
#include "data/rule_check.h"

namespace corvanta {
namespace {

using base::Json;

// Rows between two checks whether the forecast is to stop: a few
// milliseconds of work.
constexpr std::size_t kStopCheckRows = 2048;

constexpr std::size_t kModes = WordsOf<ExistingRows>::kWords.size();

// Every mode, in the order of their words.
std::vector<ExistingRows> allModes() {
  std::vector<ExistingRows> modes;
  for (std::size_t m = 0; m < kModes; ++m) modes.push_back(static_cast<ExistingRows>(m));
  return modes;
}

std::vector<detail::RowColumn> rowColumns(const std::vector<CsvColumnUse>& uses) {
  std::vector<detail::RowColumn> columns;
  columns.reserve(uses.size());
  for (const CsvColumnUse& use : uses)
    columns.push_back({use.header, use.field, use.note, use.added});
  return columns;
}

}  // namespace

const ModeForecast& ImportForecast::of(ExistingRows mode) const {
  const ExistingRows known = mode == ExistingRows::Unknown ? existing : mode;
  return modes[static_cast<std::size_t>(known)];
}

ImportForecast forecastRows(RecordReads records, const ImportFile& file, const ImportShape& shape,
                            const std::function<bool()>& stop) {
  const auto stopped = [&stop] { return stop && stop(); };
  const detail::CsvTable& table = *file.cells();
  CHECK(table.rowCount() > 1, "a forecast of a file without rows");
  const Entity& entity = shape.entity;
  const std::vector<detail::RowColumn> columns = rowColumns(shape.columns);
  detail::RowPlan plan(records, entity, columns, table, shape.file, allModes());
  // The one pass over the stored records that gives the keys rows match by
  // also gives the unique values rows cannot take.
  detail::RowCheck check(entity, records.zone());
  detail::RuleCheck rules(records, entity);
  check.checkRules(rules);
  plan.alsoReading(check.storedFields(), [&check](const RowData& row) { check.stored(row); });
  while (plan.prepareSome(kStopCheckRows)) {
    if (stopped()) throw RecordReader::Stopped{};
  }
  const Json defaults = records.defaults(entity);
  // Per mode: the unique values its rows have written, and the id of the
  // next record it would add (below 0, never a stored record's).
  std::array<detail::RowWrites, kModes> writes;
  std::array<std::int64_t, kModes> nextNew;
  nextNew.fill(-1);
  for (std::size_t r = 1; r < table.rowCount(); ++r) {
    if (r % kStopCheckRows == 0 && stopped()) throw RecordReader::Stopped{};
    std::optional<std::string> key;
    std::string_view shown;
    const Json values = plan.readRow(r, key, shown);
    for (std::size_t m = 0; m < plan.modeCount(); ++m) {
      detail::ModePlan& mode = plan.mode(m);
      const detail::RowFate fate = mode.take(r, key, shown, entity);
      if (fate.is == detail::RowFate::Is::Updated) {
        Json changed = values;
        changed.erase(entity.title);
        if (std::optional<std::string> refusal = check.refusal(changed, fate.id, writes[m])) {
          mode.leaveOut(r, *refusal);
        } else {
          mode.updated();
        }
      } else if (fate.is == detail::RowFate::Is::Added) {
        Json full = defaults;
        for (const auto& [name, value] : values.items()) full[name] = value;
        const std::int64_t id = nextNew[m]--;
        if (std::optional<std::string> refusal = check.refusal(full, std::nullopt, writes[m], id)) {
          mode.leaveOut(r, *refusal);
        } else {
          mode.added(key, id);
        }
      }
    }
  }
  ImportForecast forecast;
  forecast.existing = shape.existing;
  for (std::size_t m = 0; m < plan.modeCount(); ++m)
    forecast.modes[m] = plan.mode(m).finish(plan.cells(), plan.uniqueColumn(), rules.notes());
  return forecast;
}

}  // namespace corvanta
