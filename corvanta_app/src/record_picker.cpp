// The record picker: a dialog that searches an entity's titles as it is
// typed in (the keystrokes that arrive before the search has run are taken
// together), answers the chosen record's id, and can create a record on the
// spot from what was typed.

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "cell_parts.h"
#include "click_tail.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_app/theme.h"
#include "keystroke_batch.h"
#include "line_icons.h"

namespace corvanta {
namespace {

using Answer = std::function<void(std::optional<std::int64_t>)>;

class PickDialog final : public QDialog {
 public:
  PickDialog(QWidget* parent, const FieldContext& context, const Entity& entity, Answer done)
      : QDialog(parent), _context(context), _entity(entity.name), _done(std::move(done)) {
    setObjectName("pick-dialog");
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string label = detail::lowerText(detail::shownLabel(entity));
    setWindowTitle(QString::fromStdString("Choose a " + label));
    setFixedSize(420, 400);
    const ColorScheme& scheme = Ledger::schemeOf(*this);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName("pick-title");
    title->setProperty("role", "title");
    column->addWidget(title);
    _search = new QLineEdit(this);
    _search->setObjectName("pick-search");
    _search->addAction(detail::lineIcon(detail::LineIcon::Search, scheme.onSurfaceVariant),
                       QLineEdit::LeadingPosition);
    column->addWidget(_search);
    _list = new QListWidget(this);
    _list->setObjectName("pick-list");
    column->addWidget(_list, 1);
    _none = new QLabel("Nothing found", this);
    _none->setObjectName("pick-none");
    _none->setProperty("role", "muted");
    _none->setAlignment(Qt::AlignCenter);
    column->addWidget(_none, 1);
    auto* buttons = new QHBoxLayout;
    if (_context.create) {
      auto* create = new QPushButton(QString::fromStdString("New " + label), this);
      create->setObjectName("pick-new");
      create->setIcon(detail::lineIcon(detail::LineIcon::Add, scheme.onSurface));
      connect(create, &QPushButton::clicked, this, [this] { createOne(); });
      buttons->addWidget(create);
    }
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("pick-cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    _pending = detail::keystrokeBatch(this, [this] { redraw(); });
    connect(_search, &QLineEdit::textChanged, _pending, qOverload<>(&QTimer::start));
    connect(_search, &QLineEdit::returnPressed, this, [this] {
      // Enter answers for what was typed, even before its search ran.
      if (_pending->isActive()) redraw();
      if (_choices.size() == 1) finish(_choices.front().first);
    });
    connect(_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { finish(item->data(Qt::UserRole).toLongLong()); });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
      detail::swallowClickTail();
      finish(item->data(Qt::UserRole).toLongLong());
    });
    redraw();
    _search->setFocus();
  }

 protected:
  void reject() override { finish(std::nullopt); }

 private:
  void redraw() {
    _pending->stop();
    try {
      _choices = _context.store->records().pick(_entity, _search->text().toStdString());
    } catch (const RecordError&) {
      _choices.clear();
    }
    _list->clear();
    for (const auto& [id, title] : _choices) {
      auto* item = new QListWidgetItem(QString::fromStdString(title), _list);
      item->setData(Qt::UserRole, QVariant::fromValue(id));
    }
    _list->setVisible(!_choices.empty());
    _none->setVisible(_choices.empty());
  }

  void createOne() {
    QPointer<PickDialog> alive(this);
    _context.create(this, _entity, _search->text().toStdString(),
                    [alive](std::optional<std::int64_t> id) {
                      if (alive && id) alive->finish(id);
                    });
  }

  void finish(std::optional<std::int64_t> id) {
    if (_finished) return;
    _finished = true;
    Answer done = std::move(_done);
    QDialog::done(id ? Accepted : Rejected);
    if (done) done(id);
  }

  const FieldContext& _context;
  std::string _entity;
  Answer _done;
  bool _finished = false;
  QLineEdit* _search;
  QListWidget* _list;
  QTimer* _pending;
  QLabel* _none;
  std::vector<std::pair<std::int64_t, std::string>> _choices;
};

}  // namespace

void pickRecord(QWidget* parent, const FieldContext& context, const std::string& entity,
                std::function<void(std::optional<std::int64_t>)> done) {
  const Entity* shown = context.store->model().entity(entity);
  if (shown == nullptr) return done(std::nullopt);
  auto* dialog = new PickDialog(parent, context, *shown, std::move(done));
  dialog->open();
}

}  // namespace corvanta
