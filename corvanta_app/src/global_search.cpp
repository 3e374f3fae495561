#include "global_search.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStyle>

#include <utility>

#include "cell_parts.h"
#include "click_tail.h"
#include "corvanta_app/theme.h"
#include "keystroke_batch.h"
#include "line_icons.h"
#include "read_slot.h"

namespace corvanta::detail {
namespace {

constexpr int kListWidth = 420;
constexpr int kListHeight = 360;
constexpr int kRowHeight = 34;

// One suggestion: the record's title, its detail in the muted colour, and
// at its right end the entity's label in capitals; `width` is the line's.
QWidget* suggestionRow(const Entity* entity, const Suggestion& suggestion, int width) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("result " + suggestion.entity + " " +
                                            std::to_string(suggestion.found.id)));
  row->setAccessibleName(QString::fromStdString(suggestion.found.title));
  row->setFixedWidth(width);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(8);
  auto* titleLabel = new ElidedLabel(QString::fromStdString(suggestion.found.title), row);
  titleLabel->setObjectName("result-title");
  QFont font = titleLabel->font();
  font.setWeight(QFont::Medium);
  titleLabel->setFont(font);
  layout->addWidget(titleLabel, 3);
  const ColorScheme& scheme = qApp->palette().color(QPalette::Window).lightness() < 128
                                  ? Ledger::darkScheme()
                                  : Ledger::lightScheme();
  auto* detail = new ElidedLabel(QString::fromStdString(suggestion.found.detail), row);
  detail->setObjectName("result-detail");
  detail->setStyleSheet(QString("color: %1;").arg(scheme.onSurfaceVariant.name()));
  layout->addWidget(detail, 2);
  const TextStyle style = Ledger::label(scheme);
  const std::string label = entity != nullptr ? singularLabel(*entity) : suggestion.entity;
  auto* kind = new QLabel(QString::fromStdString(label).toUpper(), row);
  kind->setObjectName("result-kind");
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
  QObject::connect(_field, &QLineEdit::textEdited, this, [this] {
    _openWhenFound = false;
    _dismissed = false;
    _pending->start();
  });
  _read = new ReadSlot(store, this);

  _list = new QListWidget(overlay);
  _list->setObjectName("global-search-results");
  _list->setAccessibleName("Records found");
  _list->setFocusPolicy(Qt::NoFocus);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->hide();
  QObject::connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    detail::swallowClickTail();
    openAt(_list->row(item));
  });
}

void GlobalSearch::detach() {
  _pending->stop();
  delete std::exchange(_read, nullptr);
}

void GlobalSearch::refresh(const QString& text) {
  _pending->stop();
  if (_read == nullptr) return;
  const std::string typed = text.toStdString();
  _partShown = false;
  // Each entity's suggestions show as soon as they are found: the first
  // ones never move, so Enter may take them before the others come.
  _read->askInParts<std::vector<Suggestion>>(
      [typed](RecordReads records, const ReadSlot::Part<std::vector<Suggestion>>& part) {
        return findSuggestions(records, typed, part);
      },
      [this](std::vector<Suggestion> found, bool complete) { show(std::move(found), complete); },
      [this](const std::string&) { show({}, true); });
}

void GlobalSearch::show(std::vector<Suggestion> found, bool complete) {
  // The line the arrow keys moved to stays highlighted as more come.
  const int highlighted = _partShown ? std::max(_list->currentRow(), 0) : 0;
  _partShown = !complete;
  _suggestions = std::move(found);
  _list->clear();
  if (_suggestions.empty() || _dismissed) {
    _openWhenFound = false;
    return hideList();
  }
  placeList();
  // The lines take the width inside the frame and a scroll bar, if the
  // list needs one, so nothing lies under it and nothing scrolls sideways.
  const int rows = static_cast<int>(_suggestions.size());
  const int frame = 2 * _list->frameWidth();
  const bool scrolls = rows * kRowHeight + frame > _list->height();
  const int width =
      kListWidth - frame -
      (scrolls ? _list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _list) : 0);
  const AppModel& model = _store.model();
  for (const Suggestion& found : _suggestions) {
    auto* item = new QListWidgetItem(_list);
    item->setSizeHint(QSize(width, kRowHeight));
    _list->setItemWidget(item, suggestionRow(model.entity(found.entity), found, width));
  }
  _list->setCurrentRow(highlighted);
  _list->show();
  _list->raise();
  if (std::exchange(_openWhenFound, false)) openAt(0);
}

void GlobalSearch::placeList() {
  const QPoint below = _field->mapTo(_overlay, QPoint(0, _field->height() + 2));
  const int rows = static_cast<int>(_suggestions.size());
  _list->setGeometry(below.x(), below.y(), kListWidth,
                     std::min(kListHeight, rows * kRowHeight + 2 * _list->frameWidth()));
}

void GlobalSearch::hideList() {
  _list->hide();
  _list->clear();
}

void GlobalSearch::openAt(int row) {
  if (row < 0 || row >= static_cast<int>(_suggestions.size())) return;
  const Suggestion chosen = _suggestions[static_cast<std::size_t>(row)];
  // The next search starts afresh: nothing of this one shows again.
  _pending->stop();
  if (_read != nullptr) _read->cancel();
  _partShown = false;
  _field->clear();
  _suggestions.clear();
  hideList();
  _open(chosen.entity, chosen.found.id);
}

bool GlobalSearch::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _field) return false;
  if (event->type() == QEvent::FocusOut) {
    // A click on a suggestion takes no focus, so this is the person or a
    // dialog (another window made active) moving elsewhere: the list would
    // lie over what they turn to. The field's own menu keeps it.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      _dismissed = true;
      hideList();
    }
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  // Enter opens what was typed, even before its search answered.
  if (enter && (_pending->isActive() || (_read != nullptr && _read->waiting() && !_partShown))) {
    if (_pending->isActive()) refresh(_field->text());
    _openWhenFound = true;
    return true;
  }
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
      _dismissed = true;
      hideList();
      return true;
    default:
      return false;
  }
}

}  // namespace corvanta::detail
