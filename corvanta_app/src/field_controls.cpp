/*
 * Turns stored field values into the drafts a form edits, and builds the labelled input with its
 * error line that shows one draft. toDraft makes the draft, the constructor picks a widget by
 * field type, and setValue later writes new drafts into that same widget. A person's change goes
 * the other way through tell, which remembers the draft and hands it to the owner; typedValue then
 * turns a percent draft back into a fraction. The _quiet flag, raised while setValue writes, keeps
 * the widget's own signals from being reported as a person's change.
 */
#include "corvanta_app/field_controls.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <cmath>
#include <cstdlib>

#include "corvanta_core/naming.h"
#include "corvanta_core/records/values.h"

namespace corvanta {
namespace {

using base::Json;

QString fieldText(const std::string& text) { return QString::fromStdString(text); }

// Whole cents as units with two decimals, exactly ("-0.05", "1234.50").
std::string centsText(std::int64_t cents) {
  const bool negative = cents < 0;
  // Subtracting from unsigned zero also gives the right magnitude for the smallest int64, whose
  // negation would overflow as a signed number.
  const std::uint64_t magnitude =
      negative ? std::uint64_t(0) - static_cast<std::uint64_t>(cents) : std::uint64_t(cents);
  std::string fraction = std::to_string(magnitude % 100);
  // Pads a single digit: for -5 cents the remainder "5" becomes "05". The sign is added apart
  // because 5 / 100 is 0, which carries no minus.
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

// The types edited in a one-line text box. Long text, switches and lists have branches of their
// own in the constructor, and what is left is shown as a label.
bool typedIn(FieldType type) {
  switch (type) {
    case FieldType::Text:
    case FieldType::Integer:
    case FieldType::Decimal:
    case FieldType::Money:
    case FieldType::Percent:
    case FieldType::Date:
    case FieldType::Datetime:
    case FieldType::Email:
    case FieldType::Phone:
    case FieldType::Url:
      return true;
    default:
      return false;
  }
}

std::string draftText(const Json& draft) { return draft.is_null() ? "" : textForm(draft); }

}  // namespace

Json toDraft(const Field& field, const Json& stored, const LocalTimeZone& zone) {
  // Tested before null, so a many-link field has an array as its draft even when nothing is
  // stored.
  if (field.type == FieldType::Ref && field.many) {
    return stored.is_array() ? stored : Json::array();
  }
  if (stored.is_null()) return nullptr;
  switch (field.type.id()) {
    // A stored number counts as on unless it is 0. Anything else that is not a boolean becomes
    // null, which the check box shows as off.
    case FieldType::Boolean:
      if (stored.is_boolean()) return stored;
      return stored.is_number() ? Json(stored.get<double>() != 0) : Json(nullptr);
    // Money is stored in cents: 123450 gives "1234.50". A fractional amount is rounded to the
    // nearest cent first, so 1234.5 becomes 1235 and then "12.35". Text stays as it is, so a wrong
    // entry can still be seen.
    case FieldType::Money:
      if (stored.is_number_integer()) return centsText(stored.get<std::int64_t>());
      if (stored.is_number()) return centsText(std::llround(stored.get<double>()));
      return textForm(stored);
    case FieldType::Percent: {
      if (!stored.is_number()) return textForm(stored);
      // Twelve significant digits take away the binary residue of * 100
      // (0.07 * 100 is 7.000000000000001).
      return QString::number(stored.get<double>() * 100, 'g', 12).toStdString();
    }
    // The one draft here that depends on the time zone.
    case FieldType::Datetime:
      return formatValue(field, stored, std::nullopt, zone);
    // These keep their stored JSON form; setValue compares a link's integer id with the ids in the
    // list, which a text draft would not match.
    case FieldType::Ref:
    case FieldType::Formula:
    case FieldType::AutoNumber:
    case FieldType::File:
    case FieldType::Image:
      return stored;
    default:
      return textForm(stored);
  }
}

// Undoes the percent scaling of toDraft: "12.5" gives 0.125 and blank text gives null. Text that
// is no number is passed on trimmed, not as null, so it is not mistaken for an empty field. Other
// types pass through unchanged.
Json typedValue(const Field& field, const Json& draft) {
  if (field.type != FieldType::Percent || !draft.is_string()) return draft;
  const QString text = fieldText(draft.get<std::string>()).trimmed();
  if (text.isEmpty()) return nullptr;
  bool ok = false;
  const double number = text.toDouble(&ok);
  if (!ok) return text.toStdString();
  // Divided in decimal: "7" gives 0.07, never 0.07000000000000001.
  return QString::number(number / 100, 'g', 15).toDouble();
}

std::string cellText(const Field& field, const Json& value,
                     const std::optional<std::string>& currency, const LocalTimeZone& zone) {
  return formatValue(field, value, currency, zone);
}

FieldEditor::FieldEditor(Field field, const Json& draft, Changed onChange, Choices choices,
                         QWidget* parent)
    : QWidget(parent), _field(std::move(field)), _onChange(std::move(onChange)), _value(draft) {
  const std::string& name = _field.name;
  setObjectName(fieldText("field " + name));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* label = new QLabel(fieldText(_field.label.value_or(titleCase(name))), this);
  label->setProperty("role", "label");
  column->addWidget(label);

  const FieldType type = _field.type.id();
  if (typedIn(type)) {
    auto* edit = new QLineEdit(fieldText(draftText(draft)), this);
    if (type == FieldType::Date) edit->setPlaceholderText("YYYY-MM-DD");
    if (type == FieldType::Datetime) edit->setPlaceholderText("YYYY-MM-DD HH:MM");
    edit->setReadOnly(_field.readonly);
    // textEdited fires for typing but not for setText. The textChanged and toggled signals used
    // below fire for both, which is why tell needs _quiet.
    connect(edit, &QLineEdit::textEdited, this,
            [this](const QString& text) { tell(text.toStdString()); });
    _input = edit;
  } else if (type == FieldType::LongText) {
    auto* edit = new QPlainTextEdit(fieldText(draftText(draft)), this);
    edit->setReadOnly(_field.readonly);
    edit->setFixedHeight(96);
    connect(edit, &QPlainTextEdit::textChanged, this,
            [this, edit] { tell(edit->toPlainText().toStdString()); });
    _input = edit;
  } else if (type == FieldType::Boolean) {
    auto* box = new QCheckBox(this);
    box->setChecked(draft.is_boolean() && draft.get<bool>());
    connect(box, &QCheckBox::toggled, this, [this](bool on) { tell(on); });
    _input = box;
  } else if (type == FieldType::Choice || (type == FieldType::Ref && !_field.many)) {
    auto* combo = new QComboBox(this);
    // The row with an invalid QVariant stands for no value; picking it tells null. It has to stay
    // at index 0, where setValue falls back to.
    combo->addItem("", QVariant());
    if (type == FieldType::Choice) {
      for (const std::string& option : _field.options.value_or(std::vector<std::string>{})) {
        combo->addItem(fieldText(option), fieldText(option));
      }
    } else {
      for (const auto& [id, title] : choices)
        combo->addItem(fieldText(title), QVariant::fromValue(id));
    }
    // activated comes from a person's pick and not from setCurrentIndex.
    connect(combo, &QComboBox::activated, this, [this, combo, type](int index) {
      const QVariant data = combo->itemData(index);
      if (!data.isValid()) return tell(nullptr);
      if (type == FieldType::Ref) return tell(data.toLongLong());
      tell(data.toString().toStdString());
    });
    _input = combo;
  } else {
    // Computed, numbered, file and many-link values are shown, not typed.
    _input = new QLabel(this);
  }
  _input->setObjectName(fieldText("input " + name));
  _input->setAccessibleName(label->text());
  column->addWidget(_input);
  _error = new QLabel(this);
  _error->setObjectName(fieldText("error " + name));
  _error->setProperty("role", "error");
  _error->hide();
  column->addWidget(_error);
  // _value already equals the draft from the initialiser, so setValue would return at once and
  // leave a list or label unfilled. A null draft still returns early, and the new widget is then
  // already blank.
  _value = nullptr;
  setValue(draft);
}

// _value is set before the owner is called, so an owner that answers with setValue of the same
// draft changes nothing in the widget.
void FieldEditor::tell(const Json& draft) {
  if (_quiet) return;
  _value = draft;
  if (_onChange) _onChange(draft);
}

void FieldEditor::setValue(const Json& draft) {
  if (draft == _value) return;
  _value = draft;
  _quiet = true;
  if (auto* edit = qobject_cast<QLineEdit*>(_input)) {
    const QString text = fieldText(draftText(draft));
    // Writing equal text again would move the cursor, and in the text area below also clear the
    // undo history.
    if (edit->text() != text) edit->setText(text);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(_input)) {
    const QString text = fieldText(draftText(draft));
    if (area->toPlainText() != text) area->setPlainText(text);
  } else if (auto* box = qobject_cast<QCheckBox*>(_input)) {
    box->setChecked(draft.is_boolean() && draft.get<bool>());
  } else if (auto* combo = qobject_cast<QComboBox*>(_input)) {
    // Stays 0, the empty row, when no entry matches, for example when the linked id is not among
    // the choices. _value still holds the draft, so showing it blank does not tell a change.
    int index = 0;
    for (int i = 1; i < combo->count(); ++i) {
      const QVariant data = combo->itemData(i);
      const bool same =
          draft.is_number_integer()
              ? data.toLongLong() == draft.get<std::int64_t>()
              : draft.is_string() && data.toString() == fieldText(draft.get<std::string>());
      if (same) index = i;
    }
    combo->setCurrentIndex(index);
  } else if (auto* shown = qobject_cast<QLabel*>(_input)) {
    if (_field.type == FieldType::Ref) {
      // Only the count is shown: an array of three ids gives "3 linked", and a draft that is no
      // array gives "0 linked".
      shown->setText(fieldText(std::to_string(draft.is_array() ? draft.size() : 0) + " linked"));
    } else if (_field.type == FieldType::File || _field.type == FieldType::Image) {
      shown->setText(fieldText(fileName(draft)));
    } else {
      shown->setText(fieldText(cellText(_field, draft)));
    }
  }
  _quiet = false;
}

// No error hides the line; an error with empty text would still show it and take up space.
void FieldEditor::setError(const std::optional<std::string>& error) {
  _error->setText(fieldText(error.value_or("")));
  _error->setVisible(error.has_value());
}

}  // namespace corvanta
