// The controls of typed-in values, yes/no, choices and shown-only values,
// and the factory that picks a control for a field.

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/values.h"
#include "field_control.h"
#include "line_icons.h"

namespace corvanta::detail {
namespace {

using base::Json;

// Builds the widget through which a person edits or reads one field. makeControl chooses it by
// field type; showValue brings a value in, and edits go out through tell to the callback given at
// construction. Showing a value must not count as an edit, or each refresh would report back to
// the editor. The controls therefore listen to signals that Qt raises only for a person's action,
// or ignore the signal while they set the text themselves. A null value stands for an empty field.
QString draftText(const Json& draft) {
  return QString::fromStdString(draft.is_null() ? "" : textForm(draft));
}

QHBoxLayout* rowOf(QWidget* widget) {
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  return row;
}

// These are hints for on-screen keyboards and other input methods; they do not check what is
// typed. Numeric fields are settled first, so the switch only has to deal with the rest.
Qt::InputMethodHints keyboardOf(const Field& field) {
  if (isNumeric(field)) return Qt::ImhFormattedNumbersOnly;
  switch (field.type.id()) {
    case FieldType::Email:
      return Qt::ImhEmailCharactersOnly;
    case FieldType::Phone:
      return Qt::ImhDialableCharactersOnly;
    case FieldType::Url:
      return Qt::ImhUrlCharactersOnly;
    default:
      return Qt::ImhNone;
  }
}

// One line of text, or three to four lines for a long text.
class TextControl final : public Control {
 public:
  TextControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
              bool compact, QWidget* parent)
      : Control(context, field, std::move(onChange), compact, parent) {
    QHBoxLayout* row = rowOf(this);
    const std::optional<std::string> currency = store().model().currency;
    // The prefix needs room and a currency in the model; in a grid the amount stands alone.
    if (field.type == FieldType::Money && !compact && currency) {
      auto* prefix = new QLabel(QString::fromStdString(*currency), this);
      prefix->setProperty("role", "muted");
      prefix->setContentsMargins(8, 0, 0, 0);
      row->addWidget(prefix);
    }
    if (field.type == FieldType::LongText) {
      _area = new QPlainTextEdit(this);
      _area->setObjectName(key("input"));
      // Sized from the font, so it follows the theme: with a line spacing of 18 the area is
      // between 66 and 84 pixels high.
      const int line = _area->fontMetrics().lineSpacing();
      _area->setMinimumHeight(line * 3 + 12);
      _area->setMaximumHeight(line * 4 + 12);
      // textChanged is also raised by setPlainText, so without the check showing a value would
      // report it as typed.
      connect(_area, &QPlainTextEdit::textChanged, this, [this] {
        if (!_showing) changed(_area->toPlainText());
      });
      row->addWidget(_area, 1);
    } else {
      _line = new QLineEdit(this);
      _line->setObjectName(key("input"));
      _line->setProperty("compact", compact);
      _line->setInputMethodHints(keyboardOf(field));
      if (isNumeric(field)) {
        _line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        _line->setFont(Ledger::mono(_line->font().pointSizeF()));
      }
      if (compact) _line->setFixedHeight(32);
      // textEdited is raised for typing but not for setText, so the single line needs no such
      // check.
      connect(_line, &QLineEdit::textEdited, this, [this](const QString& text) { changed(text); });
      row->addWidget(_line, 1);
    }
    if (field.type == FieldType::Percent) {
      auto* percent = new QLabel(this);
      percent->setPixmap(lineIcon(LineIcon::Percent, scheme().onSurfaceVariant).pixmap(16, 16));
      percent->setMinimumWidth(28);
      percent->setAlignment(Qt::AlignCenter);
      row->addWidget(percent);
    }
  }

  void showValue(const Json& value) override {
    const QString text = draftText(value);
    // The person's own typing is never overwritten: only a value that
    // differs from both the text and the value shown before is taken.
    if (value == _shown) return;
    // Recorded before the text is set, so the control already knows the value when the widgets
    // raise their signals.
    _shown = value;
    _showing = true;
    // Setting a line's text moves the cursor to its end. After typing "12", a stored number 12
    // differs from the remembered string but may have the same text; then the line and its cursor
    // are left alone.
    if (_line != nullptr && _line->text() != text) _line->setText(text);
    if (_area != nullptr && _area->toPlainText() != text) _area->setPlainText(text);
    _showing = false;
  }
  QWidget* focusTarget() override {
    return _line != nullptr ? static_cast<QWidget*>(_line) : static_cast<QWidget*>(_area);
  }

