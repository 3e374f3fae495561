/*
 * Shows one record, or a new one, as an editable form over the store. load fills a draft and keeps
 * an untouched copy beside it; set and setLines change the draft, mark the page dirty and run a
 * trial save for computed values and blocked steps. Saving sends only the differences between
 * draft and copy, merges in line rows that others added or removed, and loads again. While shown,
 * the page listens to the store and reloads at most once per event loop turn, but never over open
 * edits. createInline runs the same page in a dialog that answers with the new record's id.
 */
#include "corvanta_app/record_page.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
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

namespace corvanta {
namespace {

using base::Json;

QString pageText(const std::string& text) { return QString::fromStdString(text); }

// Fields whose values the store makes itself: never sent.
bool storeMade(const Field& field) {
  return field.type == FieldType::AutoNumber || field.type == FieldType::Status ||
         field.type == FieldType::Lines || field.type == FieldType::Formula;
}

// Blocks in a nested event loop until answered. Escape or closing the box counts as the reject
// button, so both answer false.
bool askByMessageBox(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Question, pageText(title), pageText(text), QMessageBox::NoButton,
                  parent);
  box.addButton("Keep", QMessageBox::RejectRole);
  QPushButton* yes = box.addButton("Delete", QMessageBox::AcceptRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

const Entity* entityNamed(Records& records, const std::string& name) {
  return records.model().entity(name);
}

// The draft of a record's value: a many link's list of ids, else toDraft.
Json draftOf(const Field& field, const RowData& row) {
  if (field.type == FieldType::Ref && field.many) {
    const auto ids = row.many.find(field.name);
    return ids == row.many.end() ? Json::array() : Json(ids->second);
  }
  return toDraft(field, row[field.name]);
}

// The stored row of that id among the rows, or null; `at` is where it
// was loaded unless rows were added or removed before it.
const Json* rowWithId(const Json& rows, const Json& id, std::size_t at) {
  if (!rows.is_array()) return nullptr;
  auto hasId = [&id](const Json& row) {
    if (!row.is_object()) return false;
    const auto found = row.find("id");
    return found != row.end() && *found == id;
  };
  // The old position is tried first, which settles an unshifted list with one comparison per row.
  // If row 0 of the ids 7, 8, 9 was removed, id 8 is now asked for at 0, where 7 stands, and the
  // scan finds it.
  if (at < rows.size() && hasId(rows[at])) return &rows[at];
  for (const Json& row : rows) {
    if (hasId(row)) return &row;
  }
  return nullptr;
}

// What a record page shown in a dialog asks of a shell: nothing it can do
// there but show messages.
class InlineActions final : public QObject, public ShellActions {
 public:
  InlineActions(QObject* parent, std::function<void(const std::string&)> message)
      : QObject(parent), _message(std::move(message)) {}
  void select(const std::string&) override {}
  void openRecord(const std::string&, std::optional<std::int64_t>) override {}
  void openAutomation(const std::string&, const std::string&) override {}
  void editInOutline(const std::string&, const std::string&) override {}
  void askAgent(const std::string&) override {}
  std::optional<std::pair<std::string, std::string>> takeReveal() override { return {}; }
  using ShellActions::showMessage;
  void showMessage(const std::string& text, base::Duration) override {
    if (_message) _message(text);
  }

 private:
  std::function<void(const std::string&)> _message;
};

}  // namespace

RecordPage::RecordPage(AppStore& store, ShellActions& actions, std::string entity,
                       std::optional<std::int64_t> id, RecordPageOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _actions(actions),
      _entity(std::move(entity)),
      _id(id),
      _options(std::move(options)),
      _context(_options.pickers) {
  _context.store = &_store;
  _context.platform = _options.platform;
  _context.message = [this](const std::string& text) { _actions.showMessage(text); };
  if (!_context.create) {
    _context.create = [this](QWidget* parent, const std::string& entity, const std::string& title,
                             std::function<void(std::optional<std::int64_t>)> done) {
      // A copy with `done` cleared, so that the nested page cannot answer this page's opener;
      // createInline installs its own answer. Messages from the nested form come back through this
      // page's shell actions.
      RecordPageOptions inner = _options;
      inner.done = nullptr;
      inner.pickers.message = _context.message;
      createInline(parent, _store, inner, entity, title, std::move(done));
    };
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Ctrl+S does what the Save (or Create) button does, while it can.
  auto* saveKey = new QShortcut(QKeySequence::Save, this);
  // The key works only while the focus is inside this page, so other pages in the same window do
  // not compete for it.
  saveKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(saveKey, &QShortcut::activated, this, [this] {
    if (_save != nullptr && _save->isEnabled()) _save->click();
  });
  // An inline form gets no Escape shortcut, which leaves the key to its QDialog: that rejects, and
  // createInline then answers without an id.
  if (!_options.inlineForm) {
    // Escape goes back as the back button does; with an edit open it
    // cancels the edit first, as editors do, and goes back the next time.
    // A drop-down or picker that is open takes its Escape itself.
    auto* escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escapeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escapeKey, &QShortcut::activated, this, [this] {
      if (_dirty) return load();
      _actions.select(_entity);
    });
  }
  load();
}

// If hideEvent has already dropped the listener, stopListening does not touch the store, which may
// no longer exist at this point.
RecordPage::~RecordPage() {
  stopListening();
  if (auto stop = std::exchange(_stopReading, nullptr)) stop();
}

void RecordPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event can come while the page still listens, as when a minimised window is restored; a
  // second listener would leave the first one registered for good.
  if (_listener) return;
  _listener = _store.listen([this] { reloadOnce(); });
  // What changed while the page was not shown.
  if (!_dirty && _store.changes() != _loadedAt) load();
}

void RecordPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A page taken off the shell's stack is deleted later, possibly after
  // the store is gone: it listens only while it is shown. A minimised
  // window keeps its pages listening.
  if (!event->spontaneous()) stopListening();
}

// Several notifications in one turn cost two loads at most: the first loads at once, and the later
// ones only set _loadOwed, which the timer of holdLoads settles with a single load on the next
// turn.
void RecordPage::reloadOnce() {
  if (_dirty) return;
  if (_loadedThisTurn) {
    _loadOwed = true;
    return;
  }
  load();
  holdLoads();
}

void RecordPage::holdLoads() {
  _loadedThisTurn = true;
  // While notifications keep coming (a chain of automations writing the
  // record), the page loads once a turn, on the event loop's own turn, and
  // not within the work that wrote.
  QTimer::singleShot(0, this, [this] {
    _loadedThisTurn = false;
    // The owed flag is cleared even when the load is skipped. A page hidden meanwhile catches up
    // in showEvent by comparing change counts, and a dirty one keeps its edits until load runs for
    // another reason. The timer has the page as its context, so it does not fire after the page is
    // destroyed.
    if (!std::exchange(_loadOwed, false) || !_listener || _dirty) return;
    load();
    holdLoads();
  });
}

void RecordPage::stopListening() {
  if (_listener) _store.unlisten(*_listener);
  _listener.reset();
}

void RecordPage::load() {
  // Noted before anything is read, so a change counted while loading leaves the numbers unequal
  // and showEvent loads again.
  _loadedAt = _store.changes();
  Records& records = _store.records();
  const Entity* entity = entityNamed(records, _entity);
  _gone = entity == nullptr;
  if (_gone) return present();
  Json draft = Json::object();
  Json lines = Json::object();
  Json stored = Json::object();
  const std::vector<const Entity*> lineEntities = records.model().linesOf(_entity);
  if (!_id) {
    const Json defaults = records.defaults(*entity);
    for (const Field& field : entity->fields) {
      draft[field.name] = toDraft(field, defaults.value(field.name, Json()));
    }
    const Field* title = entity->field(entity->title);
    // Only a plain text title takes the initial title; for other types the default stays.
    if (!_options.initialTitle.empty() && title != nullptr && title->type == FieldType::Text) {
      draft[title->name] = _options.initialTitle;
    }
    for (const Entity* line : lineEntities) lines[line->name] = Json::array();
  } else {
    const std::optional<RowData> row = records.get(_entity, *_id);
    if (!row) {
      // The record is gone: an empty form, the rest as it was.
      _draft = Json::object();
      _lines = Json::object();
      return present();
    }
    stored = row->values;
    for (const Field& field : entity->fields) draft[field.name] = draftOf(field, *row);
    for (const Entity* line : lineEntities) {
      const auto found = row->lines.find(line->name);
      if (found == row->lines.end()) continue;
      Json rows = Json::array();
      for (const RowData& lineRow : found->second) {
        // The id travels with each row, since typedLines and linesToSave match rows by it and not
        // by position.
        Json shown = Json{{"id", lineRow.id}};
        for (const Field& field : line->fields) shown[field.name] = draftOf(field, lineRow);
        rows.push_back(std::move(shown));
      }
      lines[line->name] = std::move(rows);
    }
  }
  // From here _draft and _lines are what the person edits, while _loaded and _loadedLines stay as
  // the baseline that changedValues and typedLines compare with. Both pairs must be set together,
  // or untouched fields would count as edits.
  _draft = draft;
  _filled.clear();
  _loaded = std::move(draft);
  _lines = lines;
  _loadedLines = std::move(lines);
  _stored = std::move(stored);
  _dirty = false;
  _error.reset();
  _problems.clear();
  // Runs before present, so that the preview and the blocked steps belong to the values just
  // loaded.
  recompute();
  present();
}

// Gives the values a save sends. For an existing record only fields whose draft differs from the
// loaded one are included, so a field someone else changed meanwhile is not overwritten with its
// old value. A new record sends each field the store does not make itself, defaults included.
Json RecordPage::changedValues() {
  Json values = Json::object();
  for (const Field& field : _store.records().entity(_entity).fields) {
    if (storeMade(field)) continue;
    const Json draft = _draft.value(field.name, Json());
    if (_id && draft == _loaded.value(field.name, Json())) continue;
    values[field.name] = typedValue(field, draft);
  }
  return values;
}

// Gives the line rows to send, by line entity. An entity whose rows are unchanged on an existing
// record is left out; otherwise each remaining row is listed, untouched ones by id alone. With
// rows 7, 8 and 9 loaded, editing the quantity of 8 and removing 9 gives [{id 7}, {id 8,
// quantity}]. A row without an id is new and sends each field it holds that the store does not
// make.
Json RecordPage::typedLines() {
  Json typed = Json::object();
  const AppModel& model = _store.records().model();
  const Json noRows = Json::array();
  for (const auto& [name, rows] : _lines.items()) {
    const Entity* line = model.entity(name);
    if (line == nullptr || !rows.is_array()) continue;
    const auto loaded = _loadedLines.find(name);
    const Json& loadedRows = loaded != _loadedLines.end() ? *loaded : noRows;
    if (_id && rows == loadedRows) continue;
    Json out = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Json& row = rows[i];
      Json sent = Json::object();
      const Json* before = nullptr;
      if (const auto id = row.find("id"); id != row.end()) {
        sent["id"] = *id;
        before = rowWithId(loadedRows, *id, i);
      }
      for (const Field& field : line->fields) {
        if (storeMade(field)) continue;
        const auto draft = row.find(field.name);
        if (draft == row.end()) continue;
        if (before != nullptr) {
          const auto was = before->find(field.name);
          // A field absent from the loaded row counts as null, so an empty draft for it is no
          // edit.
          if (was != before->end() ? *was == *draft : draft->is_null()) continue;
        }
        sent[field.name] = typedValue(field, *draft);
      }
      out.push_back(std::move(sent));
    }
    typed[name] = std::move(out);
  }
  return typed;
}

