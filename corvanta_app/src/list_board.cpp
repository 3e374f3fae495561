/*
 * Lays out a column per state and fills the columns with cards, a window at a time. The
 * constructor makes the columns from the given counts and calls showMore, which asks the read slot
 * for the next window of each unfinished column; addCards turns the answer into cards. A column's
 * `shown` and `count` tie these steps together: they decide whether it is read again and from
 * which offset. Key presses on the cards come in through eventFilter, which opens the record or
 * lets moveFrom shift the focus, and that may ask for more cards.
 */
#include "list_board.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>

#include <map>

#include "cell_parts.h"
#include "corvanta_app/value_cells.h"
#include "page_parts.h"
#include "read_slot.h"

namespace corvanta::detail {
namespace {

constexpr int kColumnWidth = 260;

QWidget* boardCard(const RowData& row, Records& records, const Entity& entity,
                   const std::vector<const Field*>& fields,
                   const std::function<void(std::int64_t)>& open, QWidget* parent) {
  auto* card = new ClickCard(parent);
  card->setObjectName(qText("board-card " + std::to_string(row.id)));
  card->onClick([open, id = row.id] { open(id); });
  card->setFocusPolicy(Qt::StrongFocus);
  // The id travels on the widget, so eventFilter can open the record knowing only the card.
  card->setProperty("recordId", qlonglong(row.id));
  auto* lines = new QVBoxLayout(card);
  lines->setContentsMargins(12, 8, 12, 8);
  lines->setSpacing(2);
  auto* title = new ElidedLabel(qText(records.titleOf(entity, row.values)), card);
  title->setObjectName("card-title");
  lines->addWidget(title);
  if (!fields.empty()) {
    auto* line = new ElidedLabel(qText(cardLine(fields, row, records.zone())), card);
    line->setObjectName("card-line");
    line->setProperty("role", "muted");
    lines->addWidget(line);
  }
  return card;
}

}  // namespace

// Only the first six list columns are looked at, so one field or none may come back. With the
// columns title, status, city, date and owner, the card gets city and date.
std::vector<const Field*> cardFields(RecordReads records, const Entity& entity,
                                     const SavedView* view) {
  std::vector<const Field*> fields;
  for (const Field* field : records.listColumns(entity, 6, view)) {
    if (field->name == entity.title || field->type == FieldType::Status) continue;
    fields.push_back(field);
    if (fields.size() == 2) break;
  }
  return fields;
}

std::string cardLine(const std::vector<const Field*>& fields, const RowData& row,
                     const LocalTimeZone& zone) {
  std::string line;
  for (const Field* field : fields) {
    const std::string text = cellText(*field, row, std::nullopt, zone);
    if (text.empty()) continue;
    // The separator goes in only between texts that are there: "Oslo", "" and "12" give "Oslo ·
    // 12".
    if (!line.empty()) line += " · ";
    line += text;
  }
  return line;
}

// `count` is the number the board was given, `shown` how many records were read so far and so the
// offset of the next window. While `shown` is below `count` the column is asked for again. The
// widgets belong to the Qt tree, not to this struct.
struct ListBoard::Column {
  std::string state;
  std::int64_t count = 0;
  std::int64_t shown = 0;
  QWidget* widget = nullptr;
  QVBoxLayout* cards = nullptr;
};

ListBoard::ListBoard(AppStore& store, const Entity& entity, const Field& status,
                     const ListOptions& options, const std::vector<GroupCount>& groups,
                     std::function<void(std::int64_t)> open, QWidget* parent)
    : QScrollArea(parent),
      _records(store.records()),
      _reads(new ReadSlot(store, this)),
      _entity(entity),
      _status(status.name),
      _options(options),
      _open(std::move(open)) {
  setObjectName("list-board");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  // The entity must have a status flow; it is dereferenced without a check.
  const StatusFlow& flow = *_entity.states;
  std::vector<std::string> states = flow.order;
  states.insert(states.end(), flow.side.begin(), flow.side.end());
  std::map<std::string, std::int64_t> counts;
  for (const GroupCount& group : groups) {
    // Groups whose value is not a string, such as null, are left out.
    if (group.value.is_string()) counts[group.value.get<std::string>()] = group.count;
  }
  _fields = cardFields(_records, _entity, _options.view ? &*_options.view : nullptr);
  auto* strip = new QWidget(this);
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->setSpacing(16);
  for (const std::string& state : states) {
    auto column = std::make_unique<Column>();
    column->state = state;
    // A state without a group gets 0 here: it still has its column, and showMore passes it over.
    column->count = counts[state];
    column->widget = new QWidget(strip);
    column->widget->setObjectName(qText("board-column " + state));
    column->widget->setFixedWidth(kColumnWidth);
    auto* lines = new QVBoxLayout(column->widget);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    auto* head = new QHBoxLayout;
    // The chip gets the flow of the board's own copy of the entity, which does not depend on how
    // long the constructor's argument lives.
    head->addWidget(new StatusChip(state, &_entity.states.value(), column->widget));
    head->addStretch(1);
    auto* count = new QLabel(QString::fromStdString(numberText(column->count)), column->widget);
    count->setObjectName(qText("board-count " + state));
    count->setProperty("role", "muted");
    head->addWidget(count);
    lines->addLayout(head);
    column->cards = new QVBoxLayout;
    column->cards->setSpacing(8);
    lines->addLayout(column->cards);
    lines->addStretch(1);
    layout->addWidget(column->widget, 0, Qt::AlignTop);
    _columns.push_back(std::move(column));
  }
  layout->addStretch(1);
  setWidget(strip);
  // Has to follow the loop above, since showMore finds its work in `_columns`.
  showMore();
  // Near the end of what is shown, the columns read their next cards.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // With a maximum of 1000 and a viewport 400 high, reading starts at 600, one screen before the
    // end.
    if (value >= verticalScrollBar()->maximum() - viewport()->height()) showMore();
  });
}

