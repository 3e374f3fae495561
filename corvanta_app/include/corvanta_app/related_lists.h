#pragma once
// RelatedLists: below a stored record, the records of other entities that
// refer to it, one choice chip per referring (entity, field) pair ("Invoices",
// or "Invoices (Bill To)" when the field is not named after the record's
// entity), and for the selected pair a table of its records (the list
// page's table, which reads them a window at a time as it scrolls, off
// the GUI thread), or "No <plural> yet". Choosing a row opens that record.
//
// Every list is read off the GUI thread, however many records point here:
// a drawing (the first one, or another chip chosen) shows the chips at once
// with a quiet "…" where the list goes, and the list when its answer comes.
// reload() reads the selected list again and shows the answer in the
// widgets on show: the chips stay, the table stays (its lines, scroll
// position and current line too when the answer shows the same), so a
// record page that follows a chain of writes never waits for the read. An
// answer is taken only when no newer drawing or reload came after its read.
// A read that fails before any list was shown says "Cannot be shown: " and
// why.
//
// Each chip is followed by the number of its records, as the navigation's
// views show theirs: read together for every chip off the GUI thread on
// every drawing and reload, shown when the answer comes (the number shown
// before stays until then).
//
// Element keys: "related-lists", "related <entity>.<field>" (the chips),
// "related-count <entity>.<field>" (their numbers),
// "related-table", "related-none", "related-waiting", "related-error".
//
// Threading: the GUI thread. The store must outlive the widget.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/row_data.h"
#include "corvanta_core/store/app_store.h"

class QLabel;
class QVBoxLayout;

namespace corvanta {

namespace detail {
class ReadSlot;
}

class RelatedLists final : public QWidget {
 public:
  using Open = std::function<void(const std::string& entity, std::int64_t id)>;
  // (entity name, field name) pairs, in the order Records::relatedLists
  // gives them.
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  RelatedLists(AppStore& store, std::string entity, std::int64_t id, Pairs pairs, Open open,
               QWidget* parent = nullptr);

  // Selects the pair at the position (clamped to the list) and redraws.
  void select(std::size_t position);
  // Reads the selected list again, off the GUI thread; its answer updates
  // what is shown when it comes. A newer reload or select replaces one whose
  // answer has not come.
  void reload();
  // Whether a reload's answer has not come yet.
  bool reloading() const;
  // Answers taken (and shown) since the widget was made.
  std::int64_t answers() const { return _answers; }

  // What one list shows: its count and its first window of records.
  struct Listing {
    std::int64_t count = 0;
    std::vector<RowData> first;
  };

 private:
  // The selected pair's entity and link in the page's model, or nulls.
  std::pair<const Entity*, const Field*> selectedPair() const;
  void redraw();
  // Shows the listing of the selected pair below the chips, in place when
  // the same kind of thing (table or "No ... yet") is on show.
  void showListing(const Entity& entity, const Field& link, Listing listing);
  void showTable(const Entity& entity, const Field& link, Listing listing);
  // Shows a line of text (the waiting "…", a failure) where the list goes.
  void showNote(const char* key, const std::string& text, const char* role);
  // A read's failure: said in place of the wait, logged under a list.
  void failed(const std::string& message);
  // Removes the list, or the line in its place, from under the chips.
  void clearListing();
  // Reads the number of records of every pair and shows each beside its
  // chip.
  void countPairs();

  AppStore& _store;
  std::string _entity;
  std::int64_t _id;
  Pairs _pairs;
  Open _open;
  std::size_t _selected = 0;
  // The table's windows, read off the GUI thread.
  detail::ReadSlot* _windows;
  // The reloads' counts and first windows, read off the GUI thread.
  detail::ReadSlot* _reloads;
  // The chips' numbers, read off the GUI thread; the last answered, and
  // their labels (null for a pair without a chip).
  detail::ReadSlot* _counts;
  std::vector<std::int64_t> _pairCounts;
  std::vector<QLabel*> _countLabels;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
  // Below the chips: the table or the "No ... yet" line, whichever shows.
  QWidget* _listing = nullptr;
  // The line shown while no list is: the waiting "…" or a failure.
  QWidget* _note = nullptr;
  // The last chip, which the table follows in the focus chain.
  QWidget* _lastChip = nullptr;
  // The listing on show in the table, when one is.
  std::optional<Listing> _shown;
  std::int64_t _answers = 0;
};

}  // namespace corvanta
