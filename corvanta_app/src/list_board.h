#pragma once
// The list page's board: one 260-pixel column per state of the entity's
// flow (main states, then side states), each headed by the state's chip
// and its count, with a card per record in that state in list order. A
// record whose state the flow does not know is on no column.
//
// Element keys: "list-board", "board-column <state>", "board-count
// <state>", "board-card <id>" (its title "card-title", its second line
// "card-line").
//
// Threading: the GUI thread.

#include <QtWidgets/QScrollArea>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

// The fields a card or a view card shows under the title: the first two
// list columns of the entity and view that are neither the title field nor
// of type status.
std::vector<const Field*> cardFields(Records& records, const Entity& entity, const SavedView* view);

// The card's second line: the cell texts of the card fields without a
// currency, empty ones dropped, joined with " · ".
std::string cardLine(const std::vector<const Field*>& fields, const RowData& row,
                     const LocalTimeZone& zone);

class ListBoard final : public QScrollArea {
 public:
  // `status` is the entity's status field; `open` gets a record id.
  ListBoard(Records& records, const Entity& entity, const Field& status,
            const std::vector<RowData>& rows, const SavedView* view,
            std::function<void(std::int64_t)> open, QWidget* parent);
};

}  // namespace corvanta::detail
