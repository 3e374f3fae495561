#pragma once
// Field editors: the draft form of a stored value (toDraft), the value a
// draft sends to the store (typedValue) and FieldEditor, the control of one
// field on a record form or in a grid cell, chosen by the field's type:
// a text input (text, long text, numbers, money, percent, e-mail, phone,
// web address), a switch or check box, choice chips (1 to 4 options) or a
// drop-down, a date or date-and-time picker, a record picker, chips of
// linked records, a file with its thumbnail and Open / Replace / Remove, or
// a read-only box (formulas, auto numbers). An editor keeps its widgets for
// its whole life: setValue() updates them in place, so a form follows every
// keystroke without rebuilding.
//
// Draft forms: texts for the typed-in types (money in units with two
// decimals, percent as the number of percent), a yes/no for boolean, a
// record id for a single link, a list of ids for a many link, a date as
// YYYY-MM-DD and a date-time as its stored UTC text, other values as
// stored. Clearing a text gives none, never an empty text.
//
// Element keys: "field <name>" (the editor), "label <name>", "input <name>"
// (its main widget), "error <name>" and "note <name>" (the lines under it),
// "choice
// <name> <option>", "clear <name>", "link <name> <id>", "unlink <name>
// <id>", "add <name>", "choose <name>", "open <name>", "remove <name>",
// "file-name <name>", "thumbnail <name>".
//
// Threading: the GUI thread. The context must outlive the editors.

#include <QtCore/QDate>
#include <QtCore/QTime>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"
#include "corvanta_core/store/app_store.h"

class QLabel;

namespace corvanta {

class Platform;

// What the editors need of the open application and the desktop. Every
// operation may be left empty: the standard dialog stands in (pickers), or
// the editor offers nothing for it (create, message).
struct FieldContext {
  // The open application's store; required.
  AppStore* store = nullptr;
  // Chooses and opens files; may be null (file editors then only show and
  // remove).
  Platform* platform = nullptr;
  // Shows a short outcome at the bottom of the window.
  std::function<void(const std::string& text)> message;
  // Asks for a day from `start`; none when dismissed.
  std::function<void(QWidget* parent, QDate start, std::function<void(std::optional<QDate>)>)>
      pickDate;
  // Asks for a time of day from `start`; none when dismissed.
  std::function<void(QWidget* parent, QTime start, std::function<void(std::optional<QTime>)>)>
      pickTime;
  // Chooses a record of the entity; none when dismissed. Empty: pickRecord.
  std::function<void(QWidget* parent, const std::string& entity,
                     std::function<void(std::optional<std::int64_t>)>)>
      pick;
  // Creates a record of the entity in a dialog, its title field filled with
  // the text; answers its id, or none when the person cancels.
  std::function<void(QWidget* parent, const std::string& entity, const std::string& title,
                     std::function<void(std::optional<std::int64_t>)>)>
      create;
};

// The draft form of the stored value of the field.
base::Json toDraft(const Field& field, const base::Json& stored);
// What the store is given for the draft: a percent text trimmed, an empty
// one null, a number divided by 100; everything else unchanged (the store
// converts texts).
base::Json typedValue(const Field& field, const base::Json& draft);

// The draft a date picker's answer gives: "YYYY-MM-DD" for a date field;
// for a date-time field the day and time read in the zone, written as UTC
// ISO-8601.
std::string pickedDraft(const Field& field, QDate day, QTime time,
                        const LocalTimeZone& zone = LocalTimeZone::system());
// Where a date picker starts: the draft's day (a date-time's in the zone)
// and time when it reads as one, else `now`.
QDateTime pickStart(const Field& field, const base::Json& draft, const QDateTime& now,
                    const LocalTimeZone& zone = LocalTimeZone::system());

// How an editor is drawn.
struct EditorLook {
  // The text under the control ("Required"), or none.
  std::optional<std::string> error;
  // The value was read from a document and not edited since.
  bool fromDocument = false;
  // In a grid cell: no label, no note line, no frame.
  bool compact = false;
  // Takes the keyboard focus when first shown.
  bool firstFocus = false;
};

namespace detail {
class Control;
}

class FieldEditor final : public QWidget {
 public:
  using Changed = std::function<void(const base::Json& draft)>;

  // `value` is the draft (for a formula, its stored or computed value).
  FieldEditor(const FieldContext& context, Field field, const base::Json& value, Changed onChange,
              EditorLook look = {}, QWidget* parent = nullptr);
  ~FieldEditor() override;

  const Field& field() const { return _field; }
  // Shows the value without telling onChange. A text being typed keeps
  // what the person typed unless the value differs from both the text and
  // the value shown before.
  void setValue(const base::Json& value);
  void setError(const std::optional<std::string>& error);
  void setFromDocument(bool fromDocument);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showNote();

  Field _field;
  EditorLook _look;
  // Whether the first focus was taken (it is, once, when first shown).
  bool _focusTaken = false;
  detail::Control* _control = nullptr;
  QLabel* _error = nullptr;
  QLabel* _note = nullptr;
  // The focus ring's watch of the application's focus (when framed).
  QMetaObject::Connection _ringWatch;
};

// Shows the picker dialog for a record of the entity: "Choose a <label>",
// a search field, the matching titles ("Nothing found" when none), "New
// <label>" (when the context can create) and "Cancel". `done` runs once
// with the chosen id or none, unless `parent` goes first. Element keys:
// "pick-dialog", "pick-search", "pick-list", "pick-none", "pick-new",
// "pick-cancel".
void pickRecord(QWidget* parent, const FieldContext& context, const std::string& entity,
                std::function<void(std::optional<std::int64_t>)> done);

}  // namespace corvanta
