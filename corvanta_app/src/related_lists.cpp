/*
 * Shows, for one record, a row of chips for the entity and link pairs that can point at it, and
 * below them the records behind the selected chip. redraw() puts up the frames and a waiting note,
 * then reload() asks read slots for the counts and the first lines; the answers come back to the
 * count labels and to showListing(). _listing holds either the table or the label for an empty
 * list, and _shown is set just while it is the table, so the two together tell whether an answer
 * refreshes what stands or replaces it.
 */
#include "corvanta_app/related_lists.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <algorithm>

#include "base/log.h"
#include "cell_parts.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/records/records.h"
#include "list_table.h"
#include "read_slot.h"

namespace corvanta {
namespace {

using base::Json;

// The link's label is added when its name differs from the shown record's entity. On a record of
// "customer", a link named customer gives the bare plural, while one named payer gives the plural
// followed by its label in brackets.
std::string chipText(const Entity& entity, const Field& field, const std::string& shown) {
  std::string text = detail::shownPlural(entity);
  if (field.name != shown) text += " (" + detail::shownLabel(field) + ")";
  return text;
}

// The records of the pair's entity whose link points at the record.
ListOptions linkedTo(const Field& link, std::int64_t id) {
  ListOptions options;
  // A link to many records holds a set of ids, so the record's id has to be among them; a single
  // link is compared for equality.
  if (link.many) {
    options.holds = ListOptions::Holds{link.name, id};
  } else {
    options.where = Json{{link.name, id}};
  }
  return options;
}

// Only the count and the lines on screen are read, however many records
// point here; the first lines come with the count, so a short list is
// whole at once.
RelatedLists::Listing readListing(RecordReads records, const std::string& entity,
                                  const ListOptions& options) {
  RelatedLists::Listing listing;
  listing.count = records.lists().count(entity, options);
  // With nothing to list the second read is spared, and first stays empty.
  if (listing.count == 0) return listing;
  ListOptions first = options;
  first.limit = detail::ListTableModel::kWindow;
  listing.first = records.list(entity, first);
  return listing;
}

// Order counts as well as content: the same rows in another order are a change. Passing both ends
// to std::equal makes lists of different length unequal instead of reading past the shorter one.
bool sameRows(const std::vector<RowData>& a, const std::vector<RowData>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RowData& x, const RowData& y) {
    return x.id == y.id && x.values == y.values && x.titles == y.titles && x.many == y.many;
  });
}

}  // namespace

// The list, the counts and the table's further windows have a slot each, so redraw() can cancel
// the list's read without touching the counts' slot. redraw() comes last because it needs the
// slots and _column.
RelatedLists::RelatedLists(AppStore& store, std::string entity, std::int64_t id, Pairs pairs,
                           Open open, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _entity(std::move(entity)),
      _id(id),
      _pairs(std::move(pairs)),
      _open(std::move(open)),
      _windows(new detail::ReadSlot(store, this)),
      _reloads(new detail::ReadSlot(store, this)),
      _counts(new detail::ReadSlot(store, this)) {
  setObjectName("related-lists");
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 8, 0, 8);
  redraw();
}

// The position counts in _pairs, not in the visible chips. One past the end is brought back to the
// last pair by redraw().
void RelatedLists::select(std::size_t position) {
  _selected = position;
  redraw();
}

// Tells of the list's read alone; counts or table windows still under way do not show here.
bool RelatedLists::reloading() const { return _reloads->waiting(); }

// Gives both pointers or neither, so callers need to test just the link. The names are looked up
// anew at each call, and _selected must already be in range, which redraw() sees to.
std::pair<const Entity*, const Field*> RelatedLists::selectedPair() const {
  if (_pairs.empty()) return {nullptr, nullptr};
  const Entity* entity = _store.records().model().entity(_pairs[_selected].first);
  const Field* link = entity != nullptr ? entity->field(_pairs[_selected].second) : nullptr;
  return {link != nullptr ? entity : nullptr, link};
}

