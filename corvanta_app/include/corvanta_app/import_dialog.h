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
// The file is read and split into cells once, when the dialog opens; every
// preview plans or matches those cells again and never reads the file anew.
// The import itself (the operation) reads the file, and the dialog lets its
// cells go while it runs (reading them again if the import fails).
//
// Element keys: "import-dialog", "import-title", "import-name-label",
// "import-name", "import-name-hint", "import-kind" with "kind master",
// "kind log", "kind document", "import-error", "import-summary",
// "import-key", "import-matched" with "mode update", "mode skip",
// "mode add", "import-columns", "import-add-fields", "import-notes",
// "import-footer", "import-cancel", "import-go".
//
// Threading: the GUI thread. The store and the actions must outlive the
// dialog.

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>
#include <string>

#include "corvanta_app/platform.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/store/app_store.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

struct ImportDialogOptions {
  // Runs `then` once the dialog has drawn its busy state, unless `context`
  // is gone by then. Empty: after a pause of 16 ms on Qt's event loop.
  std::function<void(QObject* context, std::function<void()> then)> pause;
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

  // Works out the preview again for the current choices.
  void preview();
  // Runs the import (after the pause); nothing without a preview.
  void runImport();
  // Closes without a result; not while an import runs.
  void reject() override;

 private:
  // The name text when it holds more than blanks.
  std::optional<std::string> name() const;
  // Reads and splits the file into _file, or keeps why it cannot.
  void readFile();
  // Previews again unless the typed name keeps the rows preview's entity.
  void nameEdited();
  void importNow(const std::string& target);
  void redraw();
  void drawPlan(QVBoxLayout* body);
  void drawRows(QVBoxLayout* body);
  void setKind(const std::string& kind);
  void setMode(const std::string& mode);

  AppStore& _store;
  ShellActions& _actions;
  std::string _path;
  std::string _fileName;
  ImportDialogOptions _options;
  // The file as read when the dialog opened, or why it could not be read.
  std::optional<ImportFile> _file;
  std::optional<std::string> _readError;

  std::string _kind = "master";
  std::optional<CsvPlan> _plan;
  std::optional<CsvImport> _rows;
  // The model version _rows was worked out for.
  std::int64_t _rowsVersion = 0;
  std::optional<std::string> _mode;
  bool _addFields = false;
  std::optional<std::string> _error;
  bool _busy = false;
  std::optional<std::string> _result;

  QLabel* _nameLabel = nullptr;
  QLineEdit* _name = nullptr;
  QLabel* _nameHint = nullptr;
  QWidget* _kinds = nullptr;
  QWidget* _body = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _go = nullptr;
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
