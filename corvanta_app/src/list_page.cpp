/*
 * Shows the records of one entity as a table or a board, under a header with search and switches,
 * with an optional rail at the side. Search, sort, switch and store changes go through rebuild,
 * which measures the page, notes the store's content stamp and asks for a new body; the answer
 * passes through showBody and layOut to the table or board. `_shownBody` keeps the last answer, so
 * a resize can often lay it out again without reading. Separate read slots let a new body cancel
 * the old one's windows, totals and count. The stamp tells whether what is shown is still current.
 */
#include "corvanta_app/list_page.h"

#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include <utility>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/naming.h"
#include "keystroke_batch.h"
#include "line_icons.h"
#include "list_board.h"
#include "list_reads.h"
#include "list_table.h"
#include "page_parts.h"
#include "read_slot.h"

namespace corvanta {
namespace {

using detail::qText;

// Pixel widths. The rail needs at least 820 and the narrow header applies below 720, so the two
// never occur together.
constexpr int kRailWidth = 300;
constexpr int kRailFrom = 820;
constexpr int kNarrowBelow = 720;
constexpr int kSearchWidth = 260;

QFrame* rule(QWidget* parent, Qt::Orientation orientation) {
  auto* line = new QFrame(parent);
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(
      QString("color: %1;").arg(Ledger::schemeOf(*parent).outlineVariant.name(QColor::HexRgb)));
  return line;
}

using Rail = AsksRailHooks;

// A switch segment's icon: in the text colour, on the primary colour while
// checked.
QIcon segmentIcon(detail::LineIcon kind, const ColorScheme& scheme) {
  QIcon icon = detail::lineIcon(kind, scheme.onSurface);
  const QIcon on = detail::lineIcon(kind, scheme.onPrimary);
  icon.addPixmap(on.pixmap(16, 16), QIcon::Normal, QIcon::On);
  return icon;
}

// Changing a dynamic property does not make Qt evaluate the style sheet again for the widget;
// taking the style off and putting it on does.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace

// Only the header is built here. The first showEvent starts the reading, because `_builtAt` holds
// no stamp until then.
ListPage::ListPage(AppStore& store, std::string entity, std::optional<std::string> view,
                   OpenRecord open, ListPageOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _entityName(std::move(entity)),
      _viewName(std::move(view)),
      _open(std::move(open)),
      _options(std::move(options)),
      _bodyReads(new detail::ReadSlot(store, this)),
      _windowReads(new detail::ReadSlot(store, this)),
      _totalReads(new detail::ReadSlot(store, this)),
      _aheadReads(new detail::ReadSlot(store, this)),
      _countReads(new detail::ReadSlot(store, this)) {
  setObjectName("list-page");
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  buildHeader();
}

ListPage::~ListPage() {
  // A page deleted while still shown has a listener that captured `this`; it must go before the
  // page does.
  if (_listener) _store.unlisten(*_listener);
}

void ListPage::buildHeader() {
  _header = new QWidget(this);
  auto* outer = new QVBoxLayout(_header);
  outer->setContentsMargins(24, 18, 24, 10);
  outer->setSpacing(6);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  _title = new detail::ElidedLabel(QString(), _header);
  _title->setObjectName("list-title");
  _title->setProperty("role", "headline");
  // As wide as its text while there is room, cut with an ellipsis below.
  _title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  line->addWidget(_title, 0, Qt::AlignVCenter);
  _count = new QLabel(_header);
  _count->setObjectName("list-count");
  _count->setProperty("role", "muted");
  line->addWidget(_count, 0, Qt::AlignVCenter);
  // Shown while the body is being read; the previous rows stay meanwhile.
  _searching = new QLabel("searching…", _header);
  _searching->setObjectName("list-searching");
  _searching->setProperty("role", "muted");
  _searching->hide();
  line->addWidget(_searching, 0, Qt::AlignVCenter);
  line->addStretch(1);

  const ColorScheme& scheme = Ledger::schemeOf(*this);
  _search = new QLineEdit(_header);
  _search->setObjectName("list-search");
  _search->setMaximumWidth(kSearchWidth);
  _search->setClearButtonEnabled(true);
  _search->addAction(detail::lineIcon(detail::LineIcon::Search, scheme.onSurfaceVariant),
                     QLineEdit::LeadingPosition);
  // Keystrokes that arrive before the page was read again are taken
  // together: the body is read once for the text they leave.
  _searchPending = detail::keystrokeBatch(this, [this] { rebuild(); });
  // Starting a running timer restarts it, so each keystroke puts the rebuild off again.
  connect(_search, &QLineEdit::textChanged, _searchPending, qOverload<>(&QTimer::start));
  line->addWidget(_search);

  _toTable = new QPushButton(_header);
  _toTable->setObjectName("list-switch-table");
  _toTable->setToolTip("Table");
  _toTable->setAccessibleName("Table");
  _toTable->setIcon(segmentIcon(detail::LineIcon::Table, scheme));
  _toBoard = new QPushButton(_header);
  _toBoard->setObjectName("list-switch-board");
  _toBoard->setToolTip("Board");
  _toBoard->setAccessibleName("Board");
  _toBoard->setIcon(segmentIcon(detail::LineIcon::Board, scheme));
  for (QPushButton* segment : {_toTable, _toBoard}) {
    segment->setProperty("segment", true);
    segment->setCheckable(true);
    line->addWidget(segment);
  }
  line->setSpacing(12);
  // A click toggles just the segment clicked. The rebuild it causes runs updateHeader, which sets
  // both from `_boardShown`, so the pair follows what is on show and not the click.
  connect(_toTable, &QPushButton::clicked, this, [this] { chooseBoard(false); });
  connect(_toBoard, &QPushButton::clicked, this, [this] { chooseBoard(true); });

  _new = new QPushButton(_header);
  _new->setObjectName("list-new");
  _new->setIcon(detail::lineIcon(detail::LineIcon::Add, scheme.onPrimary));
  // No id stands for a new record.
  connect(_new, &QPushButton::clicked, this, [this] { _open(std::nullopt); });
  line->addWidget(_new);
  outer->addLayout(line);

  _filter = new QLabel(_header);
  _filter->setObjectName("list-filter");
  _filter->setProperty("role", "muted");
  outer->addWidget(_filter);
  _column->addWidget(_header);
  _rule = rule(this, Qt::Horizontal);
  _column->addWidget(_rule);
  // Holds the content at index 0 and the rail, when there is one, after it.
  _bodyRow = new QHBoxLayout;
  _bodyRow->setContentsMargins(0, 0, 0, 0);
  _bodyRow->setSpacing(0);
  _column->addLayout(_bodyRow, 1);
}

// Everything the read needs is copied into the query, because it runs without access to the page.
// The previous content stays in place until one of the two answers replaces it.
void ListPage::askBody() {
  detail::ListQuery query;
  query.entity = _entityName;
  query.view = _viewName;
  query.search = _search->text().toStdString();
  query.sort = _sort;
  query.board = _boardChoice;
  // A new search or sort shows its first records at the top; the same
  // question asked again (the data changed) reads the lines on screen.
  const bool fresh = !_shownBody || _typed != query.search || _shownBody->options.sort != _sort;
  if (_table != nullptr && !fresh) query.shown = _table->shownRecords();
  // The answers of the old body's windows and totals would no longer fit.
  // What was read ahead for it yields to the body's read, and the new body
  // replaces it.
  _windowReads->cancel();
  _totalReads->cancel();
  _countReads->cancel();
  // `typed` and `fresh` travel with the question, so the answer is laid out for the text it was
  // read for even if the search field has changed since.
  _bodyReads->ask<detail::ListBody>(
      [query](RecordReads records) { return detail::readListBody(records, query); },
      [this, typed = query.search, fresh](detail::ListBody body) {
        _searching->hide();
        showBody(std::move(body), typed, fresh);
        updateHeader();
      },
      [this](const std::string& message) {
        _searching->hide();
        // After a failed read the header counts 0 and the message takes the place of the rows.
        _listed = 0;
        _columns = 0;
        showContent(detail::emptyPageText("list-empty", "Cannot be shown: " + message, this));
        updateHeader();
      });
  _searching->show();
}

// The answer is stored before it is laid out, because askCount and a later resize work from
// `_shownBody`, and the next askBody compares its search and sort with the ones kept here.
void ListPage::showBody(detail::ListBody body, const std::string& typed, bool fresh) {
  ++_bodyBuilds;
  _typed = typed;
  _shownBody = std::make_unique<detail::ListBody>(std::move(body));
  // A board shows the records it was made with: a new answer makes another.
  if (_board != nullptr) showContent(nullptr);
  layOut(*_shownBody, fresh);
  // showTable clears the flag when it uses it. Clearing it here too covers an answer that gave a
  // board or an empty page, so that a later, unrelated answer does not jump to the opened line.
  _returning = false;
}

// Settles the cases in order: no entity, no records, board, table. showBody calls it with a new
// answer, resizeEvent with the one already shown, so nothing here may depend on a read having just
// ended.
void ListPage::layOut(const detail::ListBody& body, bool top) {
  const std::string& typed = _typed;
  // The entity is not in the model: content and rail go, and updateHeader hides the header.
  if (!body.entity) {
    _listed = 0;
    showRail(false);
    return showContent(nullptr);
  }
  const Entity& entity = *body.entity;
  _listed = body.count;
  _boardShown = body.board;
  showRail(_shape.rail);
  if (_listed == 0) {
    const std::string plural = detail::lowerText(detail::shownPlural(entity));
    std::string text = "No " + plural + (body.options.view ? " in this view" : " yet");
    // A search that finds nothing is named first, even inside a view, since the typed text is what
    // the user can change.
    if (!typed.empty()) text = "Nothing matches \"" + typed + "\"";
    _columns = 0;
    return showContent(detail::emptyPageText("list-empty", text, this));
  }
  if (_boardShown) {
    _columns = 0;
    // The board on show stays when only the width changed.
    if (_board != nullptr) return;
    // A body marked as a board must name an existing status field, as the result of the lookup is
    // dereferenced unchecked.
    auto* shown = new detail::ListBoard(
        _store, entity, *entity.field(body.status), body.options, body.groups,
        [this](std::int64_t id) { _open(id); }, this);
    // showContent resets `_board` and `_table`, so the pointer can only be set after it.
    showContent(shown);
    _board = shown;
    return;
  }
  showTable(body, top);
}

// Hands the body to the table with as many columns as the present shape allows. An existing table
// is kept and given the new data, which is what lets it hold its scroll position; a new one is
// made only when something else was on show.
void ListPage::showTable(const detail::ListBody& body, bool top) {
  const Entity& entity = *body.entity;
  detail::ListTableData data;
  const SavedView* view = body.options.view ? &*body.options.view : nullptr;
  for (const Field* field :
       _store.records().listColumns(entity, std::size_t(_shape.columns), view)) {
    data.columns.push_back(*field);
  }
  _columns = int(data.columns.size());
  data.count = _listed;
  // The totals line comes with the count.
  data.totals = body.counted;
  data.groups = body.groups;
  // The table gets its further windows and totals through these two slots, the ones askBody
  // cancels before it asks for another body.
  data.source =
      detail::listSource(*_windowReads, *_totalReads, entity.name, body.options, body.groupField);
  data.first = body.first;
  data.firstAt = body.firstAt;
  data.currency = body.currency;
  data.flow = entity.states;
  if (_table == nullptr) {
    auto* table = new detail::ListTable(
        _store.records().zone(), [this](const std::string& field) { sortBy(field); },
        [this](std::int64_t id) { _open(id); }, this);
    showContent(table);
    _table = table;
  }
  // The names of the columns that carry totals are gathered before `data` is moved into the table
  // below. With the flags false, true, true the second and third names are taken.
  std::vector<std::string> totalled;
  const std::vector<bool> totals = detail::totalledColumns(data.columns);
  for (std::size_t c = 0; c < totals.size(); ++c) {
    if (totals[c]) totalled.push_back(data.columns[c].name);
  }
  _table->show(std::move(data), body.sorted, _shape.rail ? 120 : 160,
               top ? detail::ListTable::Scroll::ToTop : detail::ListTable::Scroll::Keep);
  // The opened line can be found only once the table has its rows, so this follows `show`.
  if (std::exchange(_returning, false)) returnToOpened();
  // A body may come without its count so that the rows appear sooner; reading ahead then starts
  // from the count's answer instead of here.
  if (!body.counted) return askCount(std::move(totalled));
  readAhead(body, std::move(totalled));
}

// Completes `_shownBody` in place. That is still the body the count was asked for, because askBody
// cancels this slot before another one can arrive.
void ListPage::askCount(std::vector<std::string> totalled) {
  _countReads->ask<std::int64_t>(
      [entity = _shownBody->entity->name, options = _shownBody->options](RecordReads records) {
        return records.lists().count(entity, options);
      },
      [this, totalled = std::move(totalled)](std::int64_t count) mutable {
        _shownBody->count = count;
        _shownBody->counted = true;
        _listed = count;
        updateHeader();
        // showContent clears `_table` whenever it changes the content, so the pointer is checked
        // before use.
        if (_table == nullptr) return;
        _table->listModel().counted(count);
        readAhead(*_shownBody, std::move(totalled));
      });
}

void ListPage::readAhead(const detail::ListBody& body, std::vector<std::string> totalled) {
  // A grouped list reads ahead the order of each of its long groups.
  if (body.groupField) {
    // The bool carries no meaning and the empty handler ignores it: nothing on the page changes
    // when reading ahead ends.
    _aheadReads->askBackground<bool>(
        [entity = body.entity->name, options = body.options, field = *body.groupField,
         groups = body.groups, totalled = std::move(totalled)](RecordReads records) {
          records.lists().readAheadGroups(entity, options, field, groups, totalled);
          return true;
        },
        [](bool) {});
    return;
  }
  // A list that fits its first window needs nothing more.
  if (body.first && body.firstAt == 0 && std::int64_t(body.first->size()) == body.count) return;
  _aheadReads->askBackground<bool>(
      [entity = body.entity->name, options = body.options,
       totalled = std::move(totalled)](RecordReads records) {
        records.lists().readAhead(entity, options, totalled);
        return true;
      },
      [](bool) {});
}

// The one place where the content is exchanged; null leaves it empty.
void ListPage::showContent(QWidget* content) {
  if (_content != nullptr) {
    // Out of the tree at once, so nothing finds it any more; deleted once
    // the event that rebuilt the body has returned.
    _bodyRow->removeWidget(_content);
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  // Both pointers refer to the content just removed. The caller sets the one that fits the new
  // content.
  _table = nullptr;
  _board = nullptr;
  _content = content;
  // Index 0 keeps the content left of the rail whichever of the two was added first, and the
  // stretch gives it the width the rail leaves.
  if (content != nullptr) _bodyRow->insertWidget(0, content, 1);
}

std::int64_t ListPage::recordsRead() const {
  if (_table != nullptr) return _table->listModel().recordsRead();
  if (_board != nullptr) return _board->recordsRead();
  return 0;
}

// The rail is built anew on each call, even if it was already shown, so each layOut gives it a
// fresh widget.
void ListPage::showRail(bool shown) {
  _railShown = shown;
  if (_rail != nullptr) {
    _bodyRow->removeWidget(_rail);
    _rail->setParent(nullptr);
    _rail->deleteLater();
    _rail = nullptr;
  }
  if (!shown) return;
  _rail = new QWidget(this);
  _rail->setObjectName("list-rail");
  // The extra pixel is for the vertical rule, 301 in all; shapeFor subtracts the same sum.
  _rail->setFixedWidth(kRailWidth + 1);
  auto* row = new QHBoxLayout(_rail);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(rule(_rail, Qt::Vertical));
  OpenRecord open = [this](std::optional<std::int64_t> id) { _open(id); };
  // `build` may answer null; the rail then consists of its rule alone.
  if (QWidget* built = _options.rail.build(_store, _entityName, std::move(open), _rail)) {
    row->addWidget(built, 1);
  }
  _bodyRow->addWidget(_rail);
}

// Names and filter come from the model as it is now, the count and the switch from the last
// answer. That is why it runs twice for a rebuild: at once, and again when the body has arrived.
void ListPage::updateHeader() {
  Records& records = _store.records();
  const Entity* entity = records.model().entity(_entityName);
  _header->setVisible(entity != nullptr);
  _rule->setVisible(entity != nullptr);
  if (entity == nullptr) return;
  const SavedView* view = _viewName ? entity->view(*_viewName) : nullptr;
  const std::string plural = detail::shownPlural(*entity);
  std::string title = plural;
  if (view != nullptr) title += " · " + titleCase(view->name);
  _title->setText(qText(title));
  _title->setAccessibleName(qText(title));
  // Before the first answer there is no body, and the plain number in `_listed` is shown.
  const bool counting = _shownBody && !_shownBody->counted;
  _count->setText(counting ? QString("counting…")
                           : QString::fromStdString(detail::numberText(_listed)));
  _search->setPlaceholderText(qText("Search " + detail::lowerText(plural)));

  const bool flow = entity->states.has_value();
  _toTable->setVisible(flow);
  _toBoard->setVisible(flow);
  _toTable->setChecked(!_boardShown);
  _toBoard->setChecked(_boardShown);

  const std::string newText = "New " + detail::lowerText(detail::shownLabel(*entity));
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  _new->setToolTip(qText(newText));
  _new->setAccessibleName(qText(newText));
  const bool narrow = _shape.narrow;
  _new->setText(narrow ? QString() : qText(newText));
  _new->setIcon(
      detail::lineIcon(detail::LineIcon::Add, narrow ? scheme.onSurface : scheme.onPrimary));
  // `filled` should be the opposite of `narrow`, so equal values mean a change is due. On a new
  // wide page the unset property reads false and equals `narrow`: it becomes true and the button
  // is polished again. On a new narrow page nothing needs doing.
  if (_new->property("filled").toBool() == narrow) {
    _new->setProperty("filled", !narrow);
    repolish(_new);
  }

  const bool filtered = view != nullptr && view->filterText.has_value();
  _filter->setVisible(filtered);
  if (filtered) _filter->setText(qText("Only where " + *view->filterText));
}

// Changes nothing, so resizeEvent can compare a possible shape with the present one. At a width of
// 1000 with a rail the body has 1000 - 301 = 699 pixels, and the column count follows from that
// and not from 1000.
ListPage::Shape ListPage::shapeFor(int width, bool asks) const {
  Shape shape;
  shape.narrow = width < kNarrowBelow;
  shape.rail = width >= kRailFrom && asks;
  const int body = shape.rail ? width - (kRailWidth + 1) : width;
  shape.columns = detail::listColumnCount(body, shape.rail);
  return shape;
}

void ListPage::sortBy(const std::string& field) {
  std::optional<Sort> current = _sort;
  // Until a heading is clicked the order is the list's own, so that is what the first click is
  // compared with. If the list comes sorted by date descending, a click on date gives ascending; a
  // click on name starts ascending, and a second one turns it to descending.
  if (!current) {
    const Entity* entity = _store.records().model().entity(_entityName);
    if (entity != nullptr) {
      const SavedView* view = _viewName ? entity->view(*_viewName) : nullptr;
      current = _store.records().listSort(*entity, view);
    }
  }
  const bool reverse = current && current->field == field;
  _sort = Sort{field, reverse ? !current->descending : false};
  rebuild();
}

void ListPage::chooseBoard(bool board) {
  // The choice is kept and goes with each later query, so a search or a sort does not undo it.
  _boardChoice = board;
  rebuild();
}

void ListPage::reshape() {
  const Rail& rail = _options.rail;
  // The width is tested first, so `has` is not called on a page too small for the rail. `_asks` is
  // therefore false there whatever the rail holds.
  _asks = width() >= kRailFrom && rail.has && rail.build && rail.has(_store, _entityName);
  _shape = shapeFor(width(), _asks);
}

// The search timer is stopped because this read takes the typed text anyway. The stamp is noted
// before the question is asked: a change during the read then differs from it, and onStore
// rebuilds once more.
void ListPage::rebuild() {
  _searchPending->stop();
  reshape();
  _builtAt = _store.contentStamp();
  updateHeader();
  askBody();
}

// A hidden page lets the change pass; showEvent compares the same stamp and catches up.
void ListPage::onStore() {
  // A notification that moved neither the data nor the model changes
  // nothing shown.
  if (!isVisible() || _builtAt == _store.contentStamp()) return;
  rebuild();
}

void ListPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous hide leaves the listener in place, so a show event may find one already there
  // and must not add a second.
  if (!_listener) _listener = _store.listen([this] { onStore(); });
  // Back from a record opened here: its line once the rows are shown.
  _returning = _table != nullptr && _table->opened();
  // `_returning` stays set through this rebuild, for showTable to use when the rows arrive. With
  // an unchanged stamp the rows are still there and the return happens at once.
  if (_builtAt != _store.contentStamp()) return rebuild();
  if (std::exchange(_returning, false)) returnToOpened();
}

// Needs a table: showTable has one by then, and showEvent sets the flag only if there is one.
// Without a focus widget in the window the test below is false as well, and the table takes the
// focus.
void ListPage::returnToOpened() {
  _table->returnToOpened();
  // The keys move on from that line, unless a field of the page has them.
  if (!isAncestorOf(window()->focusWidget())) _table->setFocus(Qt::OtherFocusReason);
}

// Spontaneous hides come from the window system, as when the window is minimised. The page is
// still the one on show then and goes on listening.
void ListPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A page taken off the shell's stack may be deleted after the store is
  // gone: it listens only while it is shown.
  if (!event->spontaneous() && _listener) {
    _store.unlisten(*_listener);
    _listener.reset();
  }
}

void ListPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Before the first build there is nothing to lay out; showEvent will start it at the size
  // reached by then.
  if (!isVisible() || !_builtAt) return;
  // `_asks` dates from the last reshape and is false if the page was too small for the rail.
  // Growing from 800 to 900 could thus look like no change of shape, which is why crossing 820 is
  // tested separately below.
  const Shape shape = shapeFor(event->size().width(), _asks);
  // Crossing into the rail's width asks whether it has anything to show.
  const bool railWidth = event->size().width() >= kRailFrom;
  if (shape == _shape && !(railWidth && event->oldSize().width() < kRailFrom)) return;
  // The records read stay what they were: only the columns and the rail
  // change, shown at once from the last answer.
  if (!_shownBody || _bodyReads->waiting() || _builtAt != _store.contentStamp()) return rebuild();
  // Asks the rail again at the new width, before layOut uses the shape. Passing false there keeps
  // the table's scroll position.
  reshape();
  layOut(*_shownBody, false);
  updateHeader();
}

ShellPages withListPage(ShellPages pages, ListPageOptions options) {
  // The function may make many pages, so it keeps the options and gives each page a copy.
  // `actions` is held by reference in the page's open callback and must outlive the page.
  pages.list = [options = std::move(options)](AppStore& store, ShellActions& actions,
                                              const std::string& entity,
                                              const std::optional<std::string>& view) {
    OpenRecord open = [&actions, entity](std::optional<std::int64_t> id) {
      actions.openRecord(entity, id);
    };
    return static_cast<QWidget*>(new ListPage(store, entity, view, std::move(open), options));
  };
  return pages;
}

}  // namespace corvanta
