#include "outline_ops_pane.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "corvanta_app/theme.h"
#include "corvanta_core/outline/describe_op.h"
#include "outcome_text.h"
#include "page_parts.h"

namespace corvanta::detail {
namespace {

constexpr const char* kProblemsBody = "Nothing is emitted while a line cannot be read.";
constexpr const char* kSameModel =
    "The text differs only in order or spacing; the model is the same.";
constexpr const char* kEditHint =
    "Edit the outline. Each difference becomes one operation, shown here before it is applied.";

// Colours a label's text through its palette: cheaper than a style sheet of
// its own, which the pane would polish anew for every row on every keystroke.
void tintText(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

std::string argumentValue(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return value.dump();
  std::vector<std::string> parts;
  for (const base::Json& item : value) parts.push_back(argumentValue(item));
  return joinedTexts(parts, " | ");
}

QColor opColor(const OpCall& call, const ColorScheme& scheme) {
  if (call.name() == OpId::Remove) return scheme.error;
  if (call.name() == OpId::Rename) {
    return scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
  }
  return scheme.primary;
}

QLabel* box(const std::string& key, const std::string& text, const ColorScheme& scheme,
            QWidget* parent) {
  auto* label = new QLabel(qText(text), parent);
  label->setObjectName(qText(key));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 8px 10px; "
                               "border-radius: 2px; }")
                           .arg(scheme.errorContainer.name(), scheme.onErrorContainer.name()));
  return label;
}

// One dry-run line: a small icon, then the text in small type.
QWidget* said(QStyle::StandardPixmap icon, const std::string& text, const QColor& color,
              QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* mark = new QLabel(row);
  mark->setPixmap(row->style()->standardIcon(icon).pixmap(12, 12));
  layout->addWidget(mark, 0, Qt::AlignTop);
  auto* words = new QLabel(qText(text), row);
  words->setTextFormat(Qt::PlainText);
  words->setWordWrap(true);
  QFont small = words->font();
  small.setPointSizeF(9);
  words->setFont(small);
  tintText(words, color);
  layout->addWidget(words, 1);
  return row;
}

// The sentence of an operation; a click shows or hides its call.
class OpLine final : public QWidget {
 public:
  OpLine(const std::string& sentence, const OpCall& call, const QColor& color,
         const ColorScheme& scheme, std::size_t number, QWidget* parent)
      : QWidget(parent) {
    const std::string n = std::to_string(number);
    setObjectName(qText("op-line " + n));
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* text = new QLabel(qText(sentence), this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    tintText(text, color);
    row->addWidget(text, 1);
    _icon = new QLabel(this);
    _icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(14, 14));
    _icon->setToolTip("Show the call");
    row->addWidget(_icon, 0, Qt::AlignTop);
    column->addLayout(row);
    _callHtml = QString("<b style=\"color:%1\">%2</b><span style=\"color:%3\">(%4)</span>")
                    .arg(color.name(), qText(call.op).toHtmlEscaped(), scheme.onSurface.name(),
                         qText(callArguments(call.args)).toHtmlEscaped());
    _callKey = qText("op-call " + n);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // The call is made the first time it is asked for.
    if (_call == nullptr) {
      _call = new QLabel(this);
      _call->setObjectName(_callKey);
      _call->setTextFormat(Qt::RichText);
      _call->setWordWrap(true);
      _call->setTextInteractionFlags(Qt::TextSelectableByMouse);
      _call->setFont(Ledger::mono(9.5));
      _call->setText(_callHtml);
      _call->hide();
      layout()->addWidget(_call);
    }
    const bool shown = _call->isHidden();
    _call->setVisible(shown);
    _icon->setToolTip(shown ? "Hide the call" : "Show the call");
  }

 private:
  QLabel* _icon = nullptr;
  QLabel* _call = nullptr;
  QString _callHtml;
  QString _callKey;
};

}  // namespace

std::string opsLabel(std::size_t pending) {
  if (pending == 0) return "OPERATIONS";
  return "OPERATIONS \u00b7 " + std::to_string(pending) + " \u00b7 actor: human";
}

std::string refusalText(const std::string& refusal, std::optional<std::size_t> failedAt) {
  return "Refused at operation " + std::to_string(failedAt ? *failedAt + 1 : 1) + ": " + refusal +
         "\nNothing was applied.";
}