// Brings typedLines up to date with the rows stored now, because a sent list stands for the
// complete set of rows. Say 7, 8 and 9 were loaded, then 7 was removed and 10 added elsewhere
// while the person edited 8: [7, 8 edited, 9] becomes [8 edited, 9, 10]. Had the person removed 9,
// it would stay out, since it is among the loaded ids and so does not count as added.
Json RecordPage::linesToSave() {
  Json typed = typedLines();
  if (!_id || typed.empty()) return typed;
  const std::optional<RowData> now = _store.records().get(_entity, *_id);
  // A record gone meanwhile: the store refuses the save.
  if (!now) return typed;
  for (auto sent = typed.begin(); sent != typed.end(); ++sent) {
    std::set<std::int64_t> stored;
    const auto storedRows = now->lines.find(sent.key());
    if (storedRows != now->lines.end()) {
      for (const RowData& row : storedRows->second) stored.insert(row.id);
    }
    std::set<std::int64_t> loaded;
    for (const Json& row : _loadedLines.value(sent.key(), Json::array())) {
      if (row.is_object() && row.contains("id") && row["id"].is_number_integer()) {
        loaded.insert(row["id"].get<std::int64_t>());
      }
    }
    Json rows = Json::array();
    for (Json& row : sent.value()) {
      // A row removed meanwhile that the person left as it was stays
      // removed; an edited one is sent, and the store says it is gone.
      const bool idOnly = row.size() == 1 && row["id"].is_number_integer();
      if (idOnly && !stored.contains(row["id"].get<std::int64_t>())) continue;
      rows.push_back(std::move(row));
    }
    // Rows added meanwhile are kept, after the page's own.
    if (storedRows != now->lines.end()) {
      for (const RowData& row : storedRows->second) {
        if (!loaded.contains(row.id)) rows.push_back(Json{{"id", row.id}});
      }
    }
    sent.value() = std::move(rows);
  }
  return typed;
}