void RelatedLists::countPairs() {
  std::vector<std::pair<std::string, ListOptions>> lists;
  const AppModel& model = _store.records().model();
  for (const auto& [name, field] : _pairs) {
    const Entity* entity = model.entity(name);
    const Field* link = entity != nullptr ? entity->field(field) : nullptr;
    // Pairs the model does not know are passed over here just as redraw() passes over them, which
    // keeps the counts in the same order as _countLabels.
    if (link != nullptr) lists.emplace_back(name, linkedTo(*link, _id));
  }
  // The names and options move into the read, so it works without touching the widget.
  _counts->ask<std::vector<std::int64_t>>(
      [lists = std::move(lists)](RecordReads records) {
        std::vector<std::int64_t> counts;
        for (const auto& [name, options] : lists)
          counts.push_back(records.lists().count(name, options));
        return counts;
      },
      [this](std::vector<std::int64_t> counts) {
        _pairCounts = std::move(counts);
        // Stops at the shorter of the two, as the chips may have been rebuilt while the counts
        // were read.
        for (std::size_t i = 0; i < _countLabels.size() && i < _pairCounts.size(); ++i) {
          _countLabels[i]->setText(QString::fromStdString(detail::numberText(_pairCounts[i])));
        }
      },
      [](const std::string& message) {
        // The numbers on show stay when a count fails.
        base::logger("corvanta.app")->warn("related counts: {}", message);
      });
}

void RelatedLists::reload() {
  // Asked before the selected pair is checked, so the chips' numbers are refreshed even when that
  // pair has no list.
  countPairs();
  const auto [entity, link] = selectedPair();
  if (link == nullptr) return;
  // The answer is taken only for the pair it was read for: a select()
  // meanwhile redraws and cancels it.
  _reloads->ask<Listing>([name = entity->name, options = linkedTo(*link, _id)](
                             RecordReads records) { return readListing(records, name, options); },
                         [this](Listing listing) {
                           // The pair is looked up again because the entity and link found at the
                           // time of asking belong to the model, which may have changed since. The
                           // read itself got copies.
                           const auto [entity, link] = selectedPair();
                           if (link != nullptr) showListing(*entity, *link, std::move(listing));
                         },
                         [this](const std::string& message) { failed(message); });
}

void RelatedLists::failed(const std::string& message) {
  // A note on show means there is no list yet, just the waiting text or an earlier error, so the
  // message may take its place.
  if (_note != nullptr) return showNote("related-error", "Cannot be shown: " + message, "error");
  // A list already on show stays: the next notification reads again.
  base::logger("corvanta.app")->warn("related list of {} #{}: {}", _entity, _id, message);
}

