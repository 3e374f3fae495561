/*
 * Lays out the application's navigation from the store's entities and their saved views, and turns
 * clicks and keys on its entries into callbacks. A redraw drops the old content widget and builds
 * a new one from top to bottom, noting a key and a label for each saved view. It then hands the
 * keys and views to a background read, whose answer fills the labels later, matched by key. The
 * badge, the last known counts and the read slot live in the column rather than in the content, so
 * they carry over from one redraw to the next.
 */
#include "nav_column.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/naming.h"
#include "read_slot.h"

namespace corvanta::detail {
namespace {

constexpr int kNavWidth = 244;

struct KindGroup {
  EntityKind kind;
  const char* title;
  LineIcon icon;
};

// The order here is the order on screen. An entity is matched to a group by its kind, so one whose
// kind has no row here would get no entry.
constexpr KindGroup kNavGroups[] = {
    {EntityKind::Document, "Transactions", LineIcon::Document},
    {EntityKind::Master, "Lists", LineIcon::List},
    {EntityKind::Log, "Logs", LineIcon::Clock},
};

QLabel* mutedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("role", "muted");
  return label;
}

}  // namespace

NavTile::NavTile(const std::string& key, const QIcon& icon, const QString& title, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QString::fromStdString(key));
  setAccessibleName(title);
  setProperty("navTile", true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 10, 6);
  row->setSpacing(8);
  auto* iconLabel = new QLabel(this);
  iconLabel->setPixmap(icon.pixmap(16, 16));
  row->addWidget(iconLabel, 0, Qt::AlignTop);
  _text = new QWidget(this);
  auto* column = new QVBoxLayout(_text);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _title = new QLabel(title, _text);
  column->addWidget(_title);
  // The text takes the spare width, so what setTrailing adds later sits at the right edge.
  row->addWidget(_text, 1);
}

void NavTile::setSubtitle(const QString& text) {
  _text->layout()->addWidget(mutedLabel(text, _text));
}

// The tile becomes the widget's parent and deletes it when it goes. A widget meant to live longer
// has to be given another parent first, as redraw does with the automations badge.
void NavTile::setTrailing(QWidget* widget) {
  widget->setParent(this);
  layout()->addWidget(widget);
}

// Setting a dynamic property does not make Qt apply a style sheet again to a widget already
// styled. tile() calls this on a tile just made, before it is first shown.
void NavTile::setSelected(bool selected) {
  setProperty("selected", selected);
  QFont font = _title->font();
  font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
  _title->setFont(font);
}

void NavTile::setCompact() { layout()->setContentsMargins(32, 3, 10, 3); }

// Acts on release, and only inside the tile, so a press can be taken back by moving off before
// letting go. The action may lead to a redraw that takes this tile down, so nothing here touches
// the tile after it.
void NavTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      _action) {
    _action();
  }
}

void NavTile::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    // A held key runs the action once: its repeats are swallowed without effect.
    if (!event->isAutoRepeat() && _action) _action();
    return event->accept();
  }
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End) {
    return QFrame::keyPressEvent(event);
  }
  // The entries of the column as they are seen, top to bottom.
  QWidget* column = this;
  while (column->parentWidget() != nullptr && column->objectName() != "nav-column") {
    column = column->parentWidget();
  }
  std::vector<NavTile*> tiles;
  // NavTile has no meta-object of its own: found by its type, not Qt's.
  for (QFrame* frame : column->findChildren<QFrame*>()) {
    auto* tile = dynamic_cast<NavTile*>(frame);
    if (tile != nullptr && tile->isVisible()) tiles.push_back(tile);
  }
  std::sort(tiles.begin(), tiles.end(), [column](const NavTile* a, const NavTile* b) {
    return a->mapTo(column, QPoint()).y() < b->mapTo(column, QPoint()).y();
  });
  const auto at = std::find(tiles.begin(), tiles.end(), this);
  if (at == tiles.end()) return QFrame::keyPressEvent(event);
  // At the first or last tile Up or Down finds no neighbour: `next` stays this tile, the focus
  // does not wrap round and the key is still consumed.
  NavTile* next = this;
  if (key == Qt::Key_Home) next = tiles.front();
  if (key == Qt::Key_End) next = tiles.back();
  if (key == Qt::Key_Up && at != tiles.begin()) next = *(at - 1);
  if (key == Qt::Key_Down && at + 1 != tiles.end()) next = *(at + 1);
  next->setFocus(Qt::TabFocusReason);
  event->accept();
}

void NavTile::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  // An entry of the groups' list, which scrolls, is brought into sight.
  for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      scroll->ensureWidgetVisible(this, 0, 0);
      break;
    }
  }
}

