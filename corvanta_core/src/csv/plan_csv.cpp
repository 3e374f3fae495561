#include "corvanta_core/csv/csv_plan.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/text_walk.h"
#include "corvanta_core/naming.h"
#include "csv/csv_table.h"
#include "csv/hour_cached_zone.h"
#include "csv/infer_column.h"
#include "csv/status_flow.h"

namespace corvanta {

namespace detail {

// What a plan's rows are read from: the file's cells, and per column its
// planned name and reader. The readers may use the zone.
struct PlannedRows {
  std::shared_ptr<const CsvTable> table;
  std::vector<std::string> names;
  std::vector<PlanReader> readers;
  std::unique_ptr<HourCachedZone> zone;
};

}  // namespace detail

CsvPlanRows::CsvPlanRows(std::shared_ptr<const detail::PlannedRows> rows)
    : _rows(std::move(rows)) {}

std::size_t CsvPlanRows::size() const { return _rows ? _rows->table->rowCount() - 1 : 0; }

base::Json CsvPlanRows::operator[](std::size_t row) const {
  const detail::PlannedRows& planned = *_rows;
  base::Json out = base::Json::object();
  // The planned names are distinct: the values go in without a search.
  auto& values =
      static_cast<base::Json::object_t::Container&>(out.get_ref<base::Json::object_t&>());
  values.reserve(planned.names.size());
  for (std::size_t c = 0; c < planned.names.size(); ++c) {
    const std::string_view cell = detail::trimmedCellText(planned.table->cell(row + 1, c));
    if (!cell.empty()) values.emplace_back(planned.names[c], planned.readers[c](cell));
  }
  return out;
}

void CsvPlanRows::read(std::size_t row, std::vector<std::optional<base::Json>>& values) const {
  const detail::PlannedRows& planned = *_rows;
  values.resize(planned.names.size());
  for (std::size_t c = 0; c < planned.names.size(); ++c) {
    const std::string_view cell = detail::trimmedCellText(planned.table->cell(row + 1, c));
    if (cell.empty()) {
      values[c].reset();
    } else {
      values[c] = planned.readers[c](cell);
    }
  }
}

namespace {

using detail::CsvTable;
using detail::InferredColumn;
using detail::PlanReader;

bool isReservedName(std::string_view name) {
  return name == "id" || name == "created_at" || name == "updated_at";
}

std::string baseName(std::string_view header, std::size_t position) {
  const std::string normalised = normaliseName(header);
  if (isValidName(normalised) && !isReservedName(normalised)) return normalised;
  std::string withValue = normalised + "_value";
  if (isValidName(withValue)) return withValue;
  return fmt::format("column_{}", position);
}

// A name is free when no earlier column took it. A numbered name that would
// run past the longest identifier shortens its base instead, so that every
// planned name stays a valid field name.
std::vector<std::string> plannedNames(const CsvTable& table) {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < table.cellCount(0); ++i) {
    const std::string base = baseName(base::trimUnicodeSpace(table.cell(0, i)), i + 1);
    std::string name = base;
    for (int n = 2; taken.contains(name); ++n) {
      const std::string suffix = fmt::format("_{}", n);
      std::string stem = base.substr(0, kMaxNameLength - std::min(kMaxNameLength, suffix.size()));
      while (stem.ends_with('_')) stem.pop_back();
      name = stem + suffix;
    }
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// The column's trimmed data cells, empty for missing ones: views into the
// table. One column at a time is held, never the whole file as views.
std::vector<std::string_view> columnCells(const CsvTable& table, std::size_t position) {
  std::vector<std::string_view> cells;
  cells.reserve(table.rowCount() - 1);
  for (std::size_t r = 1; r < table.rowCount(); ++r) {
    cells.emplace_back(detail::trimmedCellText(table.cell(r, position)));
  }
  return cells;
}

// The status column keeps its name when it is status or when another column
// already has that name; otherwise it is renamed status.
std::string statusColumnName(const std::string& planned, const std::vector<std::string>& names) {
  if (planned == "status") return planned;
  if (std::find(names.begin(), names.end(), "status") != names.end()) return planned;
  return "status";
}

InferredColumn asStatusColumn(InferredColumn inferred, detail::GuessedFlow flow,
                              const std::vector<std::string>& names) {
  CsvColumn& column = inferred.column;
  column.name = statusColumnName(column.name, names);
  column.type = FieldType::Status;
  column.options = std::move(flow.all);
  column.mainStates = std::move(flow.main);
  column.finalStates = std::move(flow.final);
  column.target.reset();
  column.role = std::string(CsvColumn::kStatusRole);
  inferred.reader = [](std::string_view cell) { return base::Json(normaliseName(cell)); };
  return inferred;
}

// True when no data cell of the column is empty and no two are equal. The
// rows go into an open-addressed table of row numbers at least twice the
// column's size, which answers a column of a million far sooner than sorting
// it, and holds four bytes a slot.
bool allFilledAndDistinct(const CsvTable& table, std::size_t position) {
  const std::size_t rows = table.rowCount();
  // Row numbers fit the slots in any file that can be held in memory; past
  // that, no column is taken for distinct.
  if (rows > std::numeric_limits<std::uint32_t>::max()) return false;
  const auto cellAt = [&](std::size_t row) {
    return detail::trimmedCellText(table.cell(row, position));
  };
  std::size_t size = 16;
  while (size < 2 * rows) size *= 2;
  // A slot holds a row number (never 0, the header); zero is a free slot.
  std::vector<std::uint32_t> slots(size, 0);
  const std::hash<std::string_view> hash;
  for (std::size_t r = 1; r < rows; ++r) {
    const std::string_view cell = cellAt(r);
    if (cell.empty()) return false;
    for (std::size_t at = hash(cell) & (size - 1);; at = (at + 1) & (size - 1)) {
      if (slots[at] == 0) {
        slots[at] = static_cast<std::uint32_t>(r);
        break;
      }
      if (cellAt(slots[at]) == cell) return false;
    }
  }
  return true;
}

std::string chooseTitle(const std::vector<CsvColumn>& columns, const CsvTable& table) {
  for (const CsvColumn& column : columns) {
    const std::string& n = column.name;
    if (n == "name" || n == "title" || n == "full_name" || n == "label") return n;
  }
  const auto textual = [](const CsvColumn& c) {
    return c.type == FieldType::Text || c.type == FieldType::Email || c.type == FieldType::Phone;
  };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (textual(columns[i]) && allFilledAndDistinct(table, i)) {
      return columns[i].name;
    }
  }
  const auto first = std::find_if(columns.begin(), columns.end(), textual);
  return first != columns.end() ? first->name : columns.front().name;
}

void markDateColumn(std::vector<CsvColumn>& columns, EntityKind kind) {
  if (kind == EntityKind::Master) return;
  const auto date = std::find_if(columns.begin(), columns.end(), [](const CsvColumn& c) {
    return c.type == FieldType::Date || c.type == FieldType::Datetime;
  });
  if (date != columns.end()) date->role = std::string(CsvColumn::kDateRole);
}

}  // namespace

CsvPlan planCsv(const AppModel& model, std::string text, std::string_view entity,
                std::string_view kind, const LocalTimeZone& zone,
                const NamesRecords& namesRecords) {
  return detail::planCsvTable(
      model, std::make_shared<const CsvTable>(detail::readCsvTable(std::move(text))), entity, kind,
      zone, namesRecords);
}

CsvPlan detail::planCsvTable(const AppModel& model, std::shared_ptr<const CsvTable> cells,
                             std::string_view entity, std::string_view kind,
                             const LocalTimeZone& zone, const NamesRecords& namesRecords) {
  auto planned = std::make_shared<detail::PlannedRows>();
  planned->table = std::move(cells);
  const CsvTable& table = *planned->table;
  if (table.rowCount() == 0) throw CsvError("the file is empty");
  if (table.rowCount() == 1) throw CsvError("the file has a header and no rows");
  planned->zone = std::make_unique<detail::HourCachedZone>(zone);

  CsvPlan plan;
  plan.entity = std::string(entity);
  plan.kind = KindWord::fromText(kind);
  if (std::string note = raggedNote(table); !note.empty()) plan.notes.push_back(std::move(note));

  planned->names = plannedNames(table);
  const std::vector<std::string>& names = planned->names;
  bool haveStatus = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string_view> values = columnCells(table, i);
    const std::int64_t blanks = static_cast<std::int64_t>(std::erase(values, std::string_view()));
    InferredColumn inferred =
        detail::inferColumn(model, base::trimUnicodeSpace(table.cell(0, i)), names[i], values,
                            entity, *planned->zone, namesRecords);
    std::optional<detail::GuessedFlow> flow = detail::guessStatusFlow(names[i], values);
    if (flow && !haveStatus)
      inferred = asStatusColumn(std::move(inferred), std::move(*flow), names);
    haveStatus = haveStatus || inferred.column.type == FieldType::Status;
    inferred.column.blanks = blanks;
    plan.columns.push_back(std::move(inferred.column));
    planned->readers.push_back(std::move(inferred.reader));
  }
  // A status column is stored under its planned name, which may differ from
  // the header's.
  for (std::size_t i = 0; i < names.size(); ++i) planned->names[i] = plan.columns[i].name;

  plan.titleField = chooseTitle(plan.columns, table);
  markDateColumn(plan.columns, plan.kind);
  planned->zone->freeze();
  plan.rows = CsvPlanRows(std::move(planned));
  return plan;
}

}  // namespace corvanta
