#pragma once
// The list page's table: a QTableView over ListTableModel, one line per
// record (read a window at a time as the table scrolls), a tinted heading line before each group
// and a totals line after the last record when a money column has a total. Cells are painted by one
// delegate (a state as a chip, a yes/no as a mark, figures in the
// monospaced face); no widget is made per cell, so a list of any length
// costs only the lines on screen.
//
// Threading: the GUI thread.

#include <QtCore/QAbstractTableModel>
#include <QtWidgets/QTableView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

// How many columns a table body of that width gets: one per 120 pixels
// beside the asks rail, else per 160, less a 48-pixel margin, from 3 to 12.
int listColumnCount(int bodyWidth, bool railShown);

// Per column, whether it gets a total: a column whose shown type is money,
// the first column never.
std::vector<bool> totalledColumns(const std::vector<Field>& columns);

class ReadSlot;

// Where a table's records come from, so that it reads only the lines shown,
// off the GUI thread: each call answers later, on the GUI thread, and a
// newer call of the same kind replaces one whose answer has not come.
struct ListSource {
  // One window: the group's key (none without groups) and the index of
  // its first record in the group or the list.
  struct Window {
    std::optional<base::Json> group;
    std::int64_t first = 0;
    bool operator==(const Window&) const = default;
  };
  using Rows = std::vector<RowData>;
  // `limit` records from each window's first on, in list order, handed to
  // `done` in the order asked.
  std::function<void(std::vector<Window> windows, std::int64_t limit,
                     std::function<void(std::vector<Rows>)> done)>
      windowsLater;
  // Per field name, the sum of the listed records' number values (cents for
  // money; anything else counts 0), handed to `done`.
  std::function<void(std::vector<std::string> fields,
                     std::function<void(std::vector<double>)> done)>
      totalsLater;
};

// The source of the entity's list under the options, its windows taken
// from the groups of `groupField` when given, read later through the two
// slots (which must outlive the source).
ListSource listSource(ReadSlot& windows, ReadSlot& totals, const std::string& entity,
                      const ListOptions& options, const std::optional<std::string>& groupField);

// What the table shows; the model owns a copy of the fields it lists.
struct ListTableData {
  std::vector<Field> columns;
  // The number of records listed.
  std::int64_t count = 0;
  // The groups in display order, each with its number of records; empty
  // when the list is not grouped.
  std::vector<GroupCount> groups;
  ListSource source;
  // The records of an ungrouped list from `firstAt` (the first record of a
  // window) on, when they were read already: the first window, or those
  // the lines on screen show.
  std::optional<std::vector<RowData>> first;
  std::int64_t firstAt = 0;
  // Whether a totals line may follow the records.
  bool totals = true;
  std::optional<std::string> currency;
  // The entity's status flow, for the chips; none without states.
  std::optional<StatusFlow> flow;
};

// A model over a list read a window of records at a time, as the view asks
// for lines: at most a few windows are kept, the totals are read when their
// line is first shown. A line whose window has not come yet shows empty;
// the windows missing from what was painted are asked for together once
// the paint is over, and their lines change when they come.
class ListTableModel final : public QAbstractTableModel {
 public:
  enum class Line { Record, Heading, Totals };
  // The kind of a line (Line as an int).
  static constexpr int kLineRole = Qt::UserRole + 2;
  // A heading line's row count text.
  static constexpr int kCountRole = Qt::UserRole + 3;
  // Records read at once, and windows kept: enough for a screen of small
  // groups, each of which is read in windows of its own.
  static constexpr std::int64_t kWindow = 100;
  static constexpr std::size_t kKeptWindows = 32;

  // `zone` must outlive the model.
  ListTableModel(const LocalTimeZone& zone, QObject* parent);