 private:
  void changed(const QString& text) {
    // Typed text goes out as a string, also for numeric fields, and an emptied input as null.
    // _shown is set before telling, so if the editor answers by showing the same value, showValue
    // returns at once.
    _shown = text.isEmpty() ? Json() : Json(text.toStdString());
    tell(_shown);
  }

  QLineEdit* _line = nullptr;
  QPlainTextEdit* _area = nullptr;
  // Starts as an empty object instead of null, so a first showValue with null is not mistaken for
  // a value already shown.
  Json _shown = Json::object();
  // True only while showValue sets the text; the text area's handler reads it to tell that from
  // typing.
  bool _showing = false;
};

// A value the store makes: a formula's result or an auto number.
class ReadOnlyControl final : public Control {
 public:
  // Passes on an empty callback, since nothing here can be edited. The currency is left out in a
  // grid, so amounts there are formatted without it.
  ReadOnlyControl(const FieldContext& context, const Field& field, bool compact, QWidget* parent)
      : Control(context, field, {}, compact, parent),
        _currency(compact ? std::nullopt : store().model().currency) {
    QHBoxLayout* row = rowOf(this);
    _text = new ElidedLabel(QString(), this);
    _text->setObjectName(key("input"));
    // In a grid a computed cell reads as its neighbours do: the same face
    // and ink as the editable cells beside it.
    if (isNumeric(field)) _text->setFont(Ledger::mono(_text->font().pointSizeF()));
    if (compact) {
      _text->setFixedHeight(32);
      _text->setContentsMargins(8, 0, 8, 0);
    } else {
      _text->setContentsMargins(8, 6, 8, 6);
    }
    if (isNumeric(field) && compact) _text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Outside a grid the formula itself can be read by pointing at the result.
    if (field.type == FieldType::Formula && !compact) {
      setToolTip(QString::fromStdString("= " + field.formulaText.value_or("")));
    }
    row->addWidget(_text, 1);
  }

  void showValue(const Json& value) override {
    std::string text;
    // The number does not exist until the record is saved, so null gets a text of its own instead
    // of an empty line.
    if (_field.type == FieldType::AutoNumber) {
      text = value.is_null() ? "(assigned on save)" : formatValue(_field, value);
    } else {
      text = formatValue(_field, value, _currency, store().records().zone());
    }
    const QString shown = QString::fromStdString(text);
    if (_text->text() != shown) _text->setText(shown);
  }

 private:
  std::optional<std::string> _currency;
  ElidedLabel* _text;
};

// A check box in a grid, else a switch line carrying the label.
class BooleanControl final : public Control {
 public:
  BooleanControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
                 bool compact, QWidget* parent)
      : Control(context, field, std::move(onChange), compact, parent) {
    QHBoxLayout* row = rowOf(this);
    _box = new QCheckBox(this);
    _box->setObjectName(key("input"));
    if (!compact) {
      _box->setText(QString::fromStdString(shownLabel(field) + (field.required ? " *" : "")));
    }
    // clicked is raised for the person's action but not for setChecked, so showValue reports
    // nothing back.
    connect(_box, &QCheckBox::clicked, this, [this](bool on) { tell(on); });
    row->addWidget(_box);
    row->addStretch(1);
  }
  // Accepts 1 as well as true, for values that hold yes/no as a number. Anything else, null
  // included, clears the box.
  void showValue(const Json& value) override { _box->setChecked(value == true || value == 1); }
  bool labelled() const override { return true; }
  QWidget* focusTarget() override { return _box; }

 private:
  QCheckBox* _box;
};

