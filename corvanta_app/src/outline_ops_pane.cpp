/*
 * Draws the pending operations of an outline edit as a column of numbered rows, under boxes for a
 * refusal and for conflicts. A draw refreshes the fixed labels, then either shows one body text
 * and puts the rows away, or matches the pending operations against the rows by position. A row
 * carries a text key of what it shows: an equal key keeps its widgets, while a differing one drops
 * that row and those after it, which are then built anew. Position in the row list and position in
 * the column layout have to stay in step, since new rows are inserted by index.
 */
#include "outline_ops_pane.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "corvanta_app/theme.h"
#include "corvanta_core/outline/describe_op.h"
#include "line_icons.h"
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
  // Starts from the widget's own palette, so the roles not set here keep their colours.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// Strings come out bare, without JSON quotes; numbers, booleans, null and objects come out as
// their JSON text. Lists recurse, and a nested list is flattened by the same separator: ["a",
// ["b", 3]] gives "a | b | 3".
std::string argumentValue(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return value.dump();
  std::vector<std::string> parts;
  for (const base::Json& item : value) parts.push_back(argumentValue(item));
  return joinedTexts(parts, " | ");
}

// Removal takes the error colour and renaming the tertiary one, or the secondary where the scheme
// sets no valid tertiary; other operations share the primary.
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
  // The colours are written into the sheet here, so a box keeps those of the scheme it was made
  // with. The constructor makes the two boxes once per pane, so the cost of a sheet is not paid
  // per row.
  label->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 8px 10px; "
                               "border-radius: 2px; }")
                           .arg(scheme.errorContainer.name(), scheme.onErrorContainer.name()));
  return label;
}

// One dry-run line: a small icon, then the text in small type.
QWidget* said(const QPixmap& icon, const std::string& text, const QColor& color, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* mark = new QLabel(row);
  mark->setPixmap(icon);
  // Aligned to the top, so the icon stays beside the first line when the text wraps.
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

}  // namespace

// The sentence of an operation; a click shows or hides its call.
class OpLine final : public QWidget {
 public:
  OpLine(const std::string& sentence, const OpCall& call, const QColor& color, const QPixmap& icon,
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
    _icon->setPixmap(icon);
    _icon->setToolTip("Show the call");
    row->addWidget(_icon, 0, Qt::AlignTop);
    column->addLayout(row);
    // The call is shown as rich text, so the operation and its arguments are escaped; a "<" in an
    // argument would otherwise be read as markup. One arg() call fills the four places in a single
    // pass, so a "%1" inside an argument stays as it is.
    _callHtml = QString("<b style=\"color:%1\">%2</b><span style=\"color:%3\">(%4)</span>")
                    .arg(color.name(), qText(call.op).toHtmlEscaped(), scheme.onSurface.name(),
                         qText(callArguments(call.args)).toHtmlEscaped());
    _callKey = qText("op-call " + n);
  }

 public:
  // Shows or hides the call (once it was made).
  void showCall(bool shown) {
    if (_call != nullptr) _call->setVisible(shown);
    _icon->setToolTip(shown ? "Hide the call" : "Show the call");
  }

 protected:
  // Toggles the call on a left-button release; other buttons get the default handling. The
  // sentence and icon labels leave mouse events unhandled, so a click on them arrives here too.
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
      // Hidden explicitly before it joins the layout, so the toggle below finds it hidden and the
      // first click shows it.
      _call->hide();
      layout()->addWidget(_call);
    }
    // isHidden() tells the label's own state, whereas isVisible() would also depend on the widgets
    // around it.
    showCall(_call->isHidden());
  }

 private:
  QLabel* _icon = nullptr;
  // Null until the first click on this line.
  QLabel* _call = nullptr;
  QString _callHtml;
  QString _callKey;
};

std::string opsLabel(std::size_t pending) {
  if (pending == 0) return "OPERATIONS";
  return "OPERATIONS \u00b7 " + std::to_string(pending) + " \u00b7 actor: human";
}

