#pragma once
// The list page's board: one 260-pixel column per state of the entity's
// flow (main states, then side states), each headed by the state's chip
// and its count, with a card per record in that state in list order. A
// record whose state the flow does not know is on no column. The counts
// come with the board (one grouped query); the columns read their cards a
// window at a time off the GUI thread, all columns in one read, the next
// one as the board is scrolled near its end.
//
// The cards take the focus from Tab and a click: Up and Down move to the
// card above or below in the column (reading the next window at the end),
// Left and Right to the card at that place in the next column with cards,
// and Enter or Space opens the card's record.
//
// Element keys: "list-board", "board-column <state>", "board-count
// <state>", "board-card <id>" (its title "card-title", its second line
// "card-line").
//
// Threading: the GUI thread.

#include <QtWidgets/QScrollArea>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/records/summary_result.h"
#include "corvanta_core/store/app_store.h"

namespace corvanta::detail {

class ReadSlot;

// The fields a card or a view card shows under the title: the first two
// list columns of the entity and view that are neither the title field nor
// of type status.
std::vector<const Field*> cardFields(RecordReads records, const Entity& entity,
                                     const SavedView* view);

// The card's second line: the cell texts of the card fields without a
// currency, empty ones dropped, joined with " · ".
std::string cardLine(const std::vector<const Field*>& fields, const RowData& row,
                     const LocalTimeZone& zone);

class ListBoard final : public QScrollArea {
 public:
  // Cards a column reads at once.
  static constexpr std::int64_t kWindow = 50;

  // `status` is the entity's status field; the records are the entity's
  // list under `options`, `counts` their number per state (as ListAggregates::groups
  // answers); `open` gets a record id. `store` must outlive the board.
  ListBoard(AppStore& store, const Entity& entity, const Field& status, const ListOptions& options,
            const std::vector<GroupCount>& counts, std::function<void(std::int64_t)> open,
            QWidget* parent);
  ~ListBoard() override;

  // Asks for the next window of every column that has more cards, unless
  // an earlier ask has not been answered.
  void showMore();
  // Records read for the cards so far.
  std::int64_t recordsRead() const { return _read; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Column;
  void addCards(const std::vector<std::string>& states, std::vector<std::vector<RowData>> rows);
  // Moves the focus from the card at `index` of column `column` by the key;
  // false when the key is not one that moves.
  bool moveFrom(std::size_t column, int index, int key);
  void focusCard(QWidget* card);
  Records& _records;
  ReadSlot* _reads;
  Entity _entity;
  std::string _status;
  ListOptions _options;
  std::vector<const Field*> _fields;
  std::function<void(std::int64_t)> _open;
  std::vector<std::unique_ptr<Column>> _columns;
  std::int64_t _read = 0;
};

}  // namespace corvanta::detail