QLabel* makeCount(std::int64_t number, const QString& word, QWidget* parent) {
  QString text = QString::fromStdString(numberText(number));
  if (!word.isEmpty()) text += " " + word;
  auto* count = new QLabel(text, parent);
  count->setProperty("role", "count");
  return count;
}

NavColumn::NavColumn(Actions actions, QWidget* parent)
    : QFrame(parent), _actions(std::move(actions)) {
  setObjectName("nav-column");
  setFixedWidth(kNavWidth);
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 8, 0, 8);
}

QIcon NavColumn::icon(LineIcon kind) const {
  return lineIcon(kind, Ledger::schemeOf(*this).onSurface);
}

// The result is a NavTile behind a QWidget pointer, which lets redraw cast it back with
// static_cast. The click holds its own copies of the callback and the key, and `select` has to be
// set, since it is called without a test.
QWidget* NavColumn::tile(QWidget* parent, const std::string& key, LineIcon kind,
                         const QString& title, const Selection& selection,
                         const std::string& selects) {
  auto* entry = new NavTile(key, icon(kind), title, parent);
  entry->setSelected(selection == selects);
  entry->onClick([select = _actions.select, selects] { select(selects); });
  return entry;
}

// The factory is asked at most once, even when it answers null: _badgeMade is set before the call.
// On that first time `shown` from redraw says nothing, as there was no badge to look at, so the
// new badge's own state replaces it.
void NavColumn::placeBadge(NavTile* entry, bool shown) {
  if (!_badgeMade && _actions.automationsBadge) {
    _badgeMade = true;
    _automationsBadge = _actions.automationsBadge(entry);
    if (!_automationsBadge) return;
    shown = !_automationsBadge->isHidden();
  }
  if (!_automationsBadge) return;
  entry->setTrailing(_automationsBadge);
  _automationsBadge->setVisible(shown);
}

std::int64_t NavColumn::countAnswers() const {
  return _countReads == nullptr ? 0 : _countReads->answers();
}

void NavColumn::askCounts(AppStore& store, std::vector<std::string> keys,
                          std::vector<ViewOf> views) {
  // Stores are told apart by address. A slot is tied to the store it was made with, so another
  // store gets a new slot, and the counts remembered from the old one are dropped.
  if (_countsOf != &store) {
    delete _countReads;
    _countReads = nullptr;
    _countsOf = &store;
    _counts.clear();
  }
  if (views.empty()) {
    if (_countReads != nullptr) _countReads->cancel();
    _counts.clear();
    return;
  }
  if (_countReads == nullptr) _countReads = new ReadSlot(store, this);
  _countReads->askBackground<std::vector<std::int64_t>>(
      [views = std::move(views)](RecordReads records) { return readViewCounts(records, views); },
      [this, keys = std::move(keys)](std::vector<std::int64_t> counts) {
        // The answer replaces the whole map, so views since removed leave no count behind. Counts
        // and keys pair up by position, and the loop ends with the shorter list.
        _counts.clear();
        for (std::size_t i = 0; i < keys.size() && i < counts.size(); ++i) {
          _counts[keys[i]] = counts[i];
          // Labels are looked up when the answer comes, so the text goes to the current entries. A
          // label deleted meanwhile reads as null through its QPointer.
          const auto shown = _countLabels.find(keys[i]);
          if (shown != _countLabels.end() && shown->second) {
            shown->second->setText(QString::fromStdString(numberText(counts[i])));
          }
        }
      });
}