void RecordPage::recompute() {
  Records& records = _store.records();
  const Entity& entity = records.entity(_entity);
  // One formula field, on the record or on any of its line entities, is enough to set this.
  bool computes = false;
  for (const Field& field : entity.fields) computes = computes || field.type == FieldType::Formula;
  for (const Entity* line : records.model().linesOf(_entity)) {
    for (const Field& field : line->fields) {
      computes = computes || field.type == FieldType::Formula;
    }
  }
  // The trial saves get what a save would send: only the edited fields and
  // line rows, so they show the record as saving would leave it, and an
  // edit of one line does not write every other line again.
  const Json values = changedValues();
  const Json lines = typedLines();
  // One trial save answers both.
  DraftTrial trial = records.tryDraft(_entity, values, _id, lines, computes, _id.has_value());
  _preview = std::move(trial.row);
  _blocked = std::move(trial.blocked);
}

// Points into _preview, so the result holds only until the next recompute. Null means there is no
// preview or it has no rows for that line entity.
const std::vector<RowData>* RecordPage::computedLines(const std::string& lineEntity) const {
  if (!_preview) return nullptr;
  const auto rows = _preview->lines.find(lineEntity);
  return rows == _preview->lines.end() ? nullptr : &rows->second;
}

// Typing a value back to what was loaded does not clear the dirty mark; load does. Until then
// store notifications leave the page alone.
void RecordPage::set(const std::string& field, const Json& draft) {
  if (_gone) return;
  _draft[field] = draft;
  _filled.erase(field);
  _dirty = true;
  recompute();
  refresh();
}

