#include "corvanta_core/csv/csv_plan.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "corvanta_core/csv/parse_csv.h"
#include "corvanta_core/naming.h"
#include "csv/infer_column.h"
#include "csv/status_flow.h"
#include "csv/white_space.h"

namespace corvanta {
namespace {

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
std::vector<std::string> plannedNames(const CsvRow& header) {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string base = baseName(detail::trimWhiteSpace(header[i]), i + 1);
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

std::string raggedNote(const std::vector<CsvRow>& rows, std::size_t width) {
  const auto ragged = std::count_if(rows.begin() + 1, rows.end(),
                                    [width](const CsvRow& row) { return row.size() != width; });
  if (ragged == 0) return {};
  return fmt::format(
      "{} rows have more or fewer cells than the header; missing cells are blank, extra ones "
      "are left out",
      ragged);
}

// Views into the parsed rows, which outlive them.
std::vector<std::string_view> columnCells(const std::vector<CsvRow>& rows, std::size_t position) {
  std::vector<std::string_view> cells;
  cells.reserve(rows.size() - 1);
  for (auto row = rows.begin() + 1; row != rows.end(); ++row) {
    cells.emplace_back(position < row->size() ? detail::trimWhiteSpace((*row)[position])
                                              : std::string_view());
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
  column.role = "status";
  inferred.reader = [](std::string_view cell) { return base::Json(normaliseName(cell)); };
  return inferred;
}

bool allFilledAndDistinct(const std::vector<std::string_view>& cells) {
  std::unordered_set<std::string_view> seen;
  for (const std::string_view cell : cells) {
    if (cell.empty() || !seen.insert(cell).second) return false;
  }
  return true;
}

std::string chooseTitle(const std::vector<CsvColumn>& columns,
                        const std::vector<std::vector<std::string_view>>& cells) {
  for (const CsvColumn& column : columns) {
    const std::string& n = column.name;
    if (n == "name" || n == "title" || n == "full_name" || n == "label") return n;
  }
  const auto textual = [](const CsvColumn& c) {
    return c.type == FieldType::Text || c.type == FieldType::Email || c.type == FieldType::Phone;
  };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (textual(columns[i]) && allFilledAndDistinct(cells[i])) return columns[i].name;
  }
  const auto first = std::find_if(columns.begin(), columns.end(), textual);
  return first != columns.end() ? first->name : columns.front().name;
}

void markDateColumn(std::vector<CsvColumn>& columns, EntityKind kind) {
  if (kind == EntityKind::Master) return;
  const auto date = std::find_if(columns.begin(), columns.end(), [](const CsvColumn& c) {
    return c.type == FieldType::Date || c.type == FieldType::Datetime;
  });
  if (date != columns.end()) date->role = "date";
}

std::vector<base::Json> convertRows(const std::vector<CsvColumn>& columns,
                                    const std::vector<PlanReader>& readers,
                                    const std::vector<std::vector<std::string_view>>& cells,
                                    std::size_t rowCount) {
  std::vector<base::Json> rows;
  rows.reserve(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    base::Json row = base::Json::object();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string_view cell = cells[c][r];
      if (!cell.empty()) row.emplace(columns[c].name, readers[c](cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

CsvPlan planCsv(const AppModel& model, std::string_view text, std::string_view entity,
                std::string_view kind, const LocalTimeZone& zone) {
  const std::vector<CsvRow> rows = parseCsv(text);
  if (rows.empty()) throw CsvError("the file is empty");
  if (rows.size() == 1) throw CsvError("the file has a header and no rows");

  CsvPlan plan;
  plan.entity = std::string(entity);
  plan.kind = KindWord::fromText(kind);
  const CsvRow& header = rows.front();
  if (std::string note = raggedNote(rows, header.size()); !note.empty()) {
    plan.notes.push_back(std::move(note));
  }

  const std::vector<std::string> names = plannedNames(header);
  std::vector<std::vector<std::string_view>> cells;
  std::vector<PlanReader> readers;
  bool haveStatus = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    cells.push_back(columnCells(rows, i));
    InferredColumn inferred = detail::inferColumn(model, detail::trimWhiteSpace(header[i]),
                                                  names[i], cells[i], entity, zone);
    std::optional<detail::GuessedFlow> flow = detail::guessStatusFlow(names[i], cells[i]);
    if (flow && !haveStatus)
      inferred = asStatusColumn(std::move(inferred), std::move(*flow), names);
    haveStatus = haveStatus || inferred.column.type == FieldType::Status;
    inferred.column.blanks = std::count(cells[i].begin(), cells[i].end(), std::string_view());
    plan.columns.push_back(std::move(inferred.column));
    readers.push_back(std::move(inferred.reader));
  }

  plan.titleField = chooseTitle(plan.columns, cells);
  markDateColumn(plan.columns, plan.kind);
  plan.rows = convertRows(plan.columns, readers, cells, rows.size() - 1);
  return plan;
}

}  // namespace corvanta
