// The controls of links: one chosen record with "Clear", or chips of
// several records with an "Add" chip; both choose through the record
// picker.

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "cell_parts.h"
#include "field_control.h"
#include "line_icons.h"

namespace corvanta::detail {
namespace {

using base::Json;

// Shared base of the two link controls. It guards the picker twice: against a target entity that
// has left the model, and against a control deleted before the answer arrives. A subclass decides
// what a chosen id means through the callback it gives `choose`.
class LinkControl : public Control {
 public:
  using Control::Control;

 protected:
  // Whether the field's target entity exists in the model now.
  bool targetExists() { return _field.target && store().model().entity(*_field.target) != nullptr; }
  // Runs the picker for the target and gives the chosen id to `then`.
  void choose(std::function<void(std::int64_t)> then) {
    // The model is asked at the time of the click, and the check also makes the `*_field.target`
    // below valid.
    if (!targetExists()) return;
    QPointer<LinkControl> alive(this);
    // The callers' callbacks hold a raw `this`, so they may run only while the control lives:
    // `alive` turns null when it is deleted. An answer without an id leaves the value as it was.
    auto answer = [alive, then = std::move(then)](std::optional<std::int64_t> id) {
      if (alive && id) then(*id);
    };
    // A picker supplied by the context replaces pickRecord; both get the same guarded answer.
    if (_context.pick) return _context.pick(this, *_field.target, std::move(answer));
    pickRecord(this, _context, *_field.target, std::move(answer));
  }
};

class RefPicker final : public LinkControl {
 public:
  RefPicker(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
            bool compact, QWidget* parent)
      : LinkControl(context, field, std::move(onChange), compact, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, compact ? 0 : 4, 0);
    row->setSpacing(2);
    _title = new QPushButton(this);
    _title->setObjectName(key("input"));
    _title->setProperty("field", true);
    _title->setProperty("compact", compact);
    if (compact) _title->setFixedHeight(32);
    // The handler sets neither the title nor `_value`; showValue alone does that.
    connect(_title, &QPushButton::clicked, this, [this] { choose([this](auto id) { tell(id); }); });
    // The filter sees the button's keys before the button does, which lets eventFilter give Enter
    // and Delete their meaning.
    _title->installEventFilter(this);
    row->addWidget(_title, 1);
    _arrow = new QLabel(this);
    _arrow->setPixmap(lineIcon(LineIcon::DropDown, scheme().onSurfaceVariant).pixmap(16, 16));
    _arrow->setMinimumWidth(28);
    _arrow->setAlignment(Qt::AlignCenter);
    row->addWidget(_arrow);
    _clear = new QPushButton("Clear", this);
    _clear->setObjectName(key("clear"));
    _clear->setProperty("small", true);
    if (compact) {
      _clear->setStyleSheet("padding: 0px 4px; font-size: 9pt;");
      // In a grid Tab goes from cell to cell; Delete on the cell clears it.
      _clear->setFocusPolicy(Qt::ClickFocus);
    }
    connect(_clear, &QPushButton::clicked, this, [this] { tell(nullptr); });
    row->addWidget(_clear);
  }

  void showValue(const Json& value) override {
    // The title is read from the store only when the link changes.
    if (_shown && value == _value) return;
    _shown = true;
    _value = value;
    // Anything but an integer counts as no link: the title is empty, the arrow shows and "Clear"
    // is hidden.
    const bool chosen = value.is_number_integer() && _field.target;
    const std::string title =
        chosen ? linkTitle(store(), *_field.target, value.get<std::int64_t>()) : "";
    _title->setText(QString::fromStdString(title));
    _arrow->setVisible(!chosen);
    _clear->setVisible(chosen);
  }
  QWidget* focusTarget() override { return _title; }

 protected:
  // Enter opens the picker as Space does; Delete and Backspace clear the
  // link, as "Clear" does.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // False lets the event go on to the button, so Space and Tab keep their usual effect.
    if (watched != _title || event->type() != QEvent::KeyPress) return false;
    const int pressed = static_cast<QKeyEvent*>(event)->key();
    if (pressed == Qt::Key_Return || pressed == Qt::Key_Enter) {
      _title->click();
      return true;
    }
    // "Clear" is hidden exactly when no link is shown, so its state stands for "there is something
    // to clear". isHidden looks at the button's own flag, whether or not its parents are on
    // screen.
    if ((pressed == Qt::Key_Delete || pressed == Qt::Key_Backspace) && !_clear->isHidden()) {
      _clear->click();
      return true;
    }
    return false;
  }