// Replaces the entity's whole list, so the caller passes each row that should remain, with its id
// where it has one.
void RecordPage::setLines(const std::string& lineEntity, const Json& rows) {
  if (_gone) return;
  _lines[lineEntity] = rows;
  _dirty = true;
  recompute();
  refresh();
}

// Leaves the draft and the dirty mark alone, so the person can correct the named fields and save
// again; the next full load clears the message.
void RecordPage::refuse(const std::string& message, const std::vector<std::string>& fields) {
  _error = message;
  _problems = std::set<std::string>(fields.begin(), fields.end());
  refresh();
}

bool RecordPage::save() {
  if (_gone) return false;
  try {
    const std::int64_t id = _store.records().save(_entity, changedValues(), _id, linesToSave());
    // If this notice reaches the page's own listener, reloadOnce ignores it while the edits are
    // still marked dirty; the load below then reads the saved record.
    _store.changed();
    // Has to come before load, which would otherwise fill a just created record's form with
    // defaults again.
    _id = id;
    load();
  } catch (const RecordError& refusal) {
    refuse(refusal.what(), refusal.fields());
    return false;
  }
  if (_options.inlineForm && !_inlineDone) {
    // Marked before the call, so the opener hears of the first successful save only, even if
    // `done` leads back here or the form is saved again.
    _inlineDone = true;
    if (_options.done) _options.done(_id);
  }
  return true;
}