void RelatedLists::redraw() {
  // An answer still under way belongs to the former selection and must not land in the new frames.
  _reloads->cancel();
  if (_content != nullptr) {
    // select() runs inside the click of a chip that is a child of this content, so deleting it at
    // once would destroy the sender. It leaves the page now and is deleted from the event loop.
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  // These point into the content just dropped; left set, clearListing() would work on widgets of
  // the old frames.
  _listing = nullptr;
  _note = nullptr;
  _lastChip = nullptr;
  _countLabels.clear();
  _shown.reset();
  _content = new QWidget(this);
  _column->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  if (_pairs.empty()) return;
  // Needs the check for no pairs above, since size() - 1 would wrap around at zero. With three
  // pairs, a selection of 5 becomes 2.
  _selected = std::min(_selected, _pairs.size() - 1);
  const AppModel& model = _store.records().model();

  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  for (std::size_t i = 0; i < _pairs.size(); ++i) {
    const Entity* entity = model.entity(_pairs[i].first);
    const Field* field = entity != nullptr ? entity->field(_pairs[i].second) : nullptr;
    // From here i and the label's index can part: if pair 0 is skipped, the chip of pair 1 selects
    // 1 but takes its number from _pairCounts[0].
    if (field == nullptr) continue;
    auto* chip =
        new QPushButton(QString::fromStdString(chipText(*entity, *field, _entity)), _content);
    chip->setObjectName(QString::fromStdString("related " + entity->name + "." + field->name));
    chip->setProperty("choice", true);
    chip->setCheckable(true);
    chip->setChecked(i == _selected);
    connect(chip, &QPushButton::clicked, this, [this, i] { select(i); });
    chips->addWidget(chip);
    _lastChip = chip;
    // The number last read, until the new answer comes.
    const std::size_t at = _countLabels.size();
    auto* count = new QLabel(at < _pairCounts.size()
                                 ? QString::fromStdString(detail::numberText(_pairCounts[at]))
                                 : QString(),
                             _content);
    count->setObjectName(
        QString::fromStdString("related-count " + entity->name + "." + field->name));
    count->setProperty("role", "muted");
    chips->addWidget(count);
    chips->addSpacing(6);
    _countLabels.push_back(count);
  }
  chips->addStretch(1);
  column->addLayout(chips);

  if (selectedPair().second == nullptr) return;
  // The frames show at once; the list comes through the reader, as every
  // later reload does, so the page never waits on the count of a long list.
  showNote("related-waiting", "…", "muted");
  reload();
}

void RelatedLists::showNote(const char* key, const std::string& text, const char* role) {
  clearListing();
  auto* note = new QLabel(QString::fromStdString(text), _content);
  note->setObjectName(key);
  note->setProperty("role", role);
  note->setWordWrap(true);
  _content->layout()->addWidget(note);
  _note = note;
}

void RelatedLists::clearListing() {
  // Goes over the addresses of the members so that they can be set to null along with the widgets.
  for (QWidget** shown : {&_listing, &_note}) {
    if (*shown == nullptr) continue;
    _content->layout()->removeWidget(*shown);
    (*shown)->setParent(nullptr);
    (*shown)->deleteLater();
    *shown = nullptr;
  }
  _shown.reset();
}

void RelatedLists::showListing(const Entity& entity, const Field& link, Listing listing) {
  // Goes up with each answer, also when nothing on the page changes.
  ++_answers;
  const bool none = listing.count == 0;
  // The label for an empty list already stands, as _listing is set without _shown.
  if (_listing != nullptr && none && !_shown) return;
  if (_listing != nullptr && !none && _shown) return showTable(entity, link, std::move(listing));
  // Reached by the first answer, which replaces the note, and by a change between an empty and a
  // filled list.
  clearListing();
  if (!none) return showTable(entity, link, std::move(listing));
  auto* shown = new QLabel(
      QString::fromStdString("No " + detail::lowerText(detail::shownPlural(entity)) + " yet"),
      _content);
  shown->setObjectName("related-none");
  shown->setProperty("role", "muted");
  _content->layout()->addWidget(shown);
  _listing = shown;
}

void RelatedLists::showTable(const Entity& entity, const Field& link, Listing listing) {
  // An unchanged answer leaves the table alone, with its scrolling and the windows it has read.
  if (_shown && _shown->count == listing.count && sameRows(_shown->first, listing.first)) return;
  Records& records = _store.records();
  // The cast holds because showListing() comes here with either no widget or the table in
  // _listing.
  auto* table = static_cast<detail::ListTable*>(_listing);
  if (table == nullptr) {
    table = new detail::ListTable(
        records.zone(), [](const std::string&) {},
        [this, name = entity.name](std::int64_t id) { _open(name, id); }, _content);
    table->setObjectName("related-table");
    _content->layout()->addWidget(table);
    // Made after the rest of the page, the table would come last in the
    // focus chain; it belongs right after the chips.
    if (_lastChip != nullptr) QWidget::setTabOrder(_lastChip, table);
    _listing = table;
  }
  const ListOptions options = linkedTo(link, _id);
  detail::ListTableData data;
  for (const Field* field : records.listColumns(entity)) {
    // The link's own column is left out, as the lines all point at this record. Up to five others
    // are taken, in the order of listColumns().
    if (field->name != link.name && data.columns.size() < 5) data.columns.push_back(*field);
  }
  data.count = listing.count;
  data.totals = false;
  // Further windows are read off the GUI thread as the table scrolls.
  data.source = detail::listSource(*_windows, *_windows, entity.name, options, std::nullopt);
  // Copied, not moved: the listing is kept whole in _shown for the next comparison.
  data.first = listing.first;
  data.currency = records.model().currency;
  data.flow = entity.states;
  // A new answer keeps the person's place in the table.
  const int scrolled = table->verticalScrollBar()->value();
  const QModelIndex current = table->currentIndex();
  table->show(std::move(data), std::nullopt, 0);
  // The new list may be shorter, and then the old row is no longer there to select.
  if (current.isValid() && current.row() < table->model()->rowCount()) {
    table->setCurrentIndex(table->model()->index(current.row(), current.column()));
  }
  // Set after the current cell, because making a cell current can scroll the view to it.
  table->verticalScrollBar()->setValue(scrolled);
  // As tall as its lines, up to eight of them: a table left to its own size
  // leaves blank room under a short list.
  table->setFixedHeight(int(std::min<std::int64_t>(36 + 38 * listing.count + 4, 36 + 38 * 8)));
  _shown = std::move(listing);
}

}  // namespace corvanta