std::string conflictText(const std::vector<std::string>& conflicts) {
  const std::string it = conflicts.size() == 1 ? "it" : "them";
  return "Changed in the app while you edited: " + joinedTexts(conflicts, ", ") +
         ". Revert to start from the app as it is now, or leave " + it + " as the app has " + it +
         ".";
}

std::optional<std::string> opsBodyText(const OpsPaneState& state) {
  if (!state.problems->empty()) return kProblemsBody;
  if (!state.pending->empty()) return std::nullopt;
  if (!state.status.empty()) return state.status;
  return state.dirty ? kSameModel : kEditHint;
}

std::string callArguments(const base::Json& args) {
  std::vector<std::string> parts;
  if (!args.is_object()) return {};
  for (const auto& [key, value] : args.items()) parts.push_back(key + ": " + argumentValue(value));
  return joinedTexts(parts, ", ");
}

OpsPane::OpsPane(QWidget* parent) : QScrollArea(parent) {
  setObjectName("outline-ops");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

void OpsPane::draw(const OpsPaneState& state) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* content = new QWidget(this);
  content->setObjectName("outline-ops-content");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);
  auto* label = new QLabel(qText(opsLabel(state.pending->size())), content);
  label->setObjectName("outline-ops-label");
  const TextStyle look = Ledger::label(scheme);
  label->setFont(look.font);
  tintText(label, look.color);
  column->addWidget(label);
  if (*state.refusal) {
    column->addWidget(
        box("outline-refusal", refusalText(**state.refusal, state.failedAt), scheme, content));
  }
  if (!state.conflicts->empty()) {
    column->addWidget(box("outline-conflicts", conflictText(*state.conflicts), scheme, content));
  }
  if (const std::optional<std::string> body = opsBodyText(state)) {
    auto* text = new QLabel(qText(*body), content);
    text->setObjectName("outline-ops-body");
    text->setWordWrap(true);
    text->setProperty("role", "muted");
    column->addWidget(text);
  } else {
    for (std::size_t i = 0; i < state.pending->size(); ++i) {
      if (i > 0) {
        auto* divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        tintText(divider, scheme.outlineVariant);
        column->addWidget(divider);
      }
      column->addWidget(opRow(state, i, content));
    }
  }
  column->addStretch(1);
  QWidget* old = takeWidget();
  setWidget(content);
  if (old != nullptr) old->deleteLater();
}

QWidget* OpsPane::opRow(const OpsPaneState& state, std::size_t position, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const OpCall& call = (*state.pending)[position];
  const std::string n = std::to_string(position + 1);
  auto* row = new QWidget(parent);
  row->setObjectName(qText("op " + n));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* number = new QLabel(qText(n), row);
  number->setFont(Ledger::mono(9.5));
  tintText(number, scheme.onSurfaceVariant);
  number->setFixedWidth(22);
  layout->addWidget(number, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  std::string sentence;
  try {
    sentence = describeOp(*state.model, call);
  } catch (const std::exception&) {
    sentence = call.op + "(" + callArguments(call.args) + ")";
  }
  column->addWidget(new OpLine(sentence, call, opColor(call, scheme), scheme, position + 1, row));
  const std::optional<std::vector<OpPreview>>& previews = *state.previews;
  if (previews && position < previews->size()) {
    const OpPreview& preview = (*previews)[position];
    auto* lines = new QWidget(row);
    lines->setObjectName(qText("op-said " + n));
    auto* saidColumn = new QVBoxLayout(lines);
    saidColumn->setContentsMargins(0, 0, 0, 0);
    saidColumn->setSpacing(2);
    for (const std::string& consent : preview.consents) {
      saidColumn->addWidget(
          said(QStyle::SP_MessageBoxWarning, "Asks first: " + consent, scheme.error, lines));
    }
    if (!preview.result.ok) {
      saidColumn->addWidget(said(QStyle::SP_BrowserStop, preview.result.text, scheme.error, lines));
    }
    for (const std::string& note : preview.result.notes) {
      saidColumn->addWidget(
          said(QStyle::SP_MessageBoxInformation, note, scheme.onSurfaceVariant, lines));
    }
    column->addWidget(lines);
  }
  layout->addLayout(column, 1);
  return row;
}

}  // namespace corvanta::detail
