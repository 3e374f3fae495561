#pragma once
// The result, or preview, of importing a file's rows into an entity that
// already exists: how each column is used and what happened to the rows. The
// engine fills it; the import dialog shows it.
//
// Threading: plain values.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// How one column of the file is used.
struct CsvColumnUse {
  // The header cell, trimmed.
  std::string header;
  // The field the column fills, if any.
  std::optional<std::string> field;
  // The field's type word, or "link to <entity>" for a link.
  std::optional<std::string> shownAs;
  // The field was added by this import.
  bool added = false;
  // "matches by title" for the key column, else why the column is left out.
  std::optional<std::string> note;

  bool operator==(const CsvColumnUse&) const = default;
};

struct CsvImport {
  CsvImport(std::string entity, std::string file, std::string existing,
            std::vector<CsvColumnUse> columns);

  std::string entity;
  // Base name of the file.
  std::string file;
  // What happens to rows that match a record: skip, add or update.
  std::string existing;
  // In header order.
  std::vector<CsvColumnUse> columns;
  // Header of the column that matches rows to records.
  std::optional<std::string> keyHeader;
  std::int64_t rows = 0;
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t alreadyThere = 0;
  // Rows whose save was refused.
  std::int64_t leftOut = 0;
  // Rows whose key matched a record already there.
  std::int64_t matched = 0;
  std::vector<std::string> notes;

  // "3 added, 2 left out": added (when anything was added, or nothing was
  // updated or already there), updated, already there and left out, each
  // only when above 0. The numbers are plain digits, as agents and the
  // command line read them; a screen passes the form it shows them in.
  std::string counts() const;
  std::string counts(const std::function<std::string(std::int64_t)>& number) const;
  // The columns left out because the entity has no such field.
  std::vector<CsvColumnUse> missing() const;
};

}  // namespace corvanta