// The index counts from 0 and the text from 1: failedAt 2 reads "operation 3". Without an index
// the text names operation 1.
std::string refusalText(const std::string& refusal, std::optional<std::size_t> failedAt) {
  return "Refused at operation " + std::to_string(failedAt ? *failedAt + 1 : 1) + ": " + refusal +
         "\nNothing was applied.";
}

// The pronoun follows the count: one conflict gives "leave it as the app has it", two give "leave
// them as the app has them".
std::string conflictText(const std::vector<std::string>& conflicts) {
  const std::string it = conflicts.size() == 1 ? "it" : "them";
  return "Changed in the app while you edited: " + joinedTexts(conflicts, ", ") +
         ". Revert to start from the app as it is now, or leave " + it + " as the app has " + it +
         ".";
}

// The order decides which text wins. Problems come first, even with operations pending; then
// pending operations give no body, so the list shows; the status is reached only with nothing
// pending, and the two fixed hints only when the status is empty too.
std::optional<std::string> opsBodyText(const OpsPaneState& state) {
  if (!state.problems->empty()) return kProblemsBody;
  if (!state.pending->empty()) return std::nullopt;
  if (!state.status.empty()) return state.status;
  return state.dirty ? kSameModel : kEditHint;
}

// Arguments that are not a JSON object give an empty string. {"name": "A", "tags": ["x", "y"]}
// gives "name: A, tags: x | y".
std::string callArguments(const base::Json& args) {
  std::vector<std::string> parts;
  if (!args.is_object()) return {};
  for (const auto& [key, value] : args.items()) parts.push_back(key + ": " + argumentValue(value));
  return joinedTexts(parts, ", ");
}

OpsPane::OpsPane(QWidget* parent) : QScrollArea(parent) {
  setObjectName("outline-ops");
  // The content follows the pane's width, so the word-wrapped labels wrap to it.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* content = new QWidget(this);
  content->setObjectName("outline-ops-content");
  _column = new QVBoxLayout(content);
  _column->setContentsMargins(16, 12, 16, 12);
  _column->setSpacing(10);
  _label = new QLabel(content);
  _label->setObjectName("outline-ops-label");
  const TextStyle look = Ledger::label(scheme);
  _label->setFont(look.font);
  tintText(_label, look.color);
  _column->addWidget(_label);
  _refusal = box("outline-refusal", "", scheme, content);
  _conflicts = box("outline-conflicts", "", scheme, content);
  _body = new QLabel(content);
  _body->setObjectName("outline-ops-body");
  _body->setWordWrap(true);
  _body->setProperty("role", "muted");
  // These follow the label in the column, which puts the first row at index 4; drawRows counts on
  // that. They stay hidden until a draw has text for them.
  for (QLabel* part : {_refusal, _conflicts, _body}) {
    part->hide();
    _column->addWidget(part);
  }
  // Stays last, since rows are inserted before it; it takes up the spare height and keeps the rows
  // at the top.
  _column->addStretch(1);
  // The scroll area owns the content from here on, and drawRows gets it back through widget() as
  // the parent of new rows.
  setWidget(content);
}

namespace {

// No text hides the label and leaves its old text in place. Equal text is not set again, which
// spares the label a needless update.
void setShown(QLabel* label, const std::optional<std::string>& text) {
  if (text && label->text() != qText(*text)) label->setText(qText(*text));
  label->setVisible(text.has_value());
}

// A row's key: the call, the sentence and what the dry run said.
std::string rowKey(const OpsPaneState& state, std::size_t position, const std::string& sentence) {
  const OpCall& call = (*state.pending)[position];
  // Whatever opRow draws from the operation or its preview has to be part of this key; a change
  // missing from it would leave the old row on screen. The row's number is left out because keys
  // are compared only at the same position.
  std::string key = call.op + "\n" + call.args.dump() + "\n" + sentence;
  const std::optional<std::vector<OpPreview>>& previews = *state.previews;
  if (!previews || position >= previews->size()) return key;
  const OpPreview& preview = (*previews)[position];
  // Marks that a preview exists even when it has nothing to say, because opRow then adds a
  // container for its lines. The letters below keep a consent, an error and a note with the same
  // text apart.
  key += "\npreview";
  for (const std::string& consent : preview.consents) key += "\nc " + consent;
  if (!preview.result.ok) key += "\ne " + preview.result.text;
  for (const std::string& note : preview.result.notes) key += "\nn " + note;
  return key;
}

}  // namespace