 private:
  QPushButton* _title;
  QLabel* _arrow;
  QPushButton* _clear;
  Json _value;
  // `_value` starts as null, so a first showValue(null) would look unchanged and return with both
  // the arrow and "Clear" still on show. This flag lets the first call through.
  bool _shown = false;
};

// Keeps the ids last shown and draws a chip for each, in their order. Adding and removing build a
// new array from `_ids` and tell it; `_ids` itself is replaced in showValue.
class ManyRefControl final : public LinkControl {
 public:
  ManyRefControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
                 bool compact, QWidget* parent)
      : LinkControl(context, field, std::move(onChange), compact, parent) {
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(6, 4, 6, 4);
    _row->setSpacing(4);
  }

  // A value that is no array counts as an empty list, and entries that are not integers are
  // dropped: [3, "x", 7] gives the chips 3 and 7.
  void showValue(const Json& value) override {
    std::vector<std::int64_t> ids;
    if (value.is_array()) {
      for (const Json& id : value) {
        if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
      }
    }
    // `_ids` starts empty, so without `_built` a first empty list would count as unchanged and
    // never get its "Add" chip.
    if (ids == _ids && _built) return;
    _ids = std::move(ids);
    _built = true;
    rebuild();
  }

 private:
  void rebuild() {
    clearLayout(_row);
    // chipOf dereferences the target, so the return below has to come before any chip is made.
    // Until a rebuild finds the entity, the control stays hidden.
    setVisible(targetExists());
    if (!targetExists()) return;
    for (std::int64_t id : _ids) _row->addWidget(chipOf(id));
    auto* add = new QPushButton("Add", this);
    add->setObjectName(key("add"));
    add->setProperty("choice", true);
    add->setIcon(lineIcon(LineIcon::Add, scheme().onSurface));
    connect(add, &QPushButton::clicked, this, [this] {
      choose([this](std::int64_t id) {
        // Picking a record that is already linked tells nothing, which keeps the list free of
        // duplicates.
        if (std::find(_ids.begin(), _ids.end(), id) != _ids.end()) return;
        // The new id goes last: with 4 and 9 linked, picking 2 tells [4, 9, 2].
        Json ids(_ids);
        ids.push_back(id);
        tell(ids);
      });
    });
    _row->addWidget(add);
    _row->addStretch(1);
  }

  QWidget* chipOf(std::int64_t id) {
    // The id ends the object names of the label and the button, so the chips of one control can be
    // told apart.
    const std::string which = " " + std::to_string(id);
    auto* chip = new QFrame(this);
    chip->setProperty("role", "field-frame");
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 1, 2, 1);
    line->setSpacing(2);
    auto* title = new QLabel(QString::fromStdString(linkTitle(store(), *_field.target, id)), chip);
    title->setObjectName(key("link") + QString::fromStdString(which));
    line->addWidget(title);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(key("unlink") + QString::fromStdString(which));
    remove->setIcon(lineIcon(LineIcon::Close, scheme().onSurfaceVariant, 12));
    remove->setAutoRaise(true);
    remove->setToolTip("Remove");
    connect(remove, &QToolButton::clicked, this, [this, id] {
      // Starting from an array rather than a null value makes the removal of the last link tell []
      // and not null.
      Json ids = Json::array();
      for (std::int64_t kept : _ids) {
        if (kept != id) ids.push_back(kept);
      }
      tell(ids);
    });
    line->addWidget(remove);
    return chip;
  }

  QHBoxLayout* _row;
  std::vector<std::int64_t> _ids;
  bool _built = false;
};

}  // namespace

// The control classes are local to this file; callers get them as a plain Control.
Control* makeRefPicker(const FieldContext& context, const Field& field,
                       FieldEditor::Changed onChange, bool compact, QWidget* parent) {
  return new RefPicker(context, field, std::move(onChange), compact, parent);
}

Control* makeManyRefControl(const FieldContext& context, const Field& field,
                            FieldEditor::Changed onChange, bool compact, QWidget* parent) {
  return new ManyRefControl(context, field, std::move(onChange), compact, parent);
}

}  // namespace corvanta::detail
