#pragma once
// RecordPage: one record of an entity as a form, new or stored. A header
// (back, title, the status stepper, the transitions out of the stored
// state, delete, and "Create" or "Save"; "Cancel" instead of back and
// delete when shown in a dialog), the error band with the store's last
// refusal, one FieldEditor per form field, a LinesGrid per line entity and,
// for a stored record, the records that refer to it and, unless it is a
// line, its discussion (discussion.h). Formula values and the
// blocked transitions follow every edit through a trial save that stores
// nothing; the editors are updated in place.
//
// Saving sends only what the person changed: the fields whose draft differs
// from the value loaded and the line rows changed, added or removed, so a
// change made meanwhile to another field (by an automation or the agent) is
// kept, and so are line rows such a writer added or removed meanwhile.
//
// Ctrl+S saves, as the main button does. Escape goes back as the back
// button does; while the draft holds unsaved edits it cancels them first
// (the record as stored comes back) and goes back on the next press.
//
// Element keys: "record-back", "record-title", "record-error",
// "record-save", "record-delete", "record-cancel", "record-fill",
// "transition <name>", "record-gone", the editors' keys (field_controls.h), the grids'
// (lines_grid.h), the stepper's (status_stepper.h) and the related lists'
// (related_lists.h).
//
// The page follows the store's notifications while it is shown and loads
// again, when clean, on being shown after a change. A load that finds the
// same shape (the same model, a record still stored) updates the widgets
// on show in place: the values, the title and, for another state, the
// header; the related lists read again off the GUI thread. The focus, the
// scroll position and the discussion stay as they are.
//
// Threading: the GUI thread. The store must outlive the page, or the page
// must be hidden before the store goes.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_app/fill.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/records/row_data.h"
#include "corvanta_core/store/app_store.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

class LinesGrid;
class Platform;
class RecordDiscussion;
class RelatedLists;

struct RecordPageOptions {
  // Asks the person a yes/no question (title, text); answers yes. Empty:
  // a message box.
  std::function<bool(const std::string& title, const std::string& text)> confirm;
  // Chooses and opens files; may be null.
  Platform* platform = nullptr;
  // Replaceable date, time and record pickers of the editors (empty: the
  // standard dialogs). Its store and platform are the page's own; its
  // message, when set, shows the outcomes of a page in a dialog.
  FieldContext pickers;
  // Shown in a dialog: no back or delete button, "Cancel" instead; the
  // first successful save calls `done` with the new id, Cancel with none.
  bool inlineForm = false;
  std::function<void(std::optional<std::int64_t>)> done;
  // A new record's title field gets this text when it is a text field.
  std::string initialTitle;
  // "Fill from document" on a new record (fill.h); not offered without a
  // reading function.
  DocumentFunctions documents;
  // The discussion's process, time zone and short messages (empty: the
  // store's process, the system zone, the shell's message area).
  AutomationUiOptions discussion;
};

class RecordPage final : public QWidget {
 public:
  RecordPage(AppStore& store, ShellActions& actions, std::string entity,
             std::optional<std::int64_t> id, RecordPageOptions options = {},
             QWidget* parent = nullptr);
  ~RecordPage() override;

  std::optional<std::int64_t> recordId() const { return _id; }
  bool dirty() const { return _dirty; }
  const base::Json& draft() const { return _draft; }
  const base::Json& lines() const { return _lines; }

