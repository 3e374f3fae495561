#include "corvanta_app/record_page.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "corvanta_app/field_controls.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"

namespace corvanta {
namespace {

using base::Json;

QString pageText(const std::string& text) { return QString::fromStdString(text); }

std::string lowerText(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

// Fields whose values the store makes itself: never sent.
bool storeMade(const Field& field) {
  return field.type == FieldType::AutoNumber || field.type == FieldType::Status ||
         field.type == FieldType::Lines || field.type == FieldType::Formula;
}

bool askByMessageBox(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Question, pageText(title), pageText(text), QMessageBox::NoButton,
                  parent);
  box.addButton("Keep", QMessageBox::RejectRole);
  QPushButton* yes = box.addButton("Delete", QMessageBox::AcceptRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace

RecordPage::RecordPage(AppStore& store, ShellActions& actions, std::string entity,
                       std::optional<std::int64_t> id, RecordPageOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _actions(actions),
      _entity(std::move(entity)),
      _id(id),
      _options(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  load();
  _listener = _store.listen([this] {
    if (!_dirty) load();
  });
}

RecordPage::~RecordPage() {
  if (_listener) _store.unlisten(*_listener);
}

void RecordPage::load() {
  Records& records = _store.records();
  const Entity* entity = nullptr;
  try {
    entity = &records.entity(_entity);
  } catch (const RecordError&) {
  }
  _gone = entity == nullptr;
  if (_gone) return build();
  Json draft = Json::object();
  Json stored = Json::object();
  if (!_id) {
    const Json defaults = records.defaults(*entity);
    for (const Field& field : entity->fields) {
      draft[field.name] = toDraft(
          field, defaults.contains(field.name) ? defaults[field.name] : Json(), records.zone());
    }
  } else {
    const std::optional<RowData> row = records.get(_entity, *_id);
    if (!row) return;
    stored = row->values;
    for (const Field& field : entity->fields) {
      if (field.type == FieldType::Ref && field.many) {
        const auto ids = row->many.find(field.name);
        draft[field.name] = ids == row->many.end() ? Json::array() : Json(ids->second);
      } else {
        draft[field.name] = toDraft(field, (*row)[field.name], records.zone());
      }
    }
  }
  _draft = draft;
  _loaded = std::move(draft);
  _stored = std::move(stored);
  _dirty = false;
  _error.reset();
  _problems.clear();
  build();
  recompute();
  refresh();
}

Json RecordPage::allValues() {
  Json values = Json::object();
  for (const Field& field : _store.records().entity(_entity).fields) {
    if (storeMade(field)) continue;
    values[field.name] = typedValue(field, _draft.value(field.name, Json()));
  }
  return values;
}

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

void RecordPage::recompute() {
  Records& records = _store.records();
  const Entity& entity = records.entity(_entity);
  bool computes = false;
  for (const Field& field : entity.fields) computes = computes || field.type == FieldType::Formula;
  const Json values = allValues();
  _preview.reset();
  if (computes) {
    if (std::optional<RowData> row = records.preview(_entity, values, _id)) {
      _preview = std::move(row->values);
    }
  }
  _blocked.clear();
  if (_id) _blocked = records.blockedTransitions(_entity, *_id, Json::object(), values);
}

void RecordPage::build() {
  if (_content != nullptr) {
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  _editors.clear();
  _transitions.clear();
  _save = nullptr;
  _errorBand = nullptr;
  _content = new QWidget(this);
  layout()->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(24, 16, 24, 16);
  if (_gone) {
    auto* gone = new QLabel("This entity is gone", _content);
    gone->setObjectName("record-gone");
    gone->setAlignment(Qt::AlignCenter);
    column->addWidget(gone);
    return;
  }
  Records& records = _store.records();
  const Entity& entity = records.entity(_entity);
  const std::string label = entity.label.value_or(titleCase(entity.name));
  const std::string plural = entity.plural.value_or(titleCase(corvanta::plural(entity.name)));

  auto* header = new QHBoxLayout();
  auto* back = new QPushButton("←", _content);
  back->setObjectName("record-back");
  back->setToolTip(pageText("Back to " + lowerText(plural)));
  connect(back, &QPushButton::clicked, this, [this] { _actions.select(_entity); });
  header->addWidget(back);
  auto* title = new QLabel(
      pageText(_id ? records.titleOf(entity, _stored) : "New " + lowerText(label)), _content);
  title->setObjectName("record-title");
  title->setProperty("role", "title");
  header->addWidget(title, 1);
  if (_id) {
    if (const Field* status = records.statusField(entity)) {
      const Json state = _stored.value(status->name, Json());
      const std::optional<std::string> from =
          state.is_string() ? std::optional(state.get<std::string>()) : std::nullopt;
      for (const Transition* move : records.transitionsFrom(entity, from)) {
        auto* button = new QPushButton(pageText(titleCase(move->name)), _content);
        button->setObjectName(pageText("transition " + move->name));
        const std::string name = move->name;
        connect(button, &QPushButton::clicked, this, [this, name] { transition(name); });
        _transitions[name] = button;
        header->addWidget(button);
      }
    }
    auto* remove = new QPushButton("Delete", _content);
    remove->setObjectName("record-delete");
    remove->setToolTip("Delete");
    connect(remove, &QPushButton::clicked, this, [this] { this->remove(); });
    header->addWidget(remove);
  }
  _save = new QPushButton(_id ? "Save" : "Create", _content);
  _save->setObjectName("record-save");
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  header->addWidget(_save);
  column->addLayout(header);

  _errorBand = new QLabel(_content);
  _errorBand->setObjectName("record-error");
  _errorBand->setProperty("role", "error");
  _errorBand->setWordWrap(true);
  column->addWidget(_errorBand);

  auto* scroll = new QScrollArea(_content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* form = new QGridLayout(body);
  form->setHorizontalSpacing(16);
  int row = 0;
  int col = 0;
  for (const Field* field : records.formFields(entity)) {
    if (field->type == FieldType::Status || field->type == FieldType::Lines) continue;
    FieldEditor::Choices choices;
    if (field->type == FieldType::Ref && !field->many && field->target) {
      try {
        choices = records.pick(*field->target, "");
      } catch (const RecordError&) {
      }
    }
    const std::string name = field->name;
    auto* editor = new FieldEditor(
        *field, _draft.value(name, Json()), [this, name](const Json& draft) { set(name, draft); },
        std::move(choices), body);
    _editors[name] = editor;
    const bool wide = field->type == FieldType::LongText;
    if (wide && col == 1) ++row, col = 0;
    form->addWidget(editor, row, col, 1, wide ? 2 : 1);
    if (wide || col == 1) {
      ++row;
      col = 0;
    } else {
      col = 1;
    }
  }
  form->setRowStretch(row + 1, 1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
}

void RecordPage::refresh() {
  if (_gone || _save == nullptr) return;
  const Entity& entity = _store.records().entity(_entity);
  for (const Field& field : entity.fields) {
    const auto editor = _editors.find(field.name);
    if (editor == _editors.end()) continue;
    if (field.type == FieldType::Formula) {
      const Json& source = _preview ? *_preview : _stored;
      editor->second->setValue(source.value(field.name, Json()));
    }
    editor->second->setError(
        _problems.count(field.name) != 0 ? std::optional<std::string>("Required") : std::nullopt);
  }
  for (const auto& [name, button] : _transitions) {
    const auto blocked = _blocked.find(name);
    button->setEnabled(blocked == _blocked.end());
    button->setToolTip(blocked == _blocked.end() ? QString() : pageText(blocked->second));
  }
  _save->setEnabled(!_id || _dirty);
  _errorBand->setText(pageText(_error.value_or("")));
  _errorBand->setVisible(_error.has_value());
}

void RecordPage::set(const std::string& field, const Json& draft) {
  if (_gone) return;
  _draft[field] = draft;
  _dirty = true;
  if (const auto editor = _editors.find(field); editor != _editors.end()) {
    editor->second->setValue(draft);
  }
  recompute();
  refresh();
}

void RecordPage::refuse(const std::string& message, const std::vector<std::string>& fields) {
  _error = message;
  _problems = std::set<std::string>(fields.begin(), fields.end());
  refresh();
}

bool RecordPage::save() {
  if (_gone) return false;
  try {
    const std::int64_t id = _store.records().save(_entity, changedValues(), _id);
    _store.changed();
    _id = id;
    load();
    return true;
  } catch (const RecordError& refusal) {
    refuse(refusal.what(), refusal.fields());
    return false;
  }
}

void RecordPage::transition(const std::string& name) {
  if (_gone || !_id) return;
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
  const std::string title =
      "Delete this " + lowerText(entity.label.value_or(titleCase(entity.name))) + "?";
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
  _store.changed();
  _actions.select(_entity);
}

ShellPages withRecordPage(ShellPages pages, RecordPageOptions options) {
  pages.record = [options](AppStore& store, ShellActions& actions, const std::string& entity,
                           std::optional<std::int64_t> id) -> QWidget* {
    return new RecordPage(store, actions, entity, id, options);
  };
  return pages;
}

}  // namespace corvanta
