#include "corvanta_core/csv/csv_import.h"

#include <utility>

#include <fmt/format.h>

namespace corvanta {

CsvImport::CsvImport(std::string entity, std::string file, std::string existing,
                     std::vector<CsvColumnUse> columns)
    : entity(std::move(entity)),
      file(std::move(file)),
      existing(std::move(existing)),
      columns(std::move(columns)) {}

std::string CsvImport::counts() const {
  std::vector<std::string> parts;
  if (added > 0 || (updated == 0 && alreadyThere == 0))
    parts.push_back(fmt::format("{} added", added));
  if (updated > 0) parts.push_back(fmt::format("{} updated", updated));
  if (alreadyThere > 0) parts.push_back(fmt::format("{} already there", alreadyThere));
  if (leftOut > 0) parts.push_back(fmt::format("{} left out", leftOut));
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::vector<CsvColumnUse> CsvImport::missing() const {
  std::vector<CsvColumnUse> out;
  for (const CsvColumnUse& use : columns) {
    if (!use.field && use.note == "no such field") out.push_back(use);
  }
  return out;
}

}  // namespace corvanta
