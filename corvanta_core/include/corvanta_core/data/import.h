#pragma once
// Importing a spreadsheet, as the import dialog sees it before it imports:
// whether the file would go into an existing entity and the plan of a new
// entity made from it (what importing its rows into an existing entity
// would give is its forecast, import_forecast.h). None of these changes
// anything; the import itself is the operation "import_csv" (or
// "entity_from_csv") applied in a batch.
//
// Threading: the GUI thread, but for ImportFile::read of a file found and
// previewCsv over RecordReads, which run on any thread (the reader's).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/word.h"

namespace corvanta {

// What an import does with a row whose title matches a record already there.
enum class ExistingRows : std::uint8_t { Update, Skip, Add, Unknown };

template <>
struct WordsOf<ExistingRows> {
  static constexpr std::array<std::string_view, 3> kWords = {"update", "skip", "add"};
};

class CorvantaApp;
namespace detail {
class CsvTable;
}

// A spreadsheet file read and split into cells once, for a screen that
// previews it again on every change of a name, kind or mode: previews of an
// ImportFile plan or match the cells they share and never read the file
// again. Holds about the file's size. Copies share the cells; immutable.
class ImportFile {
 public:
  // The file the path names, found as the import operation finds it: a
  // few looks at the disk, nothing read. OpError "not_csv", "no_file".
  static std::filesystem::path find(CorvantaApp& app, std::string_view path);
  // Reads the file found and splits it into cells, which grows with the
  // file: on any thread (a screen reads it on the store's reader). OpError
  // "too_big", "unreadable"; CsvError for a row over 4 GB. An empty or
  // header-only file reads: its previews fail. `checkpoint` (may be empty)
  // is called now and then on the way (after each MiB split); a caller
  // that is to stop throws from it, and that passes on.
  static ImportFile read(std::filesystem::path file, const std::function<void()>& checkpoint = {});
  // find, then read.
  static ImportFile read(CorvantaApp& app, std::string_view path);

  // The file that was read.
  const std::filesystem::path& file() const { return _file; }
  const std::shared_ptr<const detail::CsvTable>& cells() const { return _cells; }

 private:
  ImportFile(std::filesystem::path file, std::shared_ptr<const detail::CsvTable> cells);

  std::filesystem::path _file;
  std::shared_ptr<const detail::CsvTable> _cells;
};

// The plan of importing the file as a new entity. OpError "not_csv",
// "no_file", "bad_name", "name_taken", "too_big", "unreadable"; CsvError for
// an empty file or one with a header only.
CsvPlan previewCsv(CorvantaApp& app, std::string_view path, std::string_view kind,
                   const std::optional<std::string>& name = std::nullopt);
// The existing entity the file would be imported into, if any; never fails.
std::optional<std::string> importTarget(CorvantaApp& app, std::string_view path,
                                        const std::optional<std::string>& name = std::nullopt);

// The same two over a file read once; they fail as above, less the
// failures of reading.
CsvPlan previewCsv(CorvantaApp& app, const ImportFile& file, std::string_view kind,
                   const std::optional<std::string>& name = std::nullopt);
std::optional<std::string> importTarget(CorvantaApp& app, const ImportFile& file,
                                        const std::optional<std::string>& name = std::nullopt);
// previewCsv of a file read once, through the reads of any Records (a
// reader's, off the GUI thread); the same plan and failures.
CsvPlan previewCsv(RecordReads records, const ImportFile& file, std::string_view kind,
                   const std::optional<std::string>& name = std::nullopt);

}  // namespace corvanta
