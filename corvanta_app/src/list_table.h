#pragma once
// The list page's table: a QTableView over ListTableModel, one line per
// record, a tinted heading line before each group and a totals line after
// the last record when a money column has a total. Cells are painted by one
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
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

// How many columns a table body of that width gets: one per 120 pixels
// beside the asks rail, else per 160, less a 48-pixel margin, from 3 to 12.
int listColumnCount(int bodyWidth, bool railShown);

// Per column, the total of a money column (the sum of its rows' number
// values, in cents; anything else counts 0); none for the first column and
// for every column whose shown type is not money.
std::vector<std::optional<double>> moneyTotals(const std::vector<const Field*>& columns,
                                               const std::vector<RowData>& rows);

// What the table shows; the model owns a copy of the fields it lists.
struct ListTableData {
  std::vector<Field> columns;
  std::shared_ptr<const std::vector<RowData>> rows;
  // Group label and the indexes into rows, in display order; empty when the
  // list is not grouped.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
  std::optional<std::string> currency;
  // The entity's status flow, for the chips; none without states.
  std::optional<StatusFlow> flow;
};

class ListTableModel final : public QAbstractTableModel {
 public:
  enum class Line { Record, Heading, Totals };
  // The kind of a line (Line as an int).
  static constexpr int kLineRole = Qt::UserRole + 2;
  // A heading line's row count text.
  static constexpr int kCountRole = Qt::UserRole + 3;

  // `zone` must outlive the model.
  ListTableModel(const LocalTimeZone& zone, QObject* parent);

  // Replaces everything shown (a model reset; the view keeps its header).
  void reset(ListTableData data);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  Line line(int row) const;
  // The record of a record line, else null.
  const RowData* record(int row) const;
  const Field& column(int column) const { return _data.columns[std::size_t(column)]; }
  const ListTableData& shown() const { return _data; }
  // Lines that are group headings, for the view's spans.
  std::vector<int> headingLines() const;

 private:
  struct Entry {
    Line line;
    // Record: index into rows; Heading: index into groups.
    std::size_t index;
  };
  QString cellText(const RowData& row, int column) const;

  const LocalTimeZone& _zone;
  ListTableData _data;
  std::vector<Entry> _entries;
  std::vector<std::optional<double>> _totals;
};

// The table view over a ListTableModel: clicking a record line opens it,
// clicking a heading sorts. `onSort` gets the field name of the clicked
// column; `onOpen` a record id.
class ListTable final : public QTableView {
 public:
  ListTable(const LocalTimeZone& zone, std::function<void(const std::string&)> onSort,
            std::function<void(std::int64_t)> onOpen, QWidget* parent);

  ListTableModel& listModel() { return *_model; }
  // Shows the data with the sort indicator on the column of `sorted` (none
  // when no column lists that field) and columns at least `minColumn`
  // pixels wide.
  void show(ListTableData data, const std::optional<Sort>& sorted, int minColumn);

 private:
  ListTableModel* _model;
};

}  // namespace corvanta::detail