// The state's pointers are followed without a null test, so the page sets them before a draw.
void OpsPane::draw(const OpsPaneState& state) {
  const std::string label = opsLabel(state.pending->size());
  if (_label->text() != qText(label)) _label->setText(qText(label));
  setShown(_refusal, *state.refusal ? std::optional(refusalText(**state.refusal, state.failedAt))
                                    : std::nullopt);
  setShown(_conflicts,
           state.conflicts->empty() ? std::nullopt : std::optional(conflictText(*state.conflicts)));
  const std::optional<std::string> body = opsBodyText(state);
  setShown(_body, body);
  // A body text replaces the list, so the rows are put away from the first one on. The label above
  // still counts the pending operations.
  if (body) return setAside(0);
  drawRows(state);
}

void OpsPane::drawRows(const OpsPaneState& state) {
  // The label, the refusal, the conflicts and the body come first.
  constexpr int kFirstRow = 4;
  for (std::size_t i = 0; i < state.pending->size(); ++i) {
    const OpCall& call = (*state.pending)[i];
    std::string sentence;
    try {
      // Made again on every draw, because the sentence depends on the model as well as on the
      // call. If describing throws, the row shows the call itself, as "op(key: value)".
      sentence = describeOp(*state.model, call);
    } catch (const std::exception&) {
      sentence = call.op + "(" + callArguments(call.args) + ")";
    }
    std::string key = rowKey(state, i, sentence);
    if (i < _rows.size() && _rows[i].key == key) {
      if (!_rows[i].aside) continue;
      // Set aside by an earlier draw and wanted again as it was: its call
      // starts hidden, as in a row made afresh.
      Row& row = _rows[i];
      // Gives the widgets back the names setAside took, so they can be found by name again once
      // the row shows.
      for (auto& [widget, name] : row.names) widget->setObjectName(name);
      row.names.clear();
      row.aside = false;
      row.line->showCall(false);
      row.widget->show();
      continue;
    }
    // The rows from here on show other operations now.
    dropRows(i);
    OpLine* line = nullptr;
    QWidget* row = opRow(state, i, sentence, widget(), line);
    // The list now holds exactly i rows, so this index falls right after them and before the
    // stretch: the third operation, i = 2, goes in at 6.
    _column->insertWidget(kFirstRow + static_cast<int>(i), row);
    _rows.push_back(Row{std::move(key), row, line, false, {}});
  }
  // Rows past the last pending operation are left over from an earlier, longer list.
  setAside(state.pending->size());
}

const QPixmap& OpsPane::icon(LineIcon which, const QColor& color, int size) {
  // The colour counts with its alpha, so the same hue at another opacity is a separate icon.
  auto key = std::make_tuple(static_cast<int>(which), color.rgba(), size);
  auto found = _icons.find(key);
  if (found == _icons.end())
    found = _icons.emplace(key, lineIcon(which, color, size).pixmap(size, size)).first;
  // Map entries do not move when others are added, so the reference stays valid through later
  // calls.
  return found->second;
}

// Takes rows off the end until `from` of them are left; with that many or fewer it does nothing.
void OpsPane::dropRows(std::size_t from) {
  while (_rows.size() > from) {
    QWidget* row = _rows.back().widget;
    _rows.pop_back();
    // Out of the pane at once, so that its keys are gone; deleted once the
    // events that may still name it have run.
    row->hide();
    // Losing its parent also takes the row out of the column layout, which keeps the insert index
    // in drawRows right.
    row->setParent(nullptr);
    row->deleteLater();
  }
}