// Chips for one to four options outside grids, else a drop-down.
class ChoiceControl final : public Control {
 public:
  ChoiceControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
                bool compact, QWidget* parent)
      : Control(context, field, std::move(onChange), compact, parent),
        _options(field.options.value_or(std::vector<std::string>{})) {
    QHBoxLayout* row = rowOf(this);
    // Four options give chips and five a drop-down; a field without options also gets the
    // drop-down, which is then empty.
    if (!compact && !_options.empty() && _options.size() <= 4) {
      row->setContentsMargins(6, 4, 6, 4);
      for (const std::string& option : _options) {
        auto* chip = new QPushButton(QString::fromStdString(titleCase(option)), this);
        chip->setObjectName(key("choice") + " " + QString::fromStdString(option));
        chip->setProperty("choice", true);
        chip->setCheckable(true);
        connect(chip, &QPushButton::clicked, this,
                [this, option] { tell(_value == option ? Json() : Json(option)); });
        _chips.push_back(chip);
        row->addWidget(chip);
      }
      row->addStretch(1);
      return;
    }
    _combo = new QComboBox(this);
    _combo->setObjectName(key("input"));
    _combo->setProperty("compact", compact);
    for (const std::string& option : _options) {
      // The entry shows the title-cased text but carries the option as the model spells it, and
      // that is what gets reported and compared.
      _combo->addItem(QString::fromStdString(titleCase(option)), QString::fromStdString(option));
    }
    // activated is raised only when the person picks an entry, so setCurrentIndex in showValue
    // does not report a change.
    connect(_combo, &QComboBox::activated, this,
            [this](int index) { tell(_combo->itemData(index).toString().toStdString()); });
    row->addWidget(_combo, 1);
  }

  void showValue(const Json& value) override {
    // This alone moves _value; a click on a chip only reports. The chips are not exclusive by
    // themselves, so the one chosen before stays checked until the editor shows the new value
    // here.
    _value = value;
    for (std::size_t i = 0; i < _chips.size(); ++i) {
      _chips[i]->setChecked(value.is_string() && value.get<std::string>() == _options[i]);
    }
    if (_combo == nullptr) return;
    // Null, or a value that is no longer among the options, leaves -1, which shows the drop-down
    // without a selection.
    int index = -1;
    for (std::size_t i = 0; i < _options.size(); ++i) {
      if (value.is_string() && value.get<std::string>() == _options[i]) index = int(i);
    }
    _combo->setCurrentIndex(index);
  }
  QWidget* focusTarget() override {
    if (_combo != nullptr) return _combo;
    // With no drop-down the first chip takes the focus; the widget itself is the last resort.
    return _chips.empty() ? static_cast<QWidget*>(this) : _chips.front();
  }

 private:
  std::vector<std::string> _options;
  std::vector<QPushButton*> _chips;
  QComboBox* _combo = nullptr;
  Json _value;
};

// A status shows on the record page's stepper, not here.
class NoControl final : public Control {
 public:
  // Hidden and without a callback, it gives such fields a control like the others, so a caller
  // need not handle a missing one.
  NoControl(const FieldContext& context, const Field& field, QWidget* parent)
      : Control(context, field, {}, true, parent) {
    hide();
  }
  void showValue(const Json&) override {}
  bool labelled() const override { return true; }
};

}  // namespace

Control::Control(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
                 bool compact, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _field(field),
      _compact(compact),
      _onChange(std::move(onChange)) {}

void Control::tell(const Json& value) {
  // Controls that only show a value are built with an empty callback, and calling an empty
  // std::function would throw.
  if (_onChange) _onChange(value);
}

// Makes object names such as "input amount", which keep the controls of different fields in a form
// apart.
QString Control::key(const std::string& what) const {
  return QString::fromStdString(what + " " + _field.name);
}

const ColorScheme& Control::scheme() const { return Ledger::schemeOf(*this); }

// The parent owns the returned control, as usual in Qt. Types not named in the switch get the text
// control, so a new field type can be typed in until it is given a case here.
Control* makeControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
                     bool compact, QWidget* parent) {
  switch (field.type.id()) {
    case FieldType::AutoNumber:
    case FieldType::Formula:
      return new ReadOnlyControl(context, field, compact, parent);
    case FieldType::Boolean:
      return new BooleanControl(context, field, std::move(onChange), compact, parent);
    case FieldType::Choice:
      return new ChoiceControl(context, field, std::move(onChange), compact, parent);
    case FieldType::Ref:
      // A reference to many records needs a control that holds a list, while a single one gets the
      // picker.
      if (field.many)
        return makeManyRefControl(context, field, std::move(onChange), compact, parent);
      return makeRefPicker(context, field, std::move(onChange), compact, parent);
    case FieldType::Date:
    case FieldType::Datetime:
      return makeDateControl(context, field, std::move(onChange), compact, parent);
    case FieldType::Status:
    case FieldType::Lines:
      return new NoControl(context, field, parent);
    case FieldType::File:
    case FieldType::Image:
      return makeFileControl(context, field, std::move(onChange), compact, parent);
    default:
      return new TextControl(context, field, std::move(onChange), compact, parent);
  }
}

// Gives the title of a linked record. If the entity is unknown or the record cannot be fetched,
// the link still reads as its id, such as "#42".
std::string linkTitle(AppStore& store, const std::string& entity, std::int64_t id) {
  Records& records = store.records();
  const Entity* target = records.model().entity(entity);
  if (target == nullptr) return "#" + std::to_string(id);
  const std::optional<RowData> row = records.get(entity, id);
  if (!row) return "#" + std::to_string(id);
  return records.titleOf(*target, row->values);
}

}  // namespace corvanta::detail
