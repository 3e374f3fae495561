#pragma once
// The controls behind FieldEditor, one kind per field type family, and the
// factory that picks one. A control owns its widgets for its whole life and
// shows a new value in place.
//
// Threading: the GUI thread.

#include <QtWidgets/QWidget>

#include "corvanta_app/field_controls.h"
#include "corvanta_app/theme.h"

namespace corvanta::detail {

class Control : public QWidget {
 public:
  Control(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
          bool compact, QWidget* parent);
  // Shows the value without telling anyone.
  virtual void showValue(const base::Json& value) = 0;
  // Whether the control shows its own label (a switch line does).
  virtual bool labelled() const { return false; }
  // The widget that takes the focus first.
  virtual QWidget* focusTarget() { return this; }

 protected:
  // Tells the editor's owner of the person's change.
  void tell(const base::Json& value);
  QString key(const std::string& what) const;
  AppStore& store() const { return *_context.store; }
  const ColorScheme& scheme() const;

  const FieldContext& _context;
  const Field& _field;
  const bool _compact;

 private:
  FieldEditor::Changed _onChange;
};

// The control for the field's type (an empty one for a status).
Control* makeControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
                     bool compact, QWidget* parent);

Control* makeDateControl(const FieldContext& context, const Field& field,
                         FieldEditor::Changed onChange, bool compact, QWidget* parent);
Control* makeRefPicker(const FieldContext& context, const Field& field,
                       FieldEditor::Changed onChange, bool compact, QWidget* parent);
Control* makeManyRefControl(const FieldContext& context, const Field& field,
                            FieldEditor::Changed onChange, bool compact, QWidget* parent);
Control* makeFileControl(const FieldContext& context, const Field& field,
                         FieldEditor::Changed onChange, bool compact, QWidget* parent);

// The title of the linked record: its title, "#<id>" when it no longer
// exists.
std::string linkTitle(AppStore& store, const std::string& entity, std::int64_t id);

}  // namespace corvanta::detail