void OpsPane::setAside(std::size_t from) {
  // A few rows past the shown ones stay, hidden and without their keys,
  // for the next draw that shows the same operations there again (an edit
  // taken back, a line unreadable for a keystroke): showing a row again
  // costs far less than making one.
  dropRows(from + kRowsAside);
  // With 12 rows and `from` 2, rows 10 and 11 are gone by now and rows 2 to 9 are hidden here.
  for (std::size_t i = from; i < _rows.size(); ++i) {
    Row& row = _rows[i];
    // A row already aside has its names stored and its widgets nameless, so there is nothing more
    // to take.
    if (row.aside) continue;
    row.aside = true;
    row.widget->hide();
    // The search goes through all levels below the row, so it also reaches a call label made by a
    // click.
    QList<QWidget*> named = row.widget->findChildren<QWidget*>();
    named.prepend(row.widget);
    for (QWidget* widget : named) {
      if (widget->objectName().isEmpty()) continue;
      row.names.emplace_back(widget, widget->objectName());
      widget->setObjectName(QString());
    }
  }
}

// Builds the widgets for one operation and hands its OpLine back through `line`, which drawRows
// stores to hide the call when the row returns.
QWidget* OpsPane::opRow(const OpsPaneState& state, std::size_t position,
                        const std::string& sentence, QWidget* parent, OpLine*& line) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const OpCall& call = (*state.pending)[position];
  const std::string n = std::to_string(position + 1);
  auto* frame = new QWidget(parent);
  auto* stack = new QVBoxLayout(frame);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  // The divider belongs to the row below it, so it is hidden and deleted with that row; the first
  // row has none.
  if (position > 0) {
    auto* divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    tintText(divider, scheme.outlineVariant);
    stack->addWidget(divider);
  }
  auto* row = new QWidget(frame);
  row->setObjectName(qText("op " + n));
  stack->addWidget(row);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* number = new QLabel(qText(n), row);
  number->setFont(Ledger::mono(9.5));
  tintText(number, scheme.onSurfaceVariant);
  // A fixed width lines the sentences up across rows, whatever the number's digits.
  number->setFixedWidth(22);
  layout->addWidget(number, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  line = new OpLine(sentence, call, opColor(call, scheme),
                    icon(LineIcon::Info, scheme.onSurfaceVariant, 14), scheme, position + 1, row);
  column->addWidget(line);
  const std::optional<std::vector<OpPreview>>& previews = *state.previews;
  // Previews may be absent or fewer than the operations; a row without one shows just its
  // sentence. rowKey makes the same test, and the two have to agree.
  if (previews && position < previews->size()) {
    const OpPreview& preview = (*previews)[position];
    auto* lines = new QWidget(row);
    lines->setObjectName(qText("op-said " + n));
    auto* saidColumn = new QVBoxLayout(lines);
    saidColumn->setContentsMargins(0, 0, 0, 0);
    saidColumn->setSpacing(2);
    for (const std::string& consent : preview.consents) {
      saidColumn->addWidget(said(icon(LineIcon::Question, scheme.error, 12),
                                 "Asks first: " + consent, scheme.error, lines));
    }
    // The result's text is shown only for a failed dry run, between the consents and the notes.
    if (!preview.result.ok) {
      saidColumn->addWidget(
          said(icon(LineIcon::Error, scheme.error, 12), preview.result.text, scheme.error, lines));
    }
    for (const std::string& note : preview.result.notes) {
      saidColumn->addWidget(said(icon(LineIcon::Info, scheme.onSurfaceVariant, 12), note,
                                 scheme.onSurfaceVariant, lines));
    }
    column->addWidget(lines);
  }
  layout->addLayout(column, 1);
  return frame;
}

}  // namespace corvanta::detail
