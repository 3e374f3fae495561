// The answer controls of one question and the answer dialog.

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "automation_parts.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_core/naming.h"
#include "flow_layout.h"

namespace corvanta {
namespace {

constexpr int kAnswerDialogWidth = 380;
constexpr int kButtonGap = 6;

// The dialog of a question that expects values: one editor per field, the
// last problem under them, "Cancel" and "Answer".
class AnswerDialog final : public QDialog {
 public:
  // Builds one editor per expected field and deletes itself when closed. The dialog is marked as
  // an answering screen of its own, and answer() names it as the screen when it sends.
  AnswerDialog(AppStore& store, std::shared_ptr<ProcessSource> source, const Message& question,
               std::vector<Field> fields, AutomationUiOptions options, QWidget* parent)
      : QDialog(parent),
        _store(store),
        _source(std::move(source)),
        _questionId(question.id),
        _fields(std::move(fields)),
        _options(std::move(options)) {
    setObjectName("answer-dialog");
    setWindowTitle(QString::fromStdString(question.body));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    detail::markAnsweringScreen(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    FieldContext context;
    context.store = &_store;
    context.message = _options.message;
    for (std::size_t i = 0; i < _fields.size(); ++i) {
      const Field& field = _fields[i];
      EditorLook look;
      look.firstFocus = i == 0;
      // Each change of an editor stores its draft under the field's name. The name is copied into
      // the callback, so it does not depend on the loop's reference.
      auto* editor = new FieldEditor(
          context, field, nullptr,
          [this, name = field.name](const base::Json& draft) { _values[name] = draft; }, look,
          this);
      editor->setObjectName(QString::fromStdString("answer " + field.name));
      editor->setFixedWidth(kAnswerDialogWidth);
      column->addWidget(editor);
    }
    _problem = new QLabel(this);
    _problem->setObjectName("answer-problem");
    _problem->setProperty("role", "error");
    // Problem texts are shown literally, so characters that look like markup are not interpreted.
    _problem->setTextFormat(Qt::PlainText);
    _problem->setWordWrap(true);
    _problem->setFixedWidth(kAnswerDialogWidth);
    _problem->hide();
    column->addWidget(_problem);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("answer-cancel");
    cancel->setFlat(true);
    _send = new QPushButton("Answer", this);
    _send->setObjectName("answer-send");
    _send->setProperty("filled", true);
    buttons->addWidget(cancel);
    buttons->addWidget(_send);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(_send, &QPushButton::clicked, this, [this] { answer(); });
  }

  // The values sent: each expected field's entry, a percent read as a
  // fraction.
  base::Json values() const {
    // Every expected field gets a key, even without an entry. With the fields "amount" and "note"
    // and a draft only for "amount", "note" is sent as a default-constructed Json value.
    // Conversion happens here and not while typing, so _values keeps the raw drafts.
    base::Json out = base::Json::object();
    for (const Field& field : _fields) {
      const auto entered = _values.find(field.name);
      out[field.name] =
          entered == _values.end() ? base::Json() : typedValue(field, entered.value());
    }
    return out;
  }

 private:
  void answer() {
    if (detail::answering(this, _questionId)) return;
    // The outcome may arrive after the dialog was closed and deleted, so the callback checks this
    // pointer before it touches any widget.
    QPointer<AnswerDialog> self(this);
    detail::sendAnswer(
        _store, *_source, this, _questionId, true, values(), [self] { self->setBusy(true); },
        [self](AnswerOutcome outcome) {
          if (self.isNull()) return;
          self->setBusy(false);
          const std::optional<std::string> text = detail::outcomeText(outcome);
          // An outcome without a text closes the dialog. Otherwise it stays open with its entries,
          // shows the text and can be sent again.
          if (!text) return self->accept();
          self->_problem->setText(QString::fromStdString(*text));
          self->_problem->show();
        });
  }
  void setBusy(bool busy) { _send->setEnabled(!busy); }

  AppStore& _store;
  std::shared_ptr<ProcessSource> _source;
  std::string _questionId;
  std::vector<Field> _fields;
  AutomationUiOptions _options;
  // Drafts by field name as the editors reported them, not yet converted by typedValue().
  base::Json _values = base::Json::object();
  QLabel* _problem = nullptr;
  QPushButton* _send = nullptr;
};

}  // namespace

// The question is copied here and not moved, because answerForm() reads it in the same argument
// list, whose order of evaluation is not fixed.
AskActions::AskActions(AppStore& store, Message question, AutomationUiOptions options,
                       QWidget* parent)
    : AskActions(store, question, answerForm(store, question), std::move(options), parent) {}

// Offers "Refuse" first and then the positive answers the form calls for. A choice comes before
// expected fields: it gives one button per option, fields give a button that opens the dialog, and
// a form with neither gives a plain approval.
AskActions::AskActions(AppStore& store, Message question, const AnswerForm& form,
                       AutomationUiOptions options, QWidget* parent)
    : QWidget(parent), _store(store), _question(std::move(question)), _options(std::move(options)) {
  // Resolved once, since go(), fill() and isEnabledAnswer() all use the process source from the
  // options.
  _options.process = detail::sourceOf(_store, _options);
  setObjectName("ask-actions");
  // The buttons wrap to further lines when they do not fit, at the end.
  auto* row = new detail::FlowLayout(kButtonGap, this, detail::FlowLayout::Lines::atEnd);
  auto add = [this, row](QPushButton* button) {
    _buttons.push_back(button);
    row->addWidget(button);
  };
  add(detail::textButton(
      "refuse", "Refuse", [this] { go(false); }, this));
  if (form.choose) {
    // A choice without options adds no button, which leaves "Refuse" alone.
    for (const std::string& option : form.choose->options.value_or(std::vector<std::string>{})) {
      auto* button = new QPushButton(QString::fromStdString(titleCase(option)), this);
      button->setObjectName(QString::fromStdString("choose " + option));
      // The button shows the option in title case but sends it as it is written in the form. For a
      // field "size", the button of "large" answers with {"size": "large"}.
      QObject::connect(button, &QPushButton::clicked, this,
                       [this, name = form.choose->name, option] {
                         go(true, base::Json{{name, option}});
                       });
      add(button);
    }
  } else if (!form.expects.empty()) {
    auto* button = new QPushButton("Answer\u2026", this);
    button->setObjectName("answer-open");
    button->setProperty("filled", true);
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, fields = form.expects] { fill(fields); });
    add(button);
  } else {
    auto* button = new QPushButton("Approve", this);
    button->setObjectName("approve");
    button->setProperty("filled", true);
    QObject::connect(button, &QPushButton::clicked, this, [this] { go(true); });
    add(button);
  }
  enable();
}

