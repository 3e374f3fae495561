#pragma once
// How one field value shows where records are listed rather than edited:
// the cell's text (cellText), the cell's widget (cellView) for tables,
// boards, cards and related lists, and StatusChip, a record's state as a
// small upper-case chip coloured by where the state lies in its flow.
//
// Threading: the GUI thread. The Records passed in must outlive the call;
// built widgets keep no reference to it.

#include <QtWidgets/QLabel>

#include <optional>
#include <string>

#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta {

// Where a state lies in a status flow, which decides its chip's colours.
enum class StateTone { Side, Final, Later, Plain };

// The tone of the state: a side state, else a final state, else a main
// state after the first, else plain (the first state, a state the flow does
// not know, or no flow).
StateTone toneOf(const std::string& state, const StatusFlow* flow);

// The text a cell shows: for a single link the title of the linked record
// as the row read it (empty when none), for every other field the value
// formatted for display with the currency.
std::string cellText(const Field& field, const RowData& row,
                     const std::optional<std::string>& currency = std::nullopt,
                     const LocalTimeZone& zone = LocalTimeZone::system());

// The widget of one cell (owned by `parent`): a StatusChip for a status
// (nothing without a value); a 32 by 32 thumbnail for an image and a
// paper-clip line with the name for a file (nothing when the value is no
// stored file); a check mark or a muted dash for a yes/no; otherwise the
// cell's text cut with an ellipsis, in the figure style for numbers, dates
// and date-times. Answers an empty widget for "nothing".
QWidget* cellView(Records& records, const Field& field, const RowData& row,
                  const std::optional<std::string>& currency, QWidget* parent);

// A state as a small framed label: the title case of its name written in
// upper case, the title case as its spoken text. Element key: "status
// <state>".
class StatusChip final : public QLabel {
 public:
  // `flow` may be null; it is read only here.
  StatusChip(const std::string& state, const StatusFlow* flow, QWidget* parent = nullptr);
  StateTone tone() const { return _tone; }

 private:
  StateTone _tone;
};

}  // namespace corvanta