  // Sets one field's draft, as an editor does.
  void set(const std::string& field, const base::Json& draft);
  // Replaces the rows of one line entity, as its grid does.
  void setLines(const std::string& lineEntity, const base::Json& rows);
  // Answers whether the store took the record.
  bool save();
  void transition(const std::string& name);
  void remove();
  // Asks for a document and fills the empty fields and line items of a new
  // record from it; nothing while a reading is under way.
  void fillFromDocument();
  bool reading() const { return _reading; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void stopListening();
  // Loads again for a notification of the store: at once for the first
  // in a turn of the event loop, once on the next turn for the others.
  void reloadOnce();
  void holdLoads();
  void load();
  // What the page's widgets were built for: another shape builds anew.
  struct Shape {
    std::int64_t modelVersion = 0;
    bool stored = false;
    bool gone = false;
    bool operator==(const Shape&) const = default;
  };
  Shape shape() const;
  // Shows what was loaded: built anew for another shape, else in place.
  void present();
  void build();
  void buildContent();
  // The header row; records the state it shows.
  QWidget* makeHeader();
  void buildBody(QVBoxLayout* column);
  // The title of the record, or "New <label>".
  std::string headingText() const;
  // The stored status the header shows (null without one).
  base::Json headerState() const;
  // The title in place; the header made again for another state.
  void updateHeader();
  void recompute();
  void refresh();
  void refuse(const std::string& message, const std::vector<std::string>& fields);
  // The typed values that differ from the loaded ones (all for a new record).
  base::Json changedValues();
  // The typed rows of the line entities whose rows changed (all for a new
  // record); a stored row sends only its changed fields with its id.
  base::Json typedLines();
  // typedLines() for a save: the line rows another writer added since the
  // page loaded are kept, and those it removed stay removed unless the
  // person edited them.
  base::Json linesToSave();
  const std::vector<RowData>* computedLines(const std::string& lineEntity) const;
  void addFillButton(QHBoxLayout* header);
  void refreshFill();
  void readDocument(const std::string& path);
  void takeReading(DocumentRead read, const std::string& path);
  // The stored record's discussion, made once and moved into each new body
  // so that a note being typed survives the page's redrawing.
  QWidget* discussionIn(QWidget* body);

  AppStore& _store;
  ShellActions& _actions;
  std::string _entity;
  std::optional<std::int64_t> _id;
  RecordPageOptions _options;
  FieldContext _context;
  // Set while the page is shown.
  std::optional<AppStore::ListenerId> _listener;
  // The store's change count at the last load.
  std::int64_t _loadedAt = 0;
  // A load happened in this turn of the event loop; notifications until
  // the next turn load once, then.
  bool _loadedThisTurn = false;
  bool _loadOwed = false;

  base::Json _draft = base::Json::object();
  base::Json _loaded = base::Json::object();
  base::Json _stored = base::Json::object();
  base::Json _lines = base::Json::object();
  base::Json _loadedLines = base::Json::object();
  std::optional<RowData> _preview;
  std::map<std::string, std::string> _blocked;
  std::optional<std::string> _error;
  std::set<std::string> _problems;
  bool _dirty = false;
  bool _gone = false;
  bool _inlineDone = false;
  // The fields filled from a document and not edited since.
  std::set<std::string> _filled;
  bool _reading = false;
  // Stops the reading under way; empty when none.
  std::function<void()> _stopReading;

  QWidget* _content = nullptr;
  Shape _builtAs;
  QWidget* _header = nullptr;
  QLabel* _title = nullptr;
  base::Json _headerState;
  RelatedLists* _related = nullptr;
  QLabel* _errorBand = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _fill = nullptr;
  RecordDiscussion* _discussion = nullptr;
  std::map<std::string, FieldEditor*> _editors;
  std::map<std::string, LinesGrid*> _grids;
  std::map<std::string, QPushButton*> _transitions;
};

// Shows a new record of the entity in a dialog over `parent`, its title
// field filled with `title` when that is a text field; `done` gets the id
// of the record once saved, or none when the person cancels. Element key of
// the dialog: "create-dialog".
void createInline(QWidget* parent, AppStore& store, const RecordPageOptions& options,
                  const std::string& entity, const std::string& title,
                  std::function<void(std::optional<std::int64_t>)> done);

// The record page builder for the shell's pages. `platform` may be null.
ShellPages withRecordPage(ShellPages pages, Platform* platform = nullptr,
                          RecordPageOptions options = {});

}  // namespace corvanta
