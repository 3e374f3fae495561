#include "corvanta_app/field_controls.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>

#include <cmath>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/records/values.h"
#include "field_control.h"

namespace corvanta {
namespace {

using base::Json;

// Whole cents as units with two decimals, exactly ("-0.05", "1234.50").
std::string centsText(std::int64_t cents) {
  const bool negative = cents < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t(0) - static_cast<std::uint64_t>(cents) : std::uint64_t(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

// Controls that draw their own box (chips, switch lines) or none.
bool framed(const Field& field) {
  const FieldType type = field.type.id();
  if (type == FieldType::Boolean || type == FieldType::Status) return false;
  return true;
}

}  // namespace

Json toDraft(const Field& field, const Json& stored) {
  if (field.type == FieldType::Ref && field.many) {
    return stored.is_array() ? stored : Json::array();
  }
  if (stored.is_null()) return nullptr;
  switch (field.type.id()) {
    case FieldType::Boolean:
      return stored == true || stored == 1;
    case FieldType::Money:
      if (stored.is_number_integer()) return centsText(stored.get<std::int64_t>());
      if (stored.is_number()) return centsText(std::llround(stored.get<double>()));
      return textForm(stored);
    case FieldType::Percent:
      if (!stored.is_number()) return textForm(stored);
      // Twelve significant digits take away the binary residue of * 100
      // (0.07 * 100 is 7.000000000000001).
      return QString::number(stored.get<double>() * 100, 'g', 12).toStdString();
    case FieldType::Ref:
    case FieldType::Formula:
    case FieldType::AutoNumber:
      return stored;
    default:
      return textForm(stored);
  }
}

Json typedValue(const Field& field, const Json& draft) {
  if (field.type != FieldType::Percent || !draft.is_string()) return draft;
  const QString text = QString::fromStdString(draft.get<std::string>()).trimmed();
  if (text.isEmpty()) return nullptr;
  bool ok = false;
  const double number = text.toDouble(&ok);
  if (!ok) return text.toStdString();
  // Divided in decimal: "7" gives 0.07, never 0.07000000000000001.
  return QString::number(number / 100, 'g', 15).toDouble();
}

FieldEditor::FieldEditor(const FieldContext& context, Field field, const Json& value,
                         Changed onChange, EditorLook look, QWidget* parent)
    : QWidget(parent), _field(std::move(field)), _look(std::move(look)) {
  const std::string& name = _field.name;
  setObjectName(QString::fromStdString("field " + name));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  _control = detail::makeControl(context, _field, std::move(onChange), _look.compact, this);
  if (!_look.compact && !_control->labelled() && _field.type != FieldType::Status) {
    auto* label = new QLabel(
        QString::fromStdString(detail::shownLabel(_field) + (_field.required ? " *" : "")), this);
    label->setObjectName(QString::fromStdString("label " + name));
    label->setProperty("role", "muted");
    column->addWidget(label);
  }
  if (!_look.compact && framed(_field)) {
    auto* frame = new QFrame(this);
    frame->setProperty("role", "field-frame");
    frame->setProperty("ring", true);
    auto* inside = new QHBoxLayout(frame);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(_control);
    column->addWidget(frame);
    // The frame draws the control's border, so it shows the focus ring
    // while the control (or a part of it) has the focus. A frame going
    // away, or hidden, is left as it is: the watch ends before the editor's
    // children go, since the focus leaving a control that is being deleted
    // would polish a frame half torn down, which the style sheet keeps.
    _ringWatch = connect(qApp, &QApplication::focusChanged, frame, [frame](QWidget*, QWidget* now) {
      const bool focused = now != nullptr && frame->isAncestorOf(now);
      if (!frame->isVisible() || frame->property("focused").toBool() == focused) return;
      frame->setProperty("focused", focused);
      frame->style()->unpolish(frame);
      frame->style()->polish(frame);
    });
  } else {
    column->addWidget(_control);
  }
  if (!_look.compact) {
    _note = new QLabel(this);
    _note->setObjectName(QString::fromStdString("note " + name));
    _note->setProperty("role", "note");
    _note->setWordWrap(true);
    column->addWidget(_note);
  }
  _error = new QLabel(this);
  _error->setObjectName(QString::fromStdString("error " + name));
  _error->setProperty("role", "error");
  column->addWidget(_error);
  _control->setAccessibleName(QString::fromStdString(detail::shownLabel(_field)));
  _control->showValue(value);
  setError(_look.error);
  showNote();
}

void FieldEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Taken when first shown, not when made: a page is made before it joins
  // the window, and a focus given outside the window is lost on the way in.
  if (!_look.firstFocus || _focusTaken) return;
  _focusTaken = true;
  _control->focusTarget()->setFocus(Qt::OtherFocusReason);
}

FieldEditor::~FieldEditor() { disconnect(_ringWatch); }

void FieldEditor::setValue(const Json& value) { _control->showValue(value); }

void FieldEditor::setError(const std::optional<std::string>& error) {
  _look.error = error;
  _error->setText(QString::fromStdString(error.value_or("")));
  _error->setVisible(error.has_value());
}

void FieldEditor::setFromDocument(bool fromDocument) {
  if (_look.fromDocument == fromDocument) return;
  _look.fromDocument = fromDocument;
  showNote();
}

void FieldEditor::showNote() {
  if (_note == nullptr) return;
  const std::string text =
      _look.fromDocument ? "Read from the document: check it" : _field.help.value_or("");
  _note->setText(QString::fromStdString(text));
  _note->setProperty("fromDocument", _look.fromDocument);
  _note->style()->unpolish(_note);
  _note->style()->polish(_note);
  _note->setVisible(!text.empty());
}

}  // namespace corvanta