void RecordPage::transition(const std::string& name) {
  if (_gone || !_id) return;
  // Open edits are saved first, so the transition works on what the person sees. A refused save
  // has already shown its reason, and the transition is not tried; a refused transition leaves the
  // saved edits in place.
  if (_dirty && !save()) return;
  try {
    _store.records().transition(_entity, *_id, name);
    _store.changed();
    load();
  } catch (const RecordError& refusal) {
    refuse(refusal.what(), refusal.fields());
  }
}

void RecordPage::remove() {
  if (_gone || !_id) return;
  const Entity& entity = _store.records().entity(_entity);
  const std::string title = "Delete this " + detail::lowerText(detail::shownLabel(entity)) + "?";
  const std::string text = "Its lines go with it. This cannot be undone.";
  const bool yes =
      _options.confirm ? _options.confirm(title, text) : askByMessageBox(this, title, text);
  if (!yes) return;
  try {
    _store.records().remove(_entity, *_id);
  } catch (const RecordError& refusal) {
    refuse(refusal.what(), refusal.fields());
    return;
  }
  // Reached only after a completed removal; a refusal returned above with the page still open and
  // its reason shown.
  _store.changed();
  _actions.select(_entity);
}

void createInline(QWidget* parent, AppStore& store, const RecordPageOptions& options,
                  const std::string& entity, const std::string& title,
                  std::function<void(std::optional<std::int64_t>)> done) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("create-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->resize(640, 560);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(0, 0, 0, 0);
  auto* actions = new InlineActions(dialog, options.pickers.message);
  // Shared by the copies of `answer` held by the page and by the rejected handler. Closing with
  // Rejected emits rejected again and so calls `answer` a second time; the flag makes that call
  // return, and `done` runs once.
  auto answered = std::make_shared<bool>(false);
  auto answer = [dialog, answered, done = std::move(done)](std::optional<std::int64_t> id) {
    if (*answered) return;
    *answered = true;
    dialog->done(id ? QDialog::Accepted : QDialog::Rejected);
    if (done) done(id);
  };
  RecordPageOptions inner = options;
  inner.inlineForm = true;
  inner.initialTitle = title;
  inner.done = answer;
  column->addWidget(new RecordPage(store, *actions, entity, std::nullopt, inner, dialog));
  QObject::connect(dialog, &QDialog::rejected, dialog, [answer] { answer(std::nullopt); });
  // Returns without waiting: the caller gets the id, or nothing, later through `done`.
  dialog->open();
}

ShellPages withRecordPage(ShellPages pages, Platform* platform, RecordPageOptions options) {
  options.platform = platform;
  // The factory holds its own copy of the options, including the plain platform pointer, so the
  // platform must outlive the pages made here. No parent is passed, which leaves placing the page
  // to the caller.
  pages.record = [options](AppStore& store, ShellActions& actions, const std::string& entity,
                           std::optional<std::int64_t> id) -> QWidget* {
    return new RecordPage(store, actions, entity, id, options);
  };
  return pages;
}

}  // namespace corvanta