// Defined here, where Column is complete, because the unique_ptrs in `_columns` need that to
// delete it.
ListBoard::~ListBoard() = default;

void ListBoard::showMore() {
  // `shown` moves only when an answer arrives, so a second ask before that would read the same
  // window again and double its cards.
  if (_reads->waiting()) return;
  std::vector<std::string> states;
  std::vector<std::int64_t> offsets;
  for (const std::unique_ptr<Column>& column : _columns) {
    if (column->shown >= column->count) continue;
    states.push_back(column->state);
    offsets.push_back(column->shown);
  }
  if (states.empty()) return;
  using Windows = std::vector<std::vector<RowData>>;
  // The reading lambda works on copies and never touches the board, as it runs off the GUI thread.
  // A column of 120 records is asked for at offsets 0, 50 and 100, and the last window brings 20.
  _reads->ask<Windows>(
      [entity = _entity.name, status = _status, options = _options, states,
       offsets](RecordReads records) {
        Windows windows;
        for (std::size_t i = 0; i < states.size(); ++i) {
          ListOptions window = options;
          window.group = ListOptions::Group{status, states[i]};
          window.offset = offsets[i];
          window.limit = kWindow;
          windows.push_back(records.list(entity, window));
        }
        return windows;
      },
      [this, states](Windows windows) { addCards(states, std::move(windows)); });
}

// `windows[i]` answers `states[i]`, but finished columns were left out of the ask, so the index
// says nothing about the place in `_columns`; the column is found by its state.
void ListBoard::addCards(const std::vector<std::string>& states,
                         std::vector<std::vector<RowData>> windows) {
  for (std::size_t i = 0; i < states.size() && i < windows.size(); ++i) {
    for (const std::unique_ptr<Column>& column : _columns) {
      if (column->state != states[i]) continue;
      const std::vector<RowData>& rows = windows[i];
      _read += std::int64_t(rows.size());
      for (const RowData& row : rows) {
        QWidget* card = boardCard(row, _records, _entity, _fields, _open, column->widget);
        card->installEventFilter(this);
        column->cards->addWidget(card);
      }
      // A column whose records changed under it stops where they end.
      column->shown = rows.empty() ? column->count : column->shown + std::int64_t(rows.size());
    }
  }
}

bool ListBoard::eventFilter(QObject* watched, QEvent* event) {
  // QScrollArea filters its content widget's events itself to keep the scroll bars right, so what
  // is not a key press goes on to it.
  if (event->type() != QEvent::KeyPress) return QScrollArea::eventFilter(watched, event);
  auto* card = qobject_cast<QWidget*>(watched);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    _open(card->property("recordId").toLongLong());
    return true;
  }
  // A card does not know its place; the layouts are searched for it.
  for (std::size_t c = 0; c < _columns.size(); ++c) {
    const int index = _columns[c]->cards->indexOf(card);
    if (index >= 0) return moveFrom(c, index, key);
  }
  return false;
}

bool ListBoard::moveFrom(std::size_t column, int index, int key) {
  Column& from = *_columns[column];
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    const int to = index + (key == Qt::Key_Down ? 1 : -1);
    // Down on the last card asks for more but leaves the focus there, because the answer comes
    // later; the next Down can then move on. The key counts as handled even at an end.
    if (to >= from.cards->count() && from.shown < from.count) showMore();
    if (to >= 0 && to < from.cards->count()) focusCard(from.cards->itemAt(to)->widget());
    return true;
  }
  if (key != Qt::Key_Left && key != Qt::Key_Right) return false;
  const int step = key == Qt::Key_Right ? 1 : -1;
  // The index is signed so that a step left from column 0 gives -1 and ends the loop instead of
  // wrapping round.
  for (auto c = std::ptrdiff_t(column) + step; c >= 0 && c < std::ptrdiff_t(_columns.size());
       c += step) {
    QVBoxLayout* cards = _columns[std::size_t(c)]->cards;
    if (cards->count() == 0) continue;
    // The place is cut to the column's length: from index 7 into a column of three cards the focus
    // goes to index 2.
    focusCard(cards->itemAt(std::min(index, cards->count() - 1))->widget());
    break;
  }
  return true;
}

// Scrolling the card into view may move the vertical scroll bar near its end, and the next window
// is then read as if the user had scrolled.
void ListBoard::focusCard(QWidget* card) {
  card->setFocus(Qt::OtherFocusReason);
  ensureWidgetVisible(card, 16, 16);
}

}  // namespace corvanta::detail
