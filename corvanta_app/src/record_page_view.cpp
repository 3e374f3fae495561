/*
 * Turns the page's state (stored record, draft, lines, blocked transitions, error) into widgets.
 * present() compares the shape the widgets were built for with the current one, then either
 * rebuilds the content or touches up the header and the related lists; both paths end in
 * refresh(), which writes the values in. Building fills maps of editors, grids and transition
 * buttons that refresh() walks later, so each map has to be emptied when its widgets are replaced.
 * Edits travel the other way, through callbacks into set(), setLines(), transition() and save().
 */
#include "corvanta_app/record_page.h"

#include <QtCore/QPointer>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <utility>

#include "cell_parts.h"
#include "corvanta_app/discussion.h"
#include "corvanta_app/lines_grid.h"
#include "corvanta_app/related_lists.h"
#include "corvanta_app/status_stepper.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "line_icons.h"
#include "record_form.h"

// How a record page is drawn: built whole for a new shape (another model,
// a record newly stored, an entity gone), else updated in place.

namespace corvanta {
namespace {

using base::Json;

QString viewText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Only whether an id exists counts, not which one: storing a new record turns the middle value
// from false to true, so the next present() rebuilds.
RecordPage::Shape RecordPage::shape() const {
  return Shape{_store.modelVersion(), _id.has_value(), _gone};
}

void RecordPage::present() {
  if (_content == nullptr || _builtAs != shape()) {
    build();
    return refresh();
  }
  // A page whose entity is gone has no header or title to update. A fresh build skips this step,
  // since it has just made both parts from the current state.
  if (!_gone) {
    updateHeader();
    if (_related != nullptr) _related->reload();
  }
  refresh();
}

// A stored record is titled from _stored, not from the draft, so unsaved typing leaves the heading
// alone.
std::string RecordPage::headingText() const {
  const Entity& entity = _store.records().entity(_entity);
  if (!_id) return "New " + detail::lowerText(detail::shownLabel(entity));
  return _store.records().titleOf(entity, _stored);
}

// Null stands for an entity without a status field, for a record not stored yet and for a stored
// record without a status value. updateHeader() compares the result with _headerState to decide
// whether the header can stay.
Json RecordPage::headerState() const {
  const Field* status = _store.records().statusField(_store.records().entity(_entity));
  return status != nullptr && _id ? _stored.value(status->name, Json()) : Json();
}

void RecordPage::updateHeader() {
  if (headerState() == _headerState) {
    const QString heading = viewText(headingText());
    if (_title->text() != heading) _title->setText(heading);
    return;
  }
  // Another state has another stepper and other transitions: the header
  // alone is made again, and a button that had the focus passes it to its
  // namesake.
  QWidget* focused = QApplication::focusWidget();
  // Taken before the old header goes. The object name is the key because the widget itself is
  // replaced: focus on "record-save" lands on the new "record-save", while a transition no longer
  // offered has no namesake and the focus is not set.
  const QString focusedKey =
      focused != nullptr && _header->isAncestorOf(focused) ? focused->objectName() : QString();
  // makeHeader() runs before the exchange and repoints _title, _save and _transitions, so none of
  // them refers to the old header once it is dropped.
  QWidget* old = std::exchange(_header, makeHeader());
  // replaceWidget() hands back the old layout item, which the caller owns; deleting it frees the
  // item, not the widget.
  delete _content->layout()->replaceWidget(old, _header);
  old->setParent(nullptr);
  // Deferred, so a click handler of one of the old buttons that is still running does not return
  // into a destroyed object.
  old->deleteLater();
  if (focusedKey.isEmpty()) return;
  if (auto* namesake = _header->findChild<QWidget*>(focusedKey)) namesake->setFocus();
}

void RecordPage::build() {
  // The discussion outlives the content, and so does the person's place in
  // its note. It moves from the old content to the new one in one step: a
  // move restyles every line it shows.
  QPointer<QWidget> typing;
  // Reparenting and hiding lose the focus, so the focused widget is remembered here and given it
  // back at the end, unless it was destroyed meanwhile.
  if (_discussion != nullptr && _discussion->isAncestorOf(QApplication::focusWidget())) {
    typing = QApplication::focusWidget();
  }
  QWidget* old = std::exchange(_content, nullptr);
  if (old != nullptr) layout()->removeWidget(old);
  buildContent();
  if (old != nullptr) {
    // True only if the new content did not claim the discussion, as on the page of a gone entity.
    // It is then parked, hidden, under the page itself, or it would be deleted along with the old
    // content.
    if (_discussion != nullptr && old->isAncestorOf(_discussion)) {
      _discussion->hide();
      _discussion->setParent(this);
    }
    old->setParent(nullptr);
    old->deleteLater();
  }
  if (!typing.isNull()) typing->setFocus();
}

void RecordPage::buildContent() {
  // These raw pointers refer to children of the content being replaced. The ones not set again
  // below stay null, and present() and refresh() test for that.
  _editors.clear();
  _grids.clear();
  _transitions.clear();
  _save = nullptr;
  _fill = nullptr;
  _errorBand = nullptr;
  _header = nullptr;
  _title = nullptr;
  _related = nullptr;
  _builtAs = shape();
  _content = new QWidget(this);
  layout()->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (_gone) {
    auto* gone = new QLabel("This entity is gone", _content);
    gone->setObjectName("record-gone");
    gone->setAlignment(Qt::AlignCenter);
    column->addWidget(gone);
    return;
  }
  _header = makeHeader();
  column->addWidget(_header);
  _errorBand = new QLabel(_content);
  _errorBand->setObjectName("record-error");
  _errorBand->setProperty("role", "band");
  _errorBand->setWordWrap(true);
  column->addWidget(_errorBand);
  auto* divider = new QFrame(_content);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(
      QString("background: %1; border: none;").arg(Ledger::schemeOf(*this).outlineVariant.name()));
  column->addWidget(divider);
  buildBody(column);
}

// Needs _content as the parent and leaves placing the box to the caller. Besides returning the
// box, it resets the members that point into the header.
QWidget* RecordPage::makeHeader() {
  // Needed here as well as in buildContent(), because updateHeader() comes straight here and
  // refresh() would otherwise touch buttons of the discarded header.
  _transitions.clear();
  _fill = nullptr;
  Records& records = _store.records();
  const Entity& entity = records.entity(_entity);
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* box = new QWidget(_content);
  box->setObjectName("record-header");
  auto* header = new QHBoxLayout(box);
  header->setContentsMargins(24, 16, 24, 12);
  header->setSpacing(8);
  if (!_options.inlineForm) {
    auto* back = new QToolButton(box);
    back->setObjectName("record-back");
    back->setIcon(detail::lineIcon(detail::LineIcon::Back, scheme.onSurface, 18));
    back->setAutoRaise(true);
    back->setToolTip(viewText("Back to " + detail::lowerText(detail::shownPlural(entity))));
    connect(back, &QToolButton::clicked, this, [this] { _actions.select(_entity); });
    header->addWidget(back, 0, Qt::AlignTop);
  }
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  _title = new QLabel(viewText(headingText()), box);
  _title->setObjectName("record-title");
  _title->setProperty("role", "headline");
  titles->addWidget(_title);
  const Field* status = records.statusField(entity);
  const Json state = headerState();
  // A stored status "open" gives "open"; null or any value that is not a string gives no state,
  // and the stepper and transitionsFrom() are passed that.
  const std::optional<std::string> from =
      state.is_string() ? std::optional(state.get<std::string>()) : std::nullopt;
  if (_id && status != nullptr && entity.states && !entity.states->order.empty()) {
    titles->addWidget(new StatusStepper(*entity.states, from, box));
  }
  header->addLayout(titles, 1);
  if (_id && status != nullptr && entity.states) {
    for (const Transition* move : records.transitionsFrom(entity, from)) {
      auto* button = new QPushButton(viewText(titleCase(move->name)), box);
      button->setObjectName(viewText("transition " + move->name));
      // The name is copied into the handler, which therefore does not depend on the Transition
      // staying alive.
      connect(button, &QPushButton::clicked, this, [this, name = move->name] { transition(name); });
      _transitions[move->name] = button;
      header->addWidget(button, 0, Qt::AlignTop);
    }
  }
  if (!_id) addFillButton(header);
  if (_id && !_options.inlineForm) {
    auto* remove = new QToolButton(box);
    remove->setObjectName("record-delete");
    remove->setToolTip("Delete");
    remove->setAutoRaise(true);
    remove->setIcon(detail::lineIcon(detail::LineIcon::Delete, scheme.onSurface, 18));
    connect(remove, &QToolButton::clicked, this, [this] { this->remove(); });
    header->addWidget(remove, 0, Qt::AlignTop);
  }
  if (_options.inlineForm) {
    auto* cancel = new QPushButton("Cancel", box);
    cancel->setObjectName("record-cancel");
    connect(cancel, &QPushButton::clicked, this, [this] {
      if (_inlineDone) return;
      // Set before the callback runs, so a second click, or one arriving during the callback, does
      // not report twice.
      _inlineDone = true;
      if (_options.done) _options.done(std::nullopt);
    });
    header->addWidget(cancel, 0, Qt::AlignTop);
  }
  _save = new QPushButton(_id ? "Save" : "Create", box);
  _save->setObjectName("record-save");
  _save->setProperty("filled", true);
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  _save->setToolTip(QString("%1 (%2)").arg(
      _save->text(), QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
  header->addWidget(_save, 0, Qt::AlignTop);
  // Records what this header was drawn for, the value the next updateHeader() compares against.
  _headerState = state;
  return box;
}

void RecordPage::buildBody(QVBoxLayout* column) {
  Records& records = _store.records();
  const Entity& entity = records.entity(_entity);
  auto* scroll = new QScrollArea(_content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* stack = new QVBoxLayout(body);
  stack->setContentsMargins(24, 16, 24, 24);
  stack->setSpacing(16);
  auto* form = new detail::RecordForm(body);
  bool first = !_id;
  for (const Field* field : records.formFields(entity)) {
    // The status is shown in the header and lines get grids below, so neither has an entry in
    // _editors and refresh() passes over them.
    if (field->type == FieldType::Status || field->type == FieldType::Lines) continue;
    EditorLook look;
    look.firstFocus = first && field->type != FieldType::AutoNumber;
    first = false;
    const std::string name = field->name;
    auto* editor = new FieldEditor(
        _context, *field, _draft.value(name, Json()),
        [this, name](const Json& draft) { set(name, draft); }, look, form);
    _editors[name] = editor;
    form->add(editor, field->type == FieldType::LongText);
  }
  stack->addWidget(form);
  for (const Entity* line : records.model().linesOf(_entity)) {
    const std::string name = line->name;
    auto* grid = new LinesGrid(
        _context, *line, _lines.value(name, Json::array()), computedLines(name),
        [this, name](const Json& rows) { setLines(name, rows); }, body);
    _grids[name] = grid;
    stack->addWidget(grid);
  }
  if (_id) {
    // Without any pair _related stays null, and present() then has nothing to reload.
    RelatedLists::Pairs pairs;
    for (const auto& [other, field] : records.relatedLists(entity)) {
      pairs.emplace_back(other->name, field->name);
    }
    if (!pairs.empty()) {
      _related = new RelatedLists(
          _store, _entity, *_id, std::move(pairs),
          [this](const std::string& other, std::int64_t id) { _actions.openRecord(other, id); },
          body);
      stack->addWidget(_related);
    }
  }
  // The id check also guards discussionIn(), which dereferences _id.
  if (_id && !_options.inlineForm && entity.kind != EntityKind::Line) {
    stack->addWidget(discussionIn(body));
  }
  stack->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
}

// Creates the discussion on first use and afterwards moves that same widget into the new body,
// which keeps what is typed in it. The caller adds it to the layout.
QWidget* RecordPage::discussionIn(QWidget* body) {
  if (_discussion == nullptr) {
    AutomationUiOptions options = _options.discussion;
    if (!options.message) options.message = _context.message;
    _discussion = new RecordDiscussion(_store, _entity, *_id, std::move(options), body);
    return _discussion;
  }
  _discussion->setParent(body);
  // setParent() hides a widget, so it has to be shown again.
  _discussion->show();
  return _discussion;
}

void RecordPage::refresh() {
  // _save is null until a header has been built, so it stands for the other widgets used below.
  if (_gone || _save == nullptr) return;
  const Entity& entity = _store.records().entity(_entity);
  for (const Field& field : entity.fields) {
    const auto editor = _editors.find(field.name);
    if (editor == _editors.end()) continue;
    if (field.type == FieldType::Formula) {
      // Formula values are not taken from the draft: with 30 in the preview and 20 stored the
      // editor shows 30, and without a preview it shows 20.
      const Json& source = _preview ? _preview->values : _stored;
      editor->second->setValue(source.value(field.name, Json()));
    } else {
      editor->second->setValue(_draft.value(field.name, Json()));
    }
    // Passing no error clears the mark left by an earlier refresh.
    editor->second->setError(
        _problems.count(field.name) != 0 ? std::optional<std::string>("Required") : std::nullopt);
  }
  for (const auto& [name, grid] : _grids) {
    grid->setRows(_lines.value(name, Json::array()), computedLines(name));
  }
  for (const auto& [name, button] : _transitions) {
    // An entry in _blocked disables the button and supplies the reason as its tooltip; without
    // one, the empty string removes an earlier reason.
    const auto blocked = _blocked.find(name);
    button->setEnabled(blocked == _blocked.end());
    button->setToolTip(blocked == _blocked.end() ? QString() : viewText(blocked->second));
  }
  refreshFill();
  // A new record can be created untouched, while a stored one needs a change before it can be
  // saved.
  _save->setEnabled(!_id || _dirty);
  _errorBand->setText(viewText(_error.value_or("")));
  _errorBand->setVisible(_error.has_value());
}

}  // namespace corvanta