// Sends the answer and lets enable() set the buttons both when sending starts and when the outcome
// is in. These controls may be deleted in between, so the callbacks hold guarded pointers.
void AskActions::go(bool approved, base::Json values) {
  if (_busy) return;
  QPointer<AskActions> self(this);
  QWidget* screen = detail::answeringScreen(this);
  QPointer<QWidget> shown(screen);
  // Copied out of the options so that the outcome can still be reported when these controls are
  // gone, as long as the screen they stood on exists.
  std::function<void(const std::string&)> message = _options.message;
  detail::sendAnswer(
      _store, *_options.process, screen, _question.id, approved, values,
      [self] {
        if (!self.isNull()) self->enable();
      },
      [self, shown, message](AnswerOutcome outcome) {
        if (!self.isNull()) self->enable();
        const std::optional<std::string> text = detail::outcomeText(outcome);
        if (text && !shown.isNull() && message) message(*text);
      });
}

void AskActions::fill(const std::vector<Field>& fields) {
  if (_busy) return;
  // The dialog's parent is the answering screen and not this widget, so it does not go away with
  // the buttons if they are replaced.
  auto* dialog = new AnswerDialog(_store, _options.process, _question, fields, _options,
                                  detail::answeringScreen(this));
  dialog->open();
}

bool AskActions::isEnabledAnswer() const {
  // A source may have no current process; the buttons then stay disabled although nothing is being
  // sent.
  return !_busy && _options.process->current() != nullptr;
}

// Takes the busy state from the answering screen by question id instead of switching a flag of its
// own. The result is kept in _busy, which go() and fill() check before they act.
void AskActions::enable() {
  _busy = detail::answering(detail::answeringScreen(this), _question.id);
  const bool on = isEnabledAnswer();
  for (QPushButton* button : _buttons) button->setEnabled(on);
}

}  // namespace corvanta