void NavColumn::redraw(AppStore& store, const Selection& selection) {
  // Read before the next line, because changing the parent hides the badge. isHidden tells whether
  // the badge itself was hidden, where isVisible would also be false when the column as a whole is
  // not on screen.
  const bool badgeShown = _automationsBadge && !_automationsBadge->isHidden();
  // Moved out of its old entry, or it would be deleted along with the old content.
  if (_automationsBadge) _automationsBadge->setParent(this);
  if (_content != nullptr) {
    // The entry being clicked may be the caller: it goes once its event ends.
    _content->hide();
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  _content = new QWidget(this);
  layout()->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* home = static_cast<NavTile*>(
      tile(_content, "nav-home", LineIcon::Home, "Home", selection, sectionKey(Section::Home)));
  if (const std::int64_t unread = store.messaging().unreadCount(); unread > 0) {
    QLabel* badge = makeCount(unread, QString(), home);
    badge->setObjectName("home-unread");
    badge->setAccessibleName(QString::number(unread) + " unread");
    home->setTrailing(badge);
  }
  column->addWidget(home);

  const std::vector<const Entity*> navigation = store.records().navigation();
  if (navigation.empty()) {
    QLabel* hint = mutedLabel(
        "No entities yet. Build the app with the agent, or with corvanta_mcp from the command "
        "line.",
        _content);
    hint->setObjectName("nav-hint");
    hint->setWordWrap(true);
    hint->setContentsMargins(15, 8, 12, 8);
    column->addWidget(hint);
  }

  auto* scroll = new QScrollArea(_content);
  scroll->setObjectName("nav-groups");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* groups = new QWidget(scroll);
  groups->setObjectName("nav-groups-content");
  auto* groupColumn = new QVBoxLayout(groups);
  groupColumn->setContentsMargins(0, 0, 0, 0);
  groupColumn->setSpacing(0);
  _countLabels.clear();
  std::vector<std::string> countKeys;
  std::vector<ViewOf> counted;
  for (const KindGroup& group : kNavGroups) {
    std::vector<const Entity*> members;
    for (const Entity* entity : navigation) {
      if (entity->kind == group.kind) members.push_back(entity);
    }
    if (members.empty()) continue;
    QLabel* title = mutedLabel(group.title, groups);
    title->setContentsMargins(15, 12, 12, 4);
    groupColumn->addWidget(title);
    for (const Entity* entity : members) {
      groupColumn->addWidget(tile(groups, "entity " + entity->name, group.icon,
                                  QString::fromStdString(pluralLabel(*entity)), selection,
                                  entity->name));
      for (const SavedView& view : entity->views) {
        // One key serves the selection, the object names and the counts: view "open" of entity
        // "invoice" gives "invoice/open", the tile "view invoice/open" and the label "count
        // invoice/open".
        const std::string key = entity->name + "/" + view.name;
        auto* entry = static_cast<NavTile*>(tile(
            groups, "view " + key, view.kind == ViewKind::Board ? LineIcon::Board : LineIcon::Table,
            QString::fromStdString(titleCase(view.name)), selection, key));
        entry->setCompact();
        // The count shown before, if any, until the answer comes.
        const auto known = _counts.find(key);
        QLabel* count = mutedLabel(
            known == _counts.end() ? QString() : QString::fromStdString(numberText(known->second)),
            entry);
        count->setObjectName(QString::fromStdString("count " + key));
        entry->setTrailing(count);
        _countLabels[key] = count;
        countKeys.push_back(key);
        counted.push_back({*entity, view});
        groupColumn->addWidget(entry);
      }
    }
  }
  groupColumn->addStretch(1);
  scroll->setWidget(groups);
  // Asked for after the loop, when every label is registered, with one read for the views of all
  // groups.
  askCounts(store, std::move(countKeys), std::move(counted));
  column->addWidget(scroll, 1);

  // Made without tile(), since it runs an action of its own and is never drawn as the selected
  // entry.
  auto* import = new NavTile("nav-import", icon(LineIcon::Upload), "Import", _content);
  import->setSubtitle("a spreadsheet, as a new list");
  import->onClick([action = _actions.import] {
    if (action) action();
});
column->addWidget(import);
struct Entry {
  const char* key;
  LineIcon icon;
  const char* title;
  const char* subtitle;
  Section section;
};
static constexpr Entry kBottom[] = {
    {"nav-outline", LineIcon::Outline, "Outline", "the app as text", Section::Outline},
    {"nav-automations", LineIcon::Play, "Automations", "what runs on its own",
     Section::Automations},
    {"nav-history", LineIcon::History, "History", "what changed, and who asked", Section::History},
    {"nav-archive", LineIcon::Delete, "Archive", "removed, with its data", Section::Archive},
};
for (const Entry& bottom : kBottom) {
  auto* entry = static_cast<NavTile*>(
      tile(_content, bottom.key, bottom.icon, bottom.title, selection, sectionKey(bottom.section)));
  entry->setSubtitle(bottom.subtitle);
  if (bottom.section == Section::Automations) placeBadge(entry, badgeShown);
  column->addWidget(entry);
}
QLabel* version = mutedLabel("model v" + QString::number(store.modelVersion()), _content);
version->setObjectName("model-version");
version->setContentsMargins(15, 8, 12, 0);
column->addWidget(version);
// Made anew on each redraw, the entries would come last in the Tab order,
// after the page: they follow the top bar instead.
if (_tabAfter) {
  QWidget* previous = _tabAfter;
  // Chains the tiles in the order they were made, which is top to bottom. Labels and the scroll
  // area are QFrames too and are passed over.
  for (QFrame* frame : _content->findChildren<QFrame*>()) {
    if (dynamic_cast<NavTile*>(frame) == nullptr) continue;
    QWidget::setTabOrder(previous, frame);
    previous = frame;
  }
}
}  // namespace corvanta::detail

}  // namespace corvanta::detail