  // Replaces everything shown (a model reset; the view keeps its header).
  void reset(ListTableData data);
  // The count of an ungrouped list shown with its first window before its
  // count was read (and so without totals): the lines of the records past
  // that window follow, and the totals line after them.
  void counted(std::int64_t count);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  Line line(int row) const;
  // The record of a record line, else null (also while its window has not
  // come: it is asked for); valid until the next line is asked for.
  const RowData* record(int row) const;
  const Field& column(int column) const { return _data.columns[std::size_t(column)]; }
  const ListTableData& shown() const { return _data; }
  // Lines that are group headings, for the view's spans.
  std::vector<int> headingLines() const;
  // Records read from the source since the last reset.
  std::int64_t recordsRead() const { return _read; }

 private:
  struct Place {
    Line line;
    // The group (none without groups) and the record's place in it.
    std::optional<std::size_t> group;
    std::int64_t index;
  };
  Place place(int row) const;
  // The lines of the records (and groups) and the totals line.
  void countLines();
  // Asks for the window soon, with the others missing from this paint.
  void want(const ListSource::Window& window) const;
  void fetchWanted();
  void arrive(const std::vector<ListSource::Window>& asked, std::vector<ListSource::Rows> rows);
  void changedAll();
  QString cellText(const RowData& row, int column) const;
  const std::vector<std::optional<double>>& totals() const;

  const LocalTimeZone& _zone;
  ListTableData _data;
  // The line of each group's heading.
  std::vector<int> _headings;
  int _lines = 0;
  bool _totalsLine = false;
  // Windows by (group, first index), least recently used first.
  struct Window {
    std::optional<std::size_t> group;
    std::int64_t first;
    std::vector<RowData> rows;
  };
  mutable std::vector<Window> _windows;
  // Windows to ask for, and those asked for whose answer has not come.
  mutable std::vector<ListSource::Window> _wanted;
  mutable std::vector<ListSource::Window> _asked;
  mutable bool _totalsAsked = false;
  // Moved by every reset, so an answer for what was shown before is left.
  std::uint64_t _shown = 0;
  mutable std::optional<std::vector<std::optional<double>>> _totals;
  mutable std::int64_t _read = 0;
};

// The table view over a ListTableModel: clicking a record line opens it,
// clicking a heading sorts. `onSort` gets the field name of the clicked
// column; `onOpen` a record id. The table takes the focus from Tab and a
// click and keeps a current record line, drawn tinted: the arrows, PageUp,
// PageDown, Home and End (with or without Ctrl) move it over the record
// lines, skipping headings and the totals, and Enter opens its record.
class ListTable final : public QTableView {
 public:
  ListTable(const LocalTimeZone& zone, std::function<void(const std::string&)> onSort,
            std::function<void(std::int64_t)> onOpen, QWidget* parent);

  // The places in the list of the first and last records on screen, for
  // an ungrouped table showing records; else none.
  std::optional<std::pair<std::int64_t, std::int64_t>> shownRecords() const;
  ListTableModel& listModel() { return *_model; }
  const ListTableModel& listModel() const { return *_model; }
  // Where the table stands once it shows new data: where it stood (the
  // same question read again, as after a change of the data), or at its
  // first line (a new search, filter or sort).
  enum class Scroll { Keep, ToTop };
  // Shows the data with the sort indicator on the column of `sorted` (none
  // when no column lists that field) and columns at least `minColumn`
  // pixels wide.
  void show(ListTableData data, const std::optional<Sort>& sorted, int minColumn,
            Scroll scroll = Scroll::Keep);
  // Whether a record was opened from the table since the last return.
  bool opened() const { return _opened.has_value(); }
  // Back from the record opened last: its line is current again and the
  // table scrolled as it was when it was opened (a line still in the list).
  void returnToOpened();

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void openCurrent();
  void open(int line);
  void ensureCurrent();

  ListTableModel* _model;
  std::function<void(std::int64_t)> _onOpen;
  // The line of the record opened last and the scroll position then.
  struct Opened {
    int line;
    int scroll;
  };
  std::optional<Opened> _opened;
};

}  // namespace corvanta::detail
