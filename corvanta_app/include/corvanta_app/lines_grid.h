#pragma once
// LinesGrid: the editable table of one line entity's rows inside a record
// (an invoice's lines): a header of column labels, one line of compact
// field editors per row with "Remove line", a totals line for the numeric
// columns, and "Add <label>". It holds no rows of its own: every change
// goes up as the complete new list of rows, and the owner shows the result
// with setRows(), which updates the editors in place while the number of
// rows stays the same.
//
// Element keys: "lines <entity>", "line <entity> <n>" (n from 0, holding
// the editors' keys of field_controls.h), "remove-line <entity> <n>",
// "total <entity> <field>", "add-line <entity>".
//
// Threading: the GUI thread. The context must outlive the grid.

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_app/field_controls.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/row_data.h"

class QLabel;
class QVBoxLayout;

namespace corvanta {

// The columns of a line entity's grid: its fields that are not hidden and
// not line lists, in model order.
std::vector<Field> lineColumns(const Entity& line);

// The total of each numeric column (field name to the total in the stored
// form: cents for money, a fraction for percent). Formula columns add the
// computed row's number at the same position (none without `computed`);
// other columns read each row's draft, leaving out what reads as no number.
std::map<std::string, base::Json> lineTotals(const Entity& line, const base::Json& rows,
                                             const std::vector<RowData>* computed);

class LinesGrid final : public QWidget {
 public:
  using Changed = std::function<void(const base::Json& rows)>;

  // `rows` is a list of row maps (field name to draft, "id" for stored
  // rows); `computed` the same rows as the preview computed them, or null.
  LinesGrid(const FieldContext& context, Entity line, const base::Json& rows,
            const std::vector<RowData>* computed, Changed onChange, QWidget* parent = nullptr);

  // Shows the rows and computed rows; the editors are kept when the number
  // of rows did not change.
  void setRows(const base::Json& rows, const std::vector<RowData>* computed);

 private:
  void buildLines();
  void showValues();
  void showTotals();
  base::Json valueAt(std::size_t row, const Field& column) const;
  void change(std::size_t row, const std::string& field, const base::Json& draft);

  const FieldContext& _context;
  Entity _line;
  std::vector<Field> _columns;
  base::Json _rows;
  std::vector<RowData> _computed;
  bool _hasComputed = false;
  Changed _onChange;
  QVBoxLayout* _body = nullptr;
  QWidget* _lines = nullptr;
  QWidget* _totals = nullptr;
  std::vector<std::vector<FieldEditor*>> _editors;
  std::map<std::string, QLabel*> _totalLabels;
};

}  // namespace corvanta
