#include "global_search.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>

#include "click_tail.h"
#include "corvanta_app/theme.h"
#include "keystroke_batch.h"
#include "line_icons.h"

namespace corvanta::detail {
namespace {

constexpr int kListWidth = 420;
constexpr int kListHeight = 360;
constexpr int kRowHeight = 34;

// One suggestion: the record's title, and at its right end the entity's
// label in capitals.
QWidget* suggestionRow(const std::string& title, const Entity* entity, const Suggestion& found) {
  auto* row = new QWidget;
  row->setObjectName(
      QString::fromStdString("result " + found.entity + " " + std::to_string(found.row.id)));
  row->setAccessibleName(QString::fromStdString(title));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 0, 10, 0);
  auto* titleLabel = new QLabel(row);
  QFont font = titleLabel->font();
  font.setWeight(QFont::Medium);
  titleLabel->setFont(font);
  titleLabel->setText(
      QFontMetrics(font).elidedText(QString::fromStdString(title), Qt::ElideRight, 300));
  layout->addWidget(titleLabel, 1);
  const ColorScheme& scheme = qApp->palette().color(QPalette::Window).lightness() < 128
                                  ? Ledger::darkScheme()
                                  : Ledger::lightScheme();
  const TextStyle style = Ledger::label(scheme);
  const std::string label = entity != nullptr ? singularLabel(*entity) : found.entity;
  auto* kind = new QLabel(QString::fromStdString(label).toUpper(), row);
  kind->setFont(style.font);
  kind->setStyleSheet(QString("color: %1;").arg(style.color.name()));
  layout->addWidget(kind);
  return row;
}

}  // namespace

GlobalSearch::GlobalSearch(AppStore& store, const QColor& iconColor, QWidget* overlay, Open open,
                           QObject* parent)
    : QObject(parent), _store(store), _overlay(overlay), _open(std::move(open)) {
  _field = new QLineEdit;
  _field->setObjectName("global-search");
  _field->setAccessibleName("Search every record");
  _field->setPlaceholderText("Search every record");
  _field->setFixedHeight(34);
  _field->setMaximumWidth(kListWidth);
  _field->addAction(lineIcon(LineIcon::Search, iconColor), QLineEdit::LeadingPosition);
  _field->installEventFilter(this);
  // Keystrokes that arrive before the search has run are taken together:
  // it runs once for the text they leave.
  _pending = keystrokeBatch(this, [this] { refresh(_field->text()); });
  QObject::connect(_field, &QLineEdit::textEdited, _pending, qOverload<>(&QTimer::start));

  _list = new QListWidget(overlay);
  _list->setObjectName("global-search-results");
  _list->setAccessibleName("Records found");
  _list->setFocusPolicy(Qt::NoFocus);
  _list->hide();
  QObject::connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    detail::swallowClickTail();
    openAt(_list->row(item));
  });
}

void GlobalSearch::refresh(const QString& text) {
  _pending->stop();
  _suggestions = findSuggestions(_store.records(), text.toStdString());
  _list->clear();
  if (_suggestions.empty()) return hideList();
  const AppModel& model = _store.model();
  for (const Suggestion& found : _suggestions) {
    const Entity* entity = model.entity(found.entity);
    const std::string title =
        entity != nullptr ? _store.records().titleOf(*entity, found.row.values) : "";
    auto* item = new QListWidgetItem(_list);
    item->setSizeHint(QSize(kListWidth - 4, kRowHeight));
    _list->setItemWidget(item, suggestionRow(title, entity, found));
  }
  _list->setCurrentRow(0);
  placeList();
  _list->show();
  _list->raise();
}

void GlobalSearch::placeList() {
  const QPoint below = _field->mapTo(_overlay, QPoint(0, _field->height() + 2));
  const int rows = static_cast<int>(_suggestions.size());
  _list->setGeometry(below.x(), below.y(), kListWidth,
                     std::min(kListHeight, rows * kRowHeight + 4));
}

void GlobalSearch::hideList() {
  _list->hide();
  _list->clear();
}

void GlobalSearch::openAt(int row) {
  if (row < 0 || row >= static_cast<int>(_suggestions.size())) return;
  const Suggestion chosen = _suggestions[static_cast<std::size_t>(row)];
  const Entity* entity = _store.model().entity(chosen.entity);
  if (entity != nullptr) {
    _field->setText(QString::fromStdString(_store.records().titleOf(*entity, chosen.row.values)));
  }
  _suggestions.clear();
  hideList();
  _open(chosen.entity, chosen.row.id);
}

bool GlobalSearch::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _field) return false;
  if (event->type() == QEvent::FocusOut) {
    // A click on a suggestion takes no focus, so this is the person or a
    // dialog (another window made active) moving elsewhere: the list would
    // lie over what they turn to. The field's own menu keeps it.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) hideList();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Enter opens what was typed, even before its search ran.
  if (_pending->isActive() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
    refresh(_field->text());
  if (!_list->isVisible()) return false;
  const int rows = _list->count();
  switch (key->key()) {
    case Qt::Key_Down:
      _list->setCurrentRow(std::min(_list->currentRow() + 1, rows - 1));
      return true;
    case Qt::Key_Up:
      _list->setCurrentRow(std::max(_list->currentRow() - 1, 0));
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      openAt(std::max(_list->currentRow(), 0));
      return true;
    case Qt::Key_Escape:
      hideList();
      return true;
    default:
      return false;
  }
}

}  // namespace corvanta::detail
