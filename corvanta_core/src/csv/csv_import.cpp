/*
 * Holds the outcome of a CSV import and words it as a short summary, with a caller's own number
 * formatting if wanted.
 */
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
  return counts([](std::int64_t count) { return std::to_string(count); });
}

std::string CsvImport::counts(const std::function<std::string(std::int64_t)>& number) const {
  std::vector<std::string> parts;
  // "0 added" appears when nothing was updated or already there either, so the summary is never
  // empty: three refused rows alone give "0 added, 3 left out".
  if (added > 0 || (updated == 0 && alreadyThere == 0)) parts.push_back(number(added) + " added");
  if (updated > 0) parts.push_back(number(updated) + " updated");
  if (alreadyThere > 0) parts.push_back(number(alreadyThere) + " already there");
  if (leftOut > 0) parts.push_back(number(leftOut) + " left out");
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::vector<CsvColumnUse> CsvImport::missing() const {
  std::vector<CsvColumnUse> out;
  for (const CsvColumnUse& use : columns) {
    // The note is compared as text, so whatever sets it must use exactly this wording.
    if (!use.field && use.note == "no such field") out.push_back(use);
  }
  return out;
}

}  // namespace corvanta
