#pragma once
// Importing a spreadsheet (CSV, TSV or text) into the open application,
// either as a new entity planned from the file's columns or into an entity
// the application has. importSpreadsheet asks for the file and shows
// ImportDialog, which previews what the import would do on every change of
// the name, the kind, the mode for rows already there and the add-fields
// box (a change of the name that keeps the entity keeps its preview), and
// runs the import as one operation "import_csv" in one batch, so that
// History can undo it.
//
// The import runs as an ImportJob, a slice of rows per turn of Qt's event
// loop, so that the window stays live: "import-progress" shows the rows
// done of the file's rows, and Cancel (a click, Escape or closing the
// dialog) stops the import, leaves nothing of it and closes the dialog. A
// small file is imported within the first turn.
//
// The file is read and split into cells once, when the dialog opens, on the
// store's reader: the dialog stays live and shows "import-working" ("Reading
// the file…"), and the choices made meanwhile are previewed once the cells
// have come. Closing the dialog drops a read not yet done, so a file chosen
// next (in a new dialog) never waits behind it. Every preview plans or
// matches those cells again and never reads the file anew. The import
// itself (the operation) reads the file, and the dialog lets its cells go
// while it runs (reading them again for the next preview if the import
// fails).
//
// Previews that grow with the file run off the GUI thread on the store's
// reader, as pure reads: the plan of a new entity, and the forecast of the
// rows into an existing one, which counts in one pass what every mode for
// rows already there would do, so that a click on a mode only shows that
// mode's figures. Meanwhile the dialog stays live and shows
// "import-working"; a newer choice replaces a running preview, which is
// stopped and never shown. Import waits until the preview has come.
//
// Element keys: "import-dialog", "import-title", "import-name-label",
// "import-name", "import-name-hint", "import-kind" with "kind master",
// "kind log", "kind document", "import-error", "import-summary",
// "import-key", "import-matched" with "mode update", "mode skip",
// "mode add", "import-columns", "import-add-fields", "import-notes",
// "import-footer", "import-working", "import-progress", "import-cancel",
// "import-go".
//
// Threading: the GUI thread. The store and the actions must outlive the
// dialog.

#include <QtWidgets/QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "corvanta_app/platform.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/data/import_job.h"
#include "corvanta_core/store/app_store.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace corvanta {
namespace detail {
class ReadSlot;
}

struct ImportDialogOptions {
  // Runs `then` once the dialog has drawn its busy state, unless `context`
  // is gone by then. Empty: after a pause of 16 ms on Qt's event loop.
  std::function<void(QObject* context, std::function<void()> then)> pause;
  // How much of the import each turn of the event loop runs.
  ImportJobOptions job;
};

// The one group of the file chooser: "Spreadsheet (CSV)".
FileTypes spreadsheetTypes();

// A planned column's type in words: "link to customer", "choice of a, b",
// "long text", "yes/no", "status: to do → done", else the type's name.
std::string typeLabel(const CsvColumn& column);

class ImportDialog final : public QDialog {
 public:
  ImportDialog(AppStore& store, ShellActions& actions, std::string path,
               ImportDialogOptions options = {}, QWidget* parent = nullptr);
  ~ImportDialog() override;

  // The entity the rows went into, once an import succeeded.
  const std::optional<std::string>& target() const { return _result; }
  const std::optional<CsvPlan>& plan() const { return _plan; }
  const std::optional<CsvImport>& rowsPreview() const { return _rows; }
  const std::optional<std::string>& error() const { return _error; }
  bool busy() const { return _busy; }
  // Whether a preview is being worked out (the file's cells read first).
  bool working() const { return _working; }
  // Whether the file's cells are being read.
  bool reading() const { return _reading; }
  // The mode for rows already there that the rows preview shows.
  ExistingRows mode() const { return _mode; }

  // Works out the preview again for the current choices; its answer comes
  // later, unless it fails at once.
  void preview();
  // Runs the import (after the pause); nothing without a preview.
  void runImport();
  // Closes without a result; a running import is cancelled first. Not
  // during the pause before the import starts.
  void reject() override;

 private:
  // The name text when it holds more than blanks.
  std::optional<std::string> name() const;
  // Asks the reader for the file's cells, read and split, and previews once
  // they are in _file (or once it is known why they cannot be read).
  void readFile();
  // Previews again unless the typed name keeps the rows preview's entity.
  void nameEdited();
  void importNow(const std::string& target);
  // Runs a slice of the import and, while more remains, asks for the next
  // turn of the event loop; then takes the outcome.
  void advance(const std::string& target);
  void imported(const BatchResult& batch, const std::string& target);
  void importFailed(std::string failure);
  void redraw();
  void drawPlan(QVBoxLayout* body);
  void drawRows(QVBoxLayout* body);
  void setKind(const std::string& kind);
  // Shows the mode's figures from the forecast; reads nothing.
  void setMode(ExistingRows mode);
  // The rows preview into the entity: its columns here, its rows on the
  // reader; `added` is the plan of the fields to add, or null.
  void forecast(const std::string& target, const CsvPlan* added);
  // Shows the working state of a preview for the target (none: a new
  // entity).
  void startWork(const std::optional<std::string>& target);
  // Takes the plan of a new entity, or the forecast of the rows.
  void tookPlan(CsvPlan plan);
  void tookForecast(ImportForecast forecast);
  void failed(const std::string& message);

  AppStore& _store;
  ShellActions& _actions;
  std::string _path;
  std::string _fileName;
  ImportDialogOptions _options;
  // The file as read when the dialog opened (none while it is read, and
  // while the import runs), or why it could not be read.
  std::optional<ImportFile> _file;
  std::optional<std::string> _readError;

  std::string _kind = "master";
  std::optional<CsvPlan> _plan;
  std::optional<CsvImport> _rows;
  std::optional<ImportForecast> _forecast;
  // The entity the rows preview is for (shown or being worked out), and the
  // model version it was asked at.
  std::optional<std::string> _rowsFor;
  std::int64_t _rowsVersion = 0;
  ExistingRows _mode = ExistingRows::Unknown;
  bool _addFields = false;
  std::optional<std::string> _error;
  bool _working = false;
  bool _reading = false;
  bool _busy = false;
  std::optional<std::string> _result;

  QLabel* _nameLabel = nullptr;
  QLineEdit* _name = nullptr;
  QLabel* _nameHint = nullptr;
  QWidget* _kinds = nullptr;
  QWidget* _body = nullptr;
  QProgressBar* _progress = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _go = nullptr;
  // The import while it runs.
  std::unique_ptr<ImportJob> _job;
  // Last: destroyed first, so that no answer arrives at a half-gone dialog.
  std::unique_ptr<detail::ReadSlot> _reads;
};

// Asks for a file and, unless the person cancels or `screen` is gone by
// then, shows ImportDialog over `screen` (window-modal, without blocking).
// `done` gets the target entity after a successful import, nullopt when
// nothing was imported. `platform` must outlive the chooser.
void importSpreadsheet(QWidget* screen, AppStore& store, ShellActions& actions, Platform& platform,
                       std::function<void(std::optional<std::string>)> done,
                       ImportDialogOptions options = {});

// The shell's import entry: importSpreadsheet through the platform, which
// must outlive the shell.
ShellPages withImportDialog(ShellPages pages, Platform& platform, ImportDialogOptions options = {});

}  // namespace corvanta
