// The record picker: a dialog that searches an entity's titles as it is
// typed in (the keystrokes that arrive before the search has run are taken
// together), answers the chosen record's id, and can create a record on the
// spot from what was typed. Each choice shows the record's title and, in
// the muted colour, the detail that tells records of one title apart. The
// search reads off the GUI thread: the earlier choices stay until the
// newest text's answer comes.

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <utility>

#include "cell_parts.h"
#include "click_tail.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_app/theme.h"
#include "keystroke_batch.h"
#include "line_icons.h"
#include "read_slot.h"

namespace corvanta {
namespace {

using Answer = std::function<void(std::optional<std::int64_t>)>;

// A choice's detail, drawn at the right end of its line.
constexpr int kDetailRole = Qt::UserRole + 1;

// Draws a choice as its title, cut where needed, and its detail at the
// right in the muted colour.
class ChoiceDelegate final : public QStyledItemDelegate {
 public:
  ChoiceDelegate(QColor muted, QObject* parent) : QStyledItemDelegate(parent), _muted(muted) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString detail = index.data(kDetailRole).toString();
    const QRect area = item.rect.adjusted(6, 0, -6, 0);
    // A pixel to spare: eliding to the exact advance can cut a text that fits.
    const int detailWidth =
        std::min(item.fontMetrics.horizontalAdvance(detail) + 1, area.width() / 2);
    item.text = item.fontMetrics.elidedText(item.text, Qt::ElideRight,
                                            std::max(area.width() - detailWidth - 16, 0));
    const QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    painter->save();
    painter->setFont(item.font);
    painter->setPen(_muted);
    painter->drawText(QRect(area.right() - detailWidth, area.top(), detailWidth, area.height()),
                      Qt::AlignRight | Qt::AlignVCenter,
                      item.fontMetrics.elidedText(detail, Qt::ElideRight, detailWidth));
    painter->restore();
  }

 private:
  QColor _muted;
};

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
    // The margins of the application's other dialogs.
    column->setContentsMargins(24, 20, 24, 18);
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
    _list->setItemDelegate(new ChoiceDelegate(scheme.onSurfaceVariant, _list));
    column->addWidget(_list, 1);
    _none = new QLabel("Nothing found", this);
    _none->setObjectName("pick-none");
    _none->setProperty("role", "muted");
    _none->setAlignment(Qt::AlignCenter);
    column->addWidget(_none, 1);
    // Until the first answer comes.
    _none->hide();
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

    _read = new detail::ReadSlot(*_context.store, this);
    _pending = detail::keystrokeBatch(this, [this] { redraw(); });
    connect(_search, &QLineEdit::textChanged, this, [this] {
      _chooseOnly = false;
      _pending->start();
    });
    connect(_search, &QLineEdit::returnPressed, this, [this] {
      // Enter answers for what was typed, even before its search answered.
      if (_pending->isActive()) redraw();
      if (_read->waiting()) {
        _chooseOnly = true;
        return;
      }
      if (_choices.size() == 1) finish(_choices.front().id);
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
    const std::string entity = _entity;
    const std::string typed = _search->text().toStdString();
    _read->ask<std::vector<FoundRecord>>(
        [entity, typed](RecordReads records) { return records.pickFound(entity, typed); },
        [this](std::vector<FoundRecord> found) { show(std::move(found)); },
        [this](const std::string&) { show({}); });
  }

  void show(std::vector<FoundRecord> found) {
    _choices = std::move(found);
    _list->clear();
    for (const FoundRecord& choice : _choices) {
      auto* item = new QListWidgetItem(QString::fromStdString(choice.title), _list);
      item->setData(Qt::UserRole, QVariant::fromValue(choice.id));
      item->setData(kDetailRole, QString::fromStdString(choice.detail));
    }
    _list->setVisible(!_choices.empty());
    _none->setVisible(_choices.empty());
    if (std::exchange(_chooseOnly, false) && _choices.size() == 1) finish(_choices.front().id);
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
  detail::ReadSlot* _read;
  // Enter came while the search for the text was still to answer: the
  // answer chooses its only record.
  bool _chooseOnly = false;
  std::vector<FoundRecord> _choices;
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
